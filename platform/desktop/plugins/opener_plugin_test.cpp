/*
 * Drives the opener, shell and operating system commands through the router, the way a page's call
 * arrives, and compares answers and refusal sentences word for word. The functions that would
 * start a file manager or an application are swapped for recorders before each test and cleared
 * after it, so a test can check which paths got through. The recorders may run on a pool thread,
 * so they and the readers of their lists take the same mutex. Commands go through a helper that
 * blocks until the answer is in, which makes the recorded order the order of the calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/config/capabilities.h"
#include "core/config/context.h"
#include "core/tools/reveal.h"
#include "platform/desktop/plugins/os_plugin.h"
#include "platform/desktop/plugins/plugins.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
  bool ok;
  Json value;  // the failure sentence when !ok
};

// Reveals are caught instead of opening a file manager; a folder of the test's own holds the private
// temporary folder, a chosen file and a file no scope covers.
class Opener : public ::testing::Test {
 protected:
  // The folder has to exist before the files, because ofstream creates no parent folder. Each
  // stream is a temporary, so its file is closed and complete at the end of its statement.
  void SetUp() override {
    app_.context_ = &context_;
    fs::create_directories(folder_.base() / "chosen");
    std::ofstream(chosen_) << "x";
    std::ofstream(outside_) << "x";
    std::ofstream(folder_.temp() / "scratch.png") << "x";
    // outside_ exists on disk too but gets no grant, so its refusal comes from the scope check and
    // not from a missing file.
    app_.fs_scope().allow_file(chosen_);
    tools::set_revealer_for_tests([this](const std::vector<fs::path>& files) -> Result<void> {
      std::lock_guard lock(mutex_);
      revealed_.insert(revealed_.end(), files.begin(), files.end());
      return {};
    });
    tools::set_opener_for_tests([this](const fs::path& file) -> Result<void> {
      std::lock_guard lock(mutex_);
      opened_.push_back(file);
      return {};
    });
  }
  // The recorders capture this fixture, so they must be gone before it is destroyed.
  void TearDown() override {
    tools::set_revealer_for_tests({});
    tools::set_opener_for_tests({});
  }

  Answer call(const std::string& command, const Json& args, const std::string& label = "main") {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Answer> answer;
    Resolver resolver([&](Result<std::string> reply) {
      std::lock_guard lock(mutex);
      answer = reply ? Answer{true, Json::parse(*reply)} : Answer{false, Json(reply.error())};
      // Notifying under the lock keeps call() from returning, and ending the condition variable's
      // life, until notify_all is done.
      answered.notify_all();
    });
    route_plugin_command(app_, label, command, args, resolver);
    std::unique_lock lock(mutex);
    // A reply given during routing, such as a refusal, can arrive before the wait starts; the
    // predicate sees it and the wait ends at once instead of missing the signal.
    EXPECT_TRUE(answered.wait_for(lock, 30s, [&] { return answer.has_value(); })) << command << " never answered";
    return answer.value_or(Answer{false, "no answer"});
  }

  std::vector<fs::path> revealed() {
    std::lock_guard lock(mutex_);
    return revealed_;
  }

  config::Context context_{&config::app_config(), &config::capabilities(), nullptr};
  testing::FakeDesktop app_;
  testing::ScopedTmpdir folder_{"mph-opener"};
  // Built from folder_, so both paths must stay declared after it.
  fs::path chosen_ = folder_.base() / "chosen" / "photo.jpg";
  fs::path outside_ = folder_.base() / "secret.txt";
  std::mutex mutex_;
  std::vector<fs::path> revealed_;
  std::vector<fs::path> opened_;
};

TEST_F(Opener, RefusesAddressesBeyondWebAndMailAndWindowsWithoutTheGrant) {
  struct Case {
    const char* command;
    const char* label;
    Json args;
    const char* refusal;
  };
  const char* kOpenUrl = "plugin:opener|open_url";
  const char* kShellOpen = "plugin:shell|open";
  const char* kOnlyWeb = "Only web and mail addresses can be opened";
  const char* kOnlySystem = "Only web, mail and telephone addresses can be opened";
  // The cases refused for their window use a proper web address, so only the missing grant can be
  // the reason. tool-setup has no grant for the opener but gets as far as the address check of the
  // shell command. A telephone address passes the shell's pattern but not the opener's, and a bare
  // "tel:" fails even there, since a word character must follow.
  const Case cases[] = {
      {kOpenUrl,
       "tool-setup",
       {{"url", "https://morphelio.io"}},
       "plugin:opener|open_url not allowed on window \"tool-setup\""},
      {kOpenUrl,
       "settings",
       {{"url", "https://morphelio.io"}},
       "plugin:opener|open_url not allowed on window \"settings\""},
      {kOpenUrl, "main", {{"url", "tel:+4930123456"}}, kOnlyWeb},
      {kOpenUrl, "main", {{"url", "file:///etc/passwd"}}, kOnlyWeb},
      {kOpenUrl, "main", {{"url", "javascript:alert(1)"}}, kOnlyWeb},
      {kOpenUrl, "main", {{"url", "/home/user/photo.jpg"}}, kOnlyWeb},
      {kOpenUrl,
       "main",
       {{"path", "https://morphelio.io"}},
       "invalid args `url` for command `open_url`: missing or not a string"},
      {kShellOpen, "update", {{"path", "https://morphelio.io"}}, "plugin:shell|open not allowed on window \"update\""},
      {kShellOpen, "tool-setup", {{"path", "file:///etc/passwd"}}, kOnlySystem},
      {kShellOpen, "tool-setup", {{"path", "/usr/bin/xterm"}}, kOnlySystem},
      {kShellOpen, "main", {{"path", "tel:"}}, kOnlySystem},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args, c.label);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.label << " " << c.args;
    EXPECT_EQ(answer.value, c.refusal) << c.command << " " << c.label << " " << c.args;
  }
}

TEST_F(Opener, RevealsWhatTheWindowMayReachAndNothingElse) {
  const auto job = "quick-job-0b6f3c1e-2f1f-4b7a-9d7e-1c2b3a4d5e6f";
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"path", chosen_.string()}}).ok);
  // The detour "chosen/../chosen/photo.jpg" names the same file. Paths compare element by element
  // without asking the disk, so the list below matches only if the detour is resolved before the
  // reveal.
  const auto dotted = (folder_.base() / "chosen" / ".." / "chosen" / "photo.jpg").string();
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"path", dotted}}, job).ok);
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"path", (folder_.temp() / "scratch.png").string()}}).ok);
  EXPECT_EQ(revealed(), (std::vector<fs::path>{chosen_, chosen_, folder_.temp() / "scratch.png"}));

  struct Case {
    const char* label;
    std::string path;
    std::string refusal;
  };
  // The refusals come from three stages: the router for windows without the grant, the scope check
  // for the outside and the relative path, and the existence check for gone.png, which lies in the
  // reachable temporary folder but was never written.
  const Case cases[] = {
      {"main", outside_.string(), "forbidden path: " + outside_.string()},
      {"main", "chosen/photo.jpg", "forbidden path: chosen/photo.jpg"},
      {"main", (folder_.temp() / "gone.png").string(),
       "No such file or folder: " + (folder_.temp() / "gone.png").string()},
      {"tool-setup", chosen_.string(), "plugin:opener|reveal_item_in_dir not allowed on window \"tool-setup\""},
      {"update", chosen_.string(), "plugin:opener|reveal_item_in_dir not allowed on window \"update\""},
  };
  for (const auto& c : cases) {
    auto answer = call("plugin:opener|reveal_item_in_dir", {{"path", c.path}}, c.label);
    EXPECT_FALSE(answer.ok) << c.label << " " << c.path;
    EXPECT_EQ(answer.value, c.refusal) << c.label << " " << c.path;
  }
  EXPECT_EQ(revealed().size(), 3U) << "a refused path is never shown";
}

// A result opens in its type's application; what would run instead of showing is refused, wherever it lies.
TEST_F(Opener, OpensReachableFilesInTheirApplicationButNothingThatRuns) {
  const auto chosen = folder_.base() / "chosen";
  const auto result = folder_.temp() / "quorvex-temp-1.txt";
  std::ofstream(result) << "plain words\n";
  EXPECT_TRUE(call("plugin:opener|open_path", {{"path", chosen_.string()}}).ok);
  EXPECT_TRUE(call("plugin:opener|open_path", {{"path", result.string()}}).ok);

  const auto script = chosen / "run.sh";
  std::ofstream(script) << "#!/bin/sh\necho hi\n";
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  // Not marked executable here, yet refused just as the script is.
  const auto launcher = chosen / "notes.desktop";
  std::ofstream(launcher) << "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n";
  // Seven leading bytes and 120 zeros make a 127-byte file without an execute bit. The literal is
  // split after \x7f because the E that follows would be read as another hex digit.
  const auto unmarked = chosen / "tool";
  std::ofstream(unmarked) << std::string(
                                 "\x7f"
                                 "ELF\x02\x01\x01",
                                 7)
                          << std::string(120, '\0');
  // With the whole folder allowed, scope no longer stands in the way, so the script, the launcher,
  // the binary and the folder itself are refused by the opening step.
  app_.fs_scope().allow_directory(chosen);

  struct Case {
    std::string path;
    std::string refusal;
  };
  const Case cases[] = {
      {script.string(), "run.sh could run as a program, so it is not opened"},
      {launcher.string(), "notes.desktop could run as a program, so it is not opened"},
      {unmarked.string(), "tool could run as a program, so it is not opened"},
      {chosen.string(), "Not a file: " + chosen.string()},
      {outside_.string(), "forbidden path: " + outside_.string()},
  };
  for (const auto& c : cases) {
    auto answer = call("plugin:opener|open_path", {{"path", c.path}});
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.value, c.refusal) << c.path;
  }
  EXPECT_FALSE(call("plugin:opener|open_path", {{"path", chosen_.string()}}, "update").ok);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(opened_, (std::vector<fs::path>{chosen_, result})) << "nothing refused is handed over";
}

TEST_F(Opener, OsCommandsAnswerWhatThePageIsGiven) {
  // Arch, version and locale are compared with os_info() rather than with literals, so the test
  // does not depend on the processor, kernel or language it runs under.
  const Json info = os_info();
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_FALSE(info["arch"].get<std::string>().empty());
  // update is among them although the opener and shell commands refuse it: these reads are granted
  // separately.
  for (const char* label : {"main", "tool-setup", "log", "update"}) {
    EXPECT_EQ(call("plugin:os|platform", Json::object(), label).value, "linux") << label;
    EXPECT_EQ(call("plugin:os|arch", Json::object(), label).value, info["arch"]) << label;
    EXPECT_EQ(call("plugin:os|version", Json::object(), label).value, info["version"]) << label;
    EXPECT_EQ(call("plugin:os|locale", Json::object(), label).value, info["locale"]) << label;
  }
}

}  // namespace
}  // namespace mph::desktop
