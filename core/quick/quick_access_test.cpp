/*
 * Tests the folder access check on three levels. World replaces both the file system and the user
 * with rules and a script, and its journal pins down the exact order of probes and questions. The
 * real probes then run on real folders, with inotify watching what they create and read, and once
 * more in a child process without root's rights. Finally the command itself is dispatched under
 * several window labels, which covers who may call it and which paths it takes.
 */
#include "core/quick/quick_access.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "core/base/fd.h"
#include "core/shell/startup.h"
#include "tests/fakes/dispatch.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::quick::access {
namespace {

namespace fs = std::filesystem;

// A file system told as rules, and a user answering the folder panel from a script. Every probe and
// question lands in `journal`, so a case shows what was touched and in which order.
struct World {
  std::set<std::string> protected_folders;  // writes refused for lack of permission until granted
  // Stands for a grant that doesn't help: the user agrees, yet the write probe fails as before.
  std::set<std::string> still_refused;      // refused even after a grant
  std::set<std::string> missing;            // sources that are not there
  // Taken from the front, one for each question. Once they run out, a question counts as declined,
  // so an unexpected one ends the run with false.
  std::deque<Result<bool>> answers;         // the user's answers, in order
  std::set<std::string> granted;
  std::vector<std::string> journal;

  // Hands prepare three functions that share this object, so a grant given in the third changes
  // what the second answers on the next probe.
  Result<bool> run(const std::vector<std::string>& files) {
    return prepare(
        files,
        [this](const fs::path& file) -> ProbeResult {
          journal.push_back("read " + file.string());
          // Reads fail only for missing files. A protected folder refuses the write probe alone,
          // which is why its journal shows a read before each write.
          if (missing.contains(file.string())) return ProbeError{ENOENT, "No such file or directory (os error 2)"};
          return std::nullopt;
        },
        [this](const fs::path& folder) -> ProbeResult {
          journal.push_back("write " + folder.string());
          const auto name = folder.string();
          // A grant lifts protected_folders but never still_refused.
          if (still_refused.contains(name) || (protected_folders.contains(name) && !granted.contains(name)))
            return ProbeError{EACCES, "Permission denied (os error 13)"};
          return std::nullopt;
        },
        [this](const fs::path& folder) -> Result<bool> {
          journal.push_back("ask " + folder.string());
          auto answer = answers.empty() ? Result<bool>(false) : answers.front();
          if (!answers.empty()) answers.pop_front();
          // Recorded before prepare probes again, so that the second write finds the grant. A
          // false answer or a failure records nothing.
          if (answer && *answer) granted.insert(folder.string());
          return answer;
        });
  }
};

// The start of the permission sentence; a case adds the file's path, the closing quote and the
// full stop.
const std::string kDenied = "Morphelio doesn't have permission to read files and save conversions in “";

TEST(QuickFolderAccess, ProbesAndAsksOncePerFolderInFileOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    World world;
    // The full expected list, compared for equality, so an extra probe fails a case just as a
    // missing one does.
    std::vector<std::string> journal;
    // true/false, or the failure's sentence
    std::variant<bool, std::string> answer;
  };
  std::vector<Case> cases;
  cases.push_back({"one writable folder: one test file, every source read",
                   {"/w/a.png", "/w/b.png", "/w/c.png"},
                   {},
                   {"read /w/a.png", "write /w", "read /w/b.png", "read /w/c.png"},
                   true});
  cases.push_back({"a protected folder: one question, the first file again, then only reads",
                   {"/p/a.png", "/p/b.png"},
                   {.protected_folders = {"/p"}, .answers = {true}},
                   {"read /p/a.png", "write /p", "ask /p", "read /p/a.png", "write /p", "read /p/b.png"},
                   true});
  cases.push_back({"the panel cancelled: false, and later files are not looked at",
                   {"/p/a.png", "/q/b.png"},
                   {.protected_folders = {"/p"}, .answers = {false}},
                   {"read /p/a.png", "write /p", "ask /p"},
                   false});
  // Two grants are scripted though one question is expected, so a wrong second question would be
  // granted and show up in the journal.
  cases.push_back({"granted yet still refused: the permission sentence, no second question",
                   {"/p/a.png", "/p/b.png"},
                   {.still_refused = {"/p"}, .answers = {true, true}},
                   {"read /p/a.png", "write /p", "ask /p", "read /p/a.png", "write /p"},
                   kDenied + "/p/a.png”."});
  // The third file goes back to /p after /q was handled; its folder is already verified, so one
  // read is enough.
  cases.push_back({"two protected folders: two questions, in file order",
                   {"/p/a.png", "/q/b.png", "/p/c.png"},
                   {.protected_folders = {"/p", "/q"}, .answers = {true, true}},
                   {"read /p/a.png", "write /p", "ask /p", "read /p/a.png", "write /p", "read /q/b.png", "write /q",
                    "ask /q", "read /q/b.png", "write /q", "read /p/c.png"},
                   true});
  // The three spellings /w, /w/. and /w/ with a doubled slash must share one key, so only the
  // first file causes a write probe. The journal still shows each file as it was given.
  cases.push_back({"folders compare by their components",
                   {"/w/a.png", "/w/./b.png", "/w//c.png"},
                   {},
                   {"read /w/a.png", "write /w", "read /w/./b.png", "read /w//c.png"},
                   true});
  // The error isn't about permission, so no question follows, and since the read comes first the
  // folder is never probed.
  cases.push_back({"a missing source is no question of permission",
                   {"/w/gone.png"},
                   {.missing = {"/w/gone.png"}},
                   {"read /w/gone.png"},
                   "Couldn't access “/w/gone.png”: No such file or directory (os error 2)"});
  cases.push_back({"the panel's own failure ends the call with its text",
                   {"/p/a.png"},
                   {.protected_folders = {"/p"}, .answers = {fail("The app is shutting down")}},
                   {"read /p/a.png", "write /p", "ask /p"},
                   "The app is shutting down"});
  // The call ends before the first probe, hence the empty journal.
  cases.push_back({"the root has no folder", {"/"}, {}, {}, "The original file has no folder"});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = c.world.run(c.files);
    EXPECT_EQ(c.world.journal, c.journal);
    if (const auto* expected = std::get_if<bool>(&c.answer)) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *expected);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), std::get<std::string>(c.answer));
    }
  }
}

