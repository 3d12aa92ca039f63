/*
 * Checks the version list and the window geometry with tables of cases, then drives the setup
 * commands through dispatch_command on a fake desktop. The fixture starts the shell with run,
 * sends commands under a chosen window label and waits for the reply, so caller rules are tested
 * along with the handlers. Fake windows record their moves, shows and focus calls, which lets a
 * test compare their order. Window events are passed to on_window_event by hand.
 */
#include "core/shell/setup_window.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "core/base/store.h"
#include "core/shell/dispatcher.h"
#include "core/shell/startup.h"
#include "core/tools/tool_state.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::shell::setup_window {
namespace {

using nlohmann::json;

// The stored value is absent, bare text, a list with mixed entries, a list that already has the
// version, and an object without "value". In the fourth case 2.0.1 stays first, which shows that
// nothing is sorted or added twice.
TEST(SetupWindow, CompletedVersionsGrowOnceAndDropWhatIsNotText) {
  struct Case {
    std::optional<json> stored;
    json expected;
  } cases[] = {
      {std::nullopt, {{"value", {"2.0.1"}}}},
      {json("2.0.0"), {{"value", {"2.0.1"}}}},
      {json{{"value", {"1.9.0", 3, nullptr, "2.0.0"}}}, {{"value", {"1.9.0", "2.0.0", "2.0.1"}}}},
      {json{{"value", {"2.0.1", "1.0.0"}}}, {{"value", {"2.0.1", "1.0.0"}}}},
      {json{{"other", {"2.0.1"}}}, {{"value", {"2.0.1"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(with_completed_version(c.stored, "2.0.1"), c.expected);
}

// The second case shows that the area's origin is added: x is 100 + (1440 - 620 - 16) / 2 = 502.
// In the third the room caps the size but not the minimum; in the fourth, 300 - 40 = 260 and 200 -
// 72 = 128 cap both.
TEST(SetupWindow, PlacementOnTheWorkArea) {
  struct Case {
    desktop::Rect area;
    bool complete;
    double width, height, min_width, min_height, x, y;
  } cases[] = {
      {{0, 0, 1440, 875}, false, 520, 550, 340, 300, 452, 138.5},
      {{100, 25, 1440, 875}, true, 620, 760, 340, 300, 100 + 402, 25 + 33.5},
      {{0, 0, 500, 560}, true, 460, 488, 340, 300, (500 - 460 - 16) / 2.0, (560 - 488 - 48) / 2.0},
      {{0, 0, 300, 200}, false, 260, 128, 260, 128, (300 - 260 - 16) / 2.0, (200 - 128 - 48) / 2.0},
  };
  for (const auto& c : cases) {
    const auto placed = placement_of(desktop::Monitor{c.area, 1}, c.complete);
    ASSERT_TRUE(placed);
    // Exact comparison of doubles works because the expected values are whole numbers or halves.
    EXPECT_EQ((std::vector<double>{placed->width, placed->height, placed->min_width, placed->min_height, placed->x,
                                   placed->y}),
              (std::vector<double>{c.width, c.height, c.min_width, c.min_height, c.x, c.y}))
        << c.area.width << "x" << c.area.height;
  }
  EXPECT_FALSE(placement_of(std::nullopt, false));
}

// The second case is the first moved by the area's origin of 10, 30. In the third the height is
// cut to 775 - 28 - 24 = 723, and the pair takes 620 + 500 + 24 = 1144, so setup starts at (1280 -
// 1144) / 2 = 68.
TEST(SetupWindow, SideBySideWhenBothFit) {
  struct Case {
    desktop::Rect area;
    double converter_width, converter_height;
    double setup_width, setup_height;
    std::pair<double, double> setup_at;
    std::optional<std::pair<double, double>> converter_at;
  } cases[] = {
      // Both windows with a 0 x 28 frame.
      {{0, 0, 1440, 875}, 720, 720, 620, 760, {38, 43.5}, std::make_pair(682.0, 63.5)},
      {{10, 30, 1440, 875}, 720, 720, 620, 760, {48, 73.5}, std::make_pair(692.0, 93.5)},
      {{0, 0, 1280, 775}, 500, 500, 620, 723, {68, 12}, std::make_pair(712.0, 123.5)},
      // Too narrow for the pair: setup is centred alone and the converter stays.
      {{0, 0, 1100, 875}, 720, 720, 620, 760, {240, 43.5}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto arranged = arrange(c.area, {0, 28}, {0, 28}, c.converter_width, c.converter_height);
    EXPECT_EQ(std::make_pair(arranged.setup_width, arranged.setup_height),
              std::make_pair(c.setup_width, c.setup_height));
    EXPECT_EQ(arranged.setup_at, c.setup_at) << c.area.width;
    EXPECT_EQ(arranged.converter_at, c.converter_at) << c.area.width;
  }
}

// A command's reply as a test sees it: value is the parsed JSON of a success, error the text of a
// failure.
struct Answer {
  bool ok = false;
  json value;
  std::string error;
};

// The whole shell on a fake desktop whose screen is a 1440 x 875 work area and whose frames are 0 x 28.
class SetupWindowCommands : public ::testing::Test {
 protected:
  SetupWindowCommands() {
    // Screen and frame are set before run, which already handles the launch and could build
    // windows from them.
    desktop_.monitor = desktop::Monitor{{0, 0, 1440, 875}, 1};
    desktop_.frame = {0, 28};
    run(desktop_, {"/app/Morphelio"});
  }

  Answer invoke(const std::string& label, const std::string& name, json args = json::object()) {
    // Shared with the resolver, so a reply that comes after the wait has given up still finds a
    // live promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    desktop::Invocation invocation{
        label, name, std::move(args), desktop::Resolver([promise](Result<std::string> reply) {
          promise->set_value(reply ? Answer{true, json::parse(*reply), {}} : Answer{false, json(), reply.error()});
        })};
    // True is expected for refused commands as well: it says the command was taken, while the
    // refusal arrives through the resolver.
    EXPECT_TRUE(dispatch_command(desktop_, invocation)) << name;
    // A command that never replies fails the test after ten seconds instead of hanging it.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return future.get();
  }
  // The cast relies on this desktop's windows being FakeWindow objects.
  testing::FakeWindow& window(std::string_view label) {
    auto found = desktop_.get_window(label);
    EXPECT_TRUE(found) << label;
    return static_cast<testing::FakeWindow&>(*found);
  }
  // Sets only the flag the commands look at, under the mutex that guards it; no installer runs.
  void set_installing(bool running) {
    auto& tools = desktop_.state<tools::ToolState>();
    std::lock_guard lock(tools.install_mutex);
    tools.install.running = running;
  }

  // Declared before the desktop, so the data home is set up first and outlives it.
  testing::ScopedDataHome data_{"mph-setup-window"};
  testing::FakeDesktop desktop_;
};

TEST_F(SetupWindowCommands, FirstRunPlacesSetupAndHidesTheConverter) {
  ASSERT_TRUE(invoke("main", "open_tool_setup", {{"firstRun", true}, {"autoInstall", false}}).ok);
  auto& setup = window("tool-setup");
  EXPECT_FALSE(setup.config().visible);  // built hidden, shown once placed
  EXPECT_EQ(setup.config().url, "index.html?firstRun=true&autoInstall=false&complete=false");
  // One focus comes from the placed branch of open_setup, the other from its end.
  EXPECT_EQ(setup.steps, (std::vector<std::string>{"move 452,138.5", "show", "focus", "focus"}));
  EXPECT_FALSE(window("main").is_visible());

  // A second request only brings it forward, minimised or not.
  setup.steps.clear();
  setup.minimized = true;
  // The flags are swapped on purpose: the unchanged address below proves that an open page is not
  // reloaded with new arguments.
  ASSERT_TRUE(invoke("main", "open_tool_setup", {{"firstRun", false}, {"autoInstall", true}}).ok);
  EXPECT_EQ(setup.steps, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_FALSE(setup.minimized);
  EXPECT_EQ(setup.config().url, "index.html?firstRun=true&autoInstall=false&complete=false");
}

// open_tool_setup refuses the worker itself, because firstRun makes the request more than plain
// setup. The next three handlers don't look at the label, so those refusals come before they run.
// The last caller is allowed and fails on its preset.
TEST_F(SetupWindowCommands, RefusalsOfTheCallersAndTheRun) {
  struct Case {
    std::string label, command;
    json args;
    std::string error;
  } cases[] = {
      {"quick-job-1",
       "open_tool_setup",
       {{"firstRun", true}, {"autoInstall", false}},
       "Open setup from the main window or a conversion prompt"},
      {"log", "open_window_sizes", json::object(), "Open window sizes from Settings"},
      {"main", "preview_setup_window", {{"preset", "square"}}, "Choose a window size from setup"},
      {"main", "finish_tool_setup", json::object(), "Finish setup from the setup window"},
      {"tool-setup", "preview_setup_window", {{"preset", "square-wide"}}, "Unknown setup window size"},
  };
  for (const auto& c : cases) {
    auto answer = invoke(c.label, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.error, c.error) << c.command;
  }
  // The same worker may open plain setup, and without firstRun the converter stays visible.
  ASSERT_TRUE(invoke("quick-job-1", "open_tool_setup", {{"firstRun", false}, {"autoInstall", false}}).ok);
  EXPECT_TRUE(window("main").is_visible());

  set_installing(true);
  EXPECT_EQ(invoke("tool-setup", "preview_setup_window", {{"preset", "square"}}).error,
            "Wait for the installation to finish first");
  EXPECT_EQ(invoke("tool-setup", "finish_tool_setup", {{"completed", true}}).error,
            "Wait for the installation to finish or cancel it first");
}

TEST_F(SetupWindowCommands, PreviewArrangesBothWindowsSideBySide) {
  // Opens setup with complete set, which hides nothing; the preview needs this window to have
  // something to arrange.
  ASSERT_TRUE(invoke("settings", "open_window_sizes").ok);
  auto answer = invoke("tool-setup", "preview_setup_window", {{"preset", "square"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  auto& setup = window("tool-setup");
  auto& converter = window("main");
  EXPECT_EQ(converter.inner_size(), std::make_pair(720.0, 720.0));
  EXPECT_EQ(setup.inner_size(), std::make_pair(620.0, 760.0));
  EXPECT_EQ(setup.position(), std::make_pair(38.0, 43.5));
  EXPECT_EQ(converter.position(), std::make_pair(682.0, 63.5));
  EXPECT_EQ(setup.steps.back(), "focus");
  // A preview already stores the chosen preset; it does not wait for setup to finish.
  EXPECT_EQ(store::open("window-state.json").value()->get("preset"), json("square"));
}

TEST_F(SetupWindowCommands, FinishingRecordsTheVersionAndClosing) {
  // The fresh data home has no completed versions yet, so setup is required until the finish below
  // records one.
  ASSERT_TRUE(invoke("main", "tool_setup_required").value.get<bool>());
  ASSERT_TRUE(invoke("main", "open_tool_setup", {{"firstRun", true}, {"autoInstall", false}}).ok);
  ASSERT_TRUE(invoke("tool-setup", "finish_tool_setup", {{"completed", true}, {"closeApp", false}}).ok);
  EXPECT_FALSE(invoke("main", "tool_setup_required").value.get<bool>());
  EXPECT_EQ(store::open("settings.json").value()->get("tool_setup_completed_versions"), json({{"value", {"2.0.1"}}}));
}

TEST_F(SetupWindowCommands, ACloseDuringAnInstallCancelsItAndTheEndShowsTheConverter) {
  ASSERT_TRUE(invoke("main", "open_tool_setup", {{"firstRun", true}, {"autoInstall", false}}).ok);
  auto& setup = window("tool-setup");
  set_installing(true);
  desktop::WindowEvent close{desktop::WindowEventKind::CloseRequested};
  // The handler writes its decision through this pointer, so the event needs one before it is
  // passed on.
  close.prevent_close = std::make_shared<bool>(false);
  on_window_event(desktop_, setup, close);
  EXPECT_TRUE(*close.prevent_close);
  EXPECT_TRUE(desktop_.state<tools::ToolState>().cancel_requested.load());

  // Only the event is simulated, so the window object is still there. The first run had hidden the
  // converter, so its being visible below is the handler's work.
  on_window_event(desktop_, setup, desktop::WindowEvent{desktop::WindowEventKind::Destroyed});
  EXPECT_EQ(desktop_.journal.back(), "emit tools://setup-closed to main");
  EXPECT_TRUE(window("main").is_visible());
}

}  // namespace
}  // namespace mph::shell::setup_window
