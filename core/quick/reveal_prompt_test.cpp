/*
 * Drives the quick_reveal and quick_prompt commands through the dispatcher against a fake desktop,
 * and calls reveal_selection directly with real files in a scoped folder. The fixture swaps in a
 * revealer that records each selection and an alert host that gives a preset answer, so no file
 * manager or dialog is needed. invoke sends a command and waits for its answer, which the tests
 * check along with what the two fakes recorded.
 */
#include "core/quick/reveal_prompt.h"

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/quick/quick_state.h"
#include "core/shell/startup.h"
#include "core/tools/reveal.h"
#include "platform/desktop/plugins/dialog_plugin.h"
#include "platform/desktop/runtime.h"
#include "tests/fakes/alerts.h"
#include "tests/fakes/dispatch.h"
#include "tests/fakes/eventually.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::quick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RevealAndPrompt : public ::testing::Test {
 protected:
  RevealAndPrompt() {
    desktop_.context_ = &shell::build_context_on_large_stack();
    desktop_.manage(typeid(desktop::DialogHost), std::static_pointer_cast<void>(alerts_));
    // The application's own state, as the right-click module keeps it: not a background launch.
    desktop_.manage(typeid(QuickState), std::static_pointer_cast<void>(std::make_shared<QuickState>()));
    // The command calls the revealer on a blocking worker, so the list it fills is guarded by a
    // mutex that the test also takes when reading.
    tools::set_revealer_for_tests([this](const std::vector<fs::path>& files) -> Result<void> {
      std::lock_guard lock(mutex_);
      revealed_.push_back(files);
      return {};
    });
  }
  // The installed revealer captures this, so it has to be taken out before the members it writes
  // to are destroyed.
  ~RevealAndPrompt() override { tools::set_revealer_for_tests({}); }

  testing_support::DispatchedAnswer invoke(const std::string& name, json args) {
    auto future = testing_support::dispatch_for_answer(desktop_, "quick", name, std::move(args));
    // Bounded so that a command that never answers fails the test instead of hanging the run.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return future.get();
  }
  std::string file(const std::string& relative) {
    const auto path = home_.base() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path.string();
  }

  testing::ScopedDataHome home_{"mph-reveal"};
  testing::FakeDesktop desktop_;
  std::shared_ptr<testing::AlertsAtHand> alerts_ = std::make_shared<testing::AlertsAtHand>();
  std::mutex mutex_;
  std::vector<std::vector<fs::path>> revealed_;
};

TEST_F(RevealAndPrompt, RevealKeepsTheFolderOfTheFirstExistingPath) {
  const auto a = file("one/a.jpg"), b = file("one/b.jpg"), other = file("two/c.jpg");
  const auto gone = (home_.base() / "two" / "gone.jpg").string();
  const struct {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> shown;
  } cases[] = {
      {"two folders: the first one's items only", {a, other, b}, {a, b}},
      {"a first path that is gone: the next existing one leads", {gone, b, other, a}, {b, a}},
      {"folders compare by components",
       {a, (home_.base() / "one/./b.jpg").string()},
       {a, (home_.base() / "one/./b.jpg").string()}},
      {"relative paths are dropped", {"one/a.jpg", b}, {b}},
      {"nothing left", {"a.jpg", gone}, {}},
      {"an empty list", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> shown;
    for (const auto& path : reveal_selection(c.paths)) shown.push_back(path.string());
    EXPECT_EQ(shown, c.shown);
  }

  // 250 files against a limit of 200: the last one kept is many[199], so the cut keeps the first
  // ones in the order given.
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back(file("many/" + std::to_string(i) + ".jpg"));
  const auto selected = reveal_selection(many);
  ASSERT_EQ(selected.size(), kRevealLimit);
  EXPECT_EQ(selected.back().string(), many[kRevealLimit - 1]);

  // The command answers at once with null and shows the selection; with nothing to show it asks no one.
  const auto answer = invoke("quick_reveal", {{"paths", {other, a, gone}}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, nullptr);
  // The answer can arrive before the worker has called the revealer, so the record is polled
  // instead of read once.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex_);
    return !revealed_.empty();
  }));
  // A relative path leaves an empty selection, so no worker is started. Draining before the
  // comparison gives a reveal started by mistake the chance to be recorded.
  EXPECT_TRUE(invoke("quick_reveal", {{"paths", {"a.jpg"}}}).ok);
  desktop::runtime::drain();
  std::lock_guard lock(mutex_);
  // other comes first and sets the folder to two; a lies in one and gone does not exist, so one
  // call with one file remains.
  EXPECT_EQ(revealed_, (std::vector<std::vector<fs::path>>{{other}}));
}

// Of two equal labels the first index wins, and a closed alert or an unknown label gives null
// rather than an error.
TEST_F(RevealAndPrompt, PromptAnswersTheIndexOfTheChosenLabel) {
  const struct {
    std::vector<std::string> buttons;
    std::optional<std::string> chosen;
    json answer;
  } cases[] = {
      {{"Open setup", "Try anyway", "Cancel"}, "Try anyway", 1},
      {{"Open in Morphelio", "Close"}, "Close", 1},
      {{"Close"}, "Close", 0},
      {{"Same", "Same"}, "Same", 0},
      {{"Open in Morphelio", "Close"}, std::nullopt, nullptr},  // closed by Escape or the window manager
      {{"Close"}, "Something else", nullptr},
  };
  for (const auto& c : cases) {
    alerts_->answer = c.chosen;
    const auto answer =
        invoke("quick_prompt",
               {{"title", "<b>PNG → JPG</b> needs FFmpeg"}, {"message", "Add it & go on"}, {"buttons", c.buttons}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, c.answer) << c.buttons.front();
  }
  // Title and message reach the alert exactly as the page sent them.
  ASSERT_EQ(alerts_->shown.size(), std::size(cases));
  EXPECT_EQ(alerts_->shown[0].title, "<b>PNG → JPG</b> needs FFmpeg");
  EXPECT_EQ(alerts_->shown[0].message, "Add it & go on");
  EXPECT_EQ(alerts_->shown[0].buttons, (std::vector<std::string>{"Open setup", "Try anyway", "Cancel"}));

  // None and four lie just outside the accepted range. The refusal comes before the alert is
  // shown, so the count of shown alerts must not have grown afterwards.
  for (const auto& buttons : {json::array(), json{"a", "b", "c", "d"}}) {
    const auto refused = invoke("quick_prompt", {{"title", "t"}, {"message", "m"}, {"buttons", buttons}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "A prompt needs one to three buttons");
  }
  EXPECT_EQ(alerts_->shown.size(), std::size(cases));
}

}  // namespace
}  // namespace mph::quick