// What inotify saw in a folder: the names created there, and the reads of each file.
class FolderWatch {
 public:
  // Non-blocking, so that collect() can empty the queue and come back instead of waiting for the
  // next event.
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE | IN_ACCESS);
  }
  void collect() {
    // The events are read in place through a cast, so the buffer needs the alignment of
    // inotify_event. One read can bring several of them.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      // With the queue empty the non-blocking read returns -1, which is the normal way out of the
      // loop.
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event about the folder itself carries no name and has len 0.
        const std::string name = event->len ? event->name : "";
        if (event->mask & IN_CREATE) created.push_back(name);
        if (event->mask & IN_ACCESS) ++reads[name];
        // Events differ in size: the fixed header is followed by len bytes of name, padding
        // included. Stepping by the header alone would land inside the name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  std::vector<std::string> created;
  std::map<std::string, int> reads;

 private:
  Fd fd_;
};

TEST(QuickFolderAccess, RealProbesMakeOneTestFilePerFolderAndReadOneBytePerFile) {
  testing::ScopedDataHome home("mph-access");
  const auto one = home.base() / "one", two = home.base() / "two";
  fs::create_directories(one);
  fs::create_directories(two);
  // Written before the watches are set up, so that making the files doesn't count as activity of
  // the probes. Each holds ten bytes, more than the single one a probe may read.
  for (const auto& file : {one / "a.png", one / "b.png", two / "c.png"}) std::ofstream(file) << "0123456789";
  FolderWatch watch_one(one), watch_two(two);

  int asked = 0;
  auto answer = prepare({(one / "a.png").string(), (one / "b.png").string(), (two / "c.png").string()}, read_source,
                        write_folder, [&](const fs::path&) -> Result<bool> {
                          // Would grant access if it were reached, so the counter is what shows
                          // that no question was asked.
                          ++asked;
                          return true;
                        });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(*answer);
  EXPECT_EQ(asked, 0);
  // The kernel queues the events until they are read, so collecting them after the call loses none
  // of these few.
  watch_one.collect();
  watch_two.collect();
  for (auto* watch : {&watch_one, &watch_two}) {
    ASSERT_EQ(watch->created.size(), 1u);
    EXPECT_TRUE(watch->created[0].starts_with(kTestFilePrefix)) << watch->created[0];
    // The prefix plus the six characters that mkostemp filled in.
    EXPECT_EQ(watch->created[0].size(), kTestFilePrefix.size() + 6);
  }
  EXPECT_EQ(watch_one.reads, (std::map<std::string, int>{{"a.png", 1}, {"b.png", 1}}));
  EXPECT_EQ(watch_two.reads, (std::map<std::string, int>{{"c.png", 1}}));
  // The test files are gone again.
  EXPECT_EQ(std::distance(fs::directory_iterator(one), fs::directory_iterator()), 2);
  // Only c.png is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(two), fs::directory_iterator()), 1);

  // What is not a readable regular file is named with the system's reason or ours.
  fs::create_directories(one / "folder.png");
  ::mkfifo((one / "pipe.png").c_str(), 0600);
  // Opening the stream is enough to create a file of length zero.
  std::ofstream(one / "empty.png");
  const auto asked_nothing = [](const fs::path&) -> Result<bool> { return true; };
  const struct {
    fs::path file;
    std::optional<std::string> failure;
  } refusals[] = {
      {one / "folder.png", "Couldn't access “" + (one / "folder.png").string() + "”: This is not a regular file"},
      {one / "pipe.png", "Couldn't access “" + (one / "pipe.png").string() + "”: This is not a regular file"},
      {one / "gone.png",
       "Couldn't access “" + (one / "gone.png").string() + "”: No such file or directory (os error 2)"},
      {one / "empty.png", std::nullopt},
  };
  // The folder and the pipe both open and are then refused for their type. The pipe has no writer,
  // so a blocking open would hang the test here. The empty file reads zero bytes and passes.
  for (const auto& r : refusals) {
    auto result = prepare({r.file.string()}, read_source, write_folder, asked_nothing);
    if (r.failure) {
      ASSERT_FALSE(result) << r.file;
      EXPECT_EQ(result.error(), *r.failure);
    } else {
      EXPECT_TRUE(result && *result) << r.file;
    }
  }
}

