/*
 * Checks start-up against a fake desktop that journals what is asked of it, so the order of
 * registration can be asserted. The PATH builder is tested on plain strings, the rest through run,
 * a handler it registered, or a single helper. PATH and the default logger belong to the whole
 * process, so the tests that replace one put the earlier value back. The two tests that expect the
 * process to end rely on GoogleTest's child processes.
 */
#include "core/shell/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "platform/desktop/setup_step.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::shell {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ':');) parts.push_back(part);
  // getline yields nothing after a final ':', so the empty last entry is added by hand: "a:" gives
  // "a" and "". Empty text gives no parts at all.
  if (!text.empty() && text.back() == ':') parts.push_back("");
  return parts;
}

// Besides setting a value for one test, this undoes what run writes to PATH, because the
// destructor restores what was read before either change. A null value stands for an unset PATH.
class ScopedPath {
 public:
  explicit ScopedPath(const char* value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    if (value) {
      setenv("PATH", value, 1);
    } else {
      unsetenv("PATH");
    }
  }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(SearchPath, FixedFoldersComeFirstAndNothingIsRemoved) {
  const auto folders = search_path_folders();
  ASSERT_EQ(folders.size(), 27u);
  EXPECT_EQ(folders[0], "/usr/local/bin");
  // Three folders come before the years; 2023 down to 2000 makes 24 more, and 3 + 24 = 27, so
  // index 26 is the last.
  EXPECT_EQ(folders[3], "/usr/local/texlive/2023/bin/x86_64-linux");
  EXPECT_EQ(folders[26], "/usr/local/texlive/2000/bin/x86_64-linux");

  struct Case {
    std::optional<std::string_view> old_path;
    std::optional<std::string_view> shims;
    // Counted after splitting: shim folder, 27 fixed folders, old entries. The last case gives 1 +
    // 27 + 1 = 29.
    std::size_t entries;
    std::vector<std::string> tail;
  } cases[] = {
      {std::nullopt, std::nullopt, 28, {""}},  // unset: the folders and one ":"
      {"/usr/bin:/bin", std::nullopt, 29, {"/usr/local/texlive/2000/bin/x86_64-linux", "/usr/bin", "/bin"}},
      {"/usr/local/bin:/x", std::nullopt, 29, {"/usr/local/bin", "/x"}},  // both occurrences kept
      {"/usr/bin", "/app/Contents/Resources/shims", 29, {"/usr/bin"}},
  };
  for (const auto& c : cases) {
    const auto parts = split(extended_path(c.old_path, c.shims));
    EXPECT_EQ(parts.size(), c.entries);
    EXPECT_EQ(parts.front(), c.shims ? std::string(*c.shims) : "/usr/local/bin");
    // Must stop the test when it fails, since the subtraction below would otherwise reach before
    // the first element.
    ASSERT_GE(parts.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(parts.end() - c.tail.size(), parts.end()), c.tail);
  }
}

TEST(Startup, RegistersEverythingInOrderThenRunsTheLoop) {
  ScopedPath path("/usr/bin:/bin");
  testing::ScopedDataHome data("mph-startup");
  testing::FakeDesktop desktop;
  EXPECT_EQ(run(desktop, {"/app/Morphelio"}), 0);

  // ElementsAre compares the whole journal, so an added, missing or swapped step fails here.
  EXPECT_THAT(desktop.journal,
              ElementsAre("builder", "plugin single-instance", "page-load hook", "window-event hook", "plugin updater",
                          "plugin http", "plugin opener", "plugin os", "plugin store", "plugin shell", "state", "state",
                          "state", "state", "state", "state", "setup", "invoke handler", "plugin dialog", "plugin fs",
                          "build", "policy prohibited", "run",
                          // the setup step: no request is pending, so the converter window opens
                          "policy regular", "window main", "setup ok"));
  // PATH was extended before the framework existed.
  EXPECT_THAT(desktop.path_at_builder, ::testing::EndsWith("/usr/local/texlive/2000/bin/x86_64-linux:/usr/bin:/bin"));
  ASSERT_EQ(desktop.built.size(), 1u);
  // Nothing remembered yet: the converter window opens at the default preset.
  EXPECT_EQ(desktop.built[0]->config().width, 500);
  EXPECT_EQ(desktop.built[0]->config().height, 500);
}

TEST(Startup, InvalidPathCountsAsEmpty) {
  // The byte 0xff cannot occur in UTF-8. The old value is dropped as a whole, and only the
  // separator after the last fixed folder remains.
  ScopedPath path("/usr/\xff/bin");
  testing::FakeDesktop desktop;
  run(desktop, {"/app/Morphelio"});
  EXPECT_THAT(desktop.path_at_builder, ::testing::EndsWith("/usr/local/texlive/2000/bin/x86_64-linux:"));
}

TEST(Startup, SetupFailureIsFatalWithItsSentence) {
  testing::FakeDesktop desktop;
  desktop::SetupHandler failing = [](desktop::AppHandle&) -> Result<void> { return fail("no window for you"); };
  // The statement runs in a child process, so its exit with status 1 leaves the test program
  // alive; the sentence is matched against the child's standard error.
  EXPECT_EXIT(desktop::run_setup_step(failing, desktop), ::testing::ExitedWithCode(1),
              "Failed to setup app: no window for you");
}

TEST(Startup, FailedLaunchIsSurfacedBySetupAndOnlyLoggedOnSecondLaunch) {
  testing::FakeDesktop desktop;
  ScopedPath path("/usr/bin");
  desktop.build_failure = "the display went away";
  run(desktop, {"/app/Morphelio"});
  EXPECT_EQ(desktop.journal.back(), "setup failed: the display went away");

  std::ostringstream log;
  auto previous = spdlog::default_logger();
  // The sink writes into the local stream, so the previous logger has to be back before that
  // stream is destroyed.
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  desktop.second_instance(desktop, {"/app/Morphelio", "--mph-open", "/tmp/a.png"}, "/tmp");
  spdlog::set_default_logger(previous);
  EXPECT_THAT(log.str(), ::testing::HasSubstr("Couldn't handle the app launch: the display went away"));
}

TEST(Startup, StateTypesAreRegisteredOnce) {
  desktop::StateRegistry states;
  states.add(typeid(int), std::make_shared<int>(1));
  // The type is the key: a second int is refused although its value differs.
  EXPECT_DEATH(states.add(typeid(int), std::make_shared<int>(2)), "already managed");
}

TEST(Startup, ContextThreadHasItsOwnLargeStack) {
  // Static because the work is passed as a plain function pointer, which a capturing lambda cannot
  // become. They can be read without a lock afterwards, as the call returns only when the thread
  // has finished.
  static std::size_t stack_bytes = 0;
  static pthread_t worker;
  static char name[16];
  run_on_dedicated_thread(8 * 1024 * 1024, "generated quorvex context creation", [] {
    worker = pthread_self();
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_bytes);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  EXPECT_FALSE(pthread_equal(worker, pthread_self()));
  EXPECT_GE(stack_bytes, 8u * 1024 * 1024);
  // Linux keeps 15 bytes of a thread name plus the closing zero, so the long name is cut after
  // "quorv": 9 + 1 + 5 = 15.
  EXPECT_STREQ(name, "generated quorv");
}

}  // namespace
}  // namespace mph::shell