// Run by the case below as an unprivileged user (as root every folder takes a new file).
TEST(QuickFolderAccessAsUser, ReadOnlyFolderEndsWithThePermissionSentence) {
  const char* folder = std::getenv("MPH_ACCESS_READ_ONLY_FOLDER");
  // In an ordinary run the variable isn't set and this case skips itself.
  if (!folder) GTEST_SKIP() << "run by QuickFolderAccess.AnUnprivilegedUserInAReadOnlyFolder";
  const auto file = (fs::path(folder) / "photo.png").string();
  int asked = 0;
  // Says yes without changing the folder's mode, so the second probe is refused like the first.
  // prepare must then end with the permission sentence after exactly one question.
  const auto answer = prepare({file}, read_source, write_folder, [&](const fs::path&) -> Result<bool> {
    ++asked;
    return true;
  });
  EXPECT_EQ(asked, 1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kDenied + file + "”.");
  EXPECT_EQ(answer.kind(), FailureKind::Io);
  // Nothing was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Runs this test program a second time, filtered to the case above, with the folder handed over in
// an environment variable. The child's report is kept so that a failure there can be read here.
TEST(QuickFolderAccess, AnUnprivilegedUserInAReadOnlyFolder) {
  testing::ScopedDataHome home("mph-access-user");
  // The other user has to be able to pass through the data home to reach the folder inside it.
  fs::permissions(home.base(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const auto folder = home.base() / "read-only";
  fs::create_directories(folder);
  std::ofstream(folder / "photo.png") << "png";
  // Readable for everyone, so the read probe passes and only the folder's missing write permission
  // can cause the refusal.
  fs::permissions(folder / "photo.png",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ::chmod(folder.c_str(), 0555);
  ::setenv("MPH_ACCESS_READ_ONLY_FOLDER", folder.c_str(), 1);
  std::string command = "/proc/self/exe";
  // Root isn't bound by the folder's mode, so the child gives up its user, its group and its
  // supplementary groups first.
  if (::geteuid() == 0) {
    char self[4096] = {};
    // readlink adds no terminating NUL; the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(self, static_cast<std::size_t>(length));
  }
  // The shell opens the report before setpriv changes the user, so the child needs no right to
  // create it.
  const auto report = home.base() / "report.txt";
  command += " --gtest_filter=QuickFolderAccessAsUser.* >" + report.string() + " 2>&1";
  // Judged only after the variable is unset and the folder is writable again, because a failed
  // ASSERT leaves the test at once.
  const int status = std::system(command.c_str());
  ::unsetenv("MPH_ACCESS_READ_ONLY_FOLDER");
  ::chmod(folder.c_str(), 0755);
  std::stringstream told;
  told << std::ifstream(report).rdbuf();
  ASSERT_TRUE(WIFEXITED(status));
  // A skipped case also exits with 0, so the exit code alone isn't enough and the report's text is
  // checked as well.
  EXPECT_EQ(WEXITSTATUS(status), 0) << told.str();
  // It ran as the other user rather than skipping.
  EXPECT_NE(told.str().find("[  PASSED  ] 1 test."), std::string::npos) << told.str();
}

// The command as the worker page calls it.
class PrepareCommand : public ::testing::Test {
 protected:
  PrepareCommand() { desktop_.context_ = &shell::build_context_on_large_stack(); }
  // Goes through the dispatcher rather than calling the handler, because the refusal of other
  // windows comes from outside quick_prepare_file_access.
  testing_support::DispatchedAnswer invoke(const std::string& label, nlohmann::json files) {
    auto future = testing_support::dispatch_for_answer(desktop_, label, "quick_prepare_file_access",
                                                       {{"files", std::move(files)}});
    // The limit turns a command that never answers into a failed test instead of a hanging one.
    // ASSERT can't be used in a function that returns a value, hence ADD_FAILURE and an empty
    // answer.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "never answered";
      return {};
    }
    return future.get();
  }
  // Declared before desktop_, so the data home is in place when the fake desktop is built and goes
  // only after it.
  testing::ScopedDataHome home_{"mph-access-command"};
  testing::FakeDesktop desktop_;
};

TEST_F(PrepareCommand, RefusesOtherWindowsAndRelativePathsBeforeTouchingAFile) {
  const auto file = (home_.base() / "photo.png").string();
  std::ofstream(file) << "png";
  const struct {
    const char* label;
    nlohmann::json files;
    const char* error;
  } refusals[] = {
      {"main", {file}, "File access is only requested by the right-click worker"},
      {"settings", {file}, "File access is only requested by the right-click worker"},
      {"quick", nlohmann::json::array(), "The conversion needs absolute file paths"},
      {"quick", {file, "photo.png"}, "The conversion needs absolute file paths"},
  };
  for (const auto& r : refusals) {
    const auto answer = invoke(r.label, r.files);
    EXPECT_FALSE(answer.ok) << r.label;
    EXPECT_EQ(answer.error, r.error);
  }
  // The label of a worker that runs beside the one called quick; it may ask just as that one may.
  const auto allowed = invoke("quick-job-8f14e45f-ceea-467f-a9c8-2d1b2a5e7c11", {file});
  ASSERT_TRUE(allowed.ok) << allowed.error;
  EXPECT_EQ(allowed.value, true);
}

}  // namespace
}  // namespace mph::quick::access
