/*
 * Checks the fence in two stages. The first tests call the functions that choose rights and rules
 * directly, with kernel versions and paths passed in, so they need neither a particular kernel nor
 * existing files. The FencedRun tests then start real children through Process::spawn in a
 * temporary tree and judge the fence by exit codes, output and the files left behind; they are
 * skipped where the kernel offers no Landlock. Both stages matter: the rules say what is granted,
 * and only a run shows that the kernel refuses the rest.
 */
#include "core/jobs/fence.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/jobs/conversion_jobs.h"

namespace mph::conversion_jobs {
namespace {

namespace fs = std::filesystem;
using namespace fence;

// The file rights of the first version, bits 0 to 12, written out here so that the expectations do
// not come from the function under test.
constexpr std::uint64_t kAbi1Fs = kExecute | kWriteFile | kReadFile | kReadDir | kRemoveDir | kRemoveFile | kMakeChar |
                                  kMakeDir | kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;

TEST(Fence, EachKernelVersionHandlesWhatItCanEnforce) {
  struct Case {
    int abi;
    bool network;
    Handled expected;
  };
  const std::uint64_t tcp = kBindTcp | kConnectTcp;
  const std::uint64_t scopes = kScopeAbstractUnix | kScopeSignal;
  // Each version adds to the one before: moving between folders at 2, truncation at 3, TCP at 4,
  // device control at 5, scopes at 6. A version below 1 handles nothing, and 7 is treated like 6.
  // A run with network differs only in the TCP part; its file rights and scopes stay the same.
  const Case cases[] = {
      {0, false, {}},
      {-1, false, {}},
      {1, false, {kAbi1Fs, 0, 0}},
      {2, false, {kAbi1Fs | kRefer, 0, 0}},
      {3, false, {kAbi1Fs | kRefer | kTruncate, 0, 0}},
      {4, false, {kAbi1Fs | kRefer | kTruncate, tcp, 0}},
      {4, true, {kAbi1Fs | kRefer | kTruncate, 0, 0}},
      {5, false, {kAbi1Fs | kRefer | kTruncate | kIoctlDev, tcp, 0}},
      {6, false, {kAbi1Fs | kRefer | kTruncate | kIoctlDev, tcp, scopes}},
      {7, false, {kAbi1Fs | kRefer | kTruncate | kIoctlDev, tcp, scopes}},
      {7, true, {kAbi1Fs | kRefer | kTruncate | kIoctlDev, 0, scopes}},
  };
  for (const auto& c : cases) {
    const Handled got = handled_for(c.abi, c.network);
    // The three parts are compared one by one so that a failure names the part that is off.
    EXPECT_EQ(got.fs, c.expected.fs) << "abi " << c.abi;
    EXPECT_EQ(got.net, c.expected.net) << "abi " << c.abi << " network " << c.network;
    EXPECT_EQ(got.scoped, c.expected.scoped) << "abi " << c.abi;
  }
}

TEST(Fence, RulesCarryOnlyWhatTheKernelHandlesAndAFileCanHold) {
  struct Case {
    std::uint64_t access;
    int abi;
    bool directory;
    std::uint64_t expected;
  };
  // Two masks apply in turn: what the kernel handles, then, for a file, what a file can hold.
  // Reading a file, reading a folder and executing are 4 + 8 + 1 = 13; on a folder all 13 stay, on
  // a file the folder right goes and 5 is left.
  const Case cases[] = {
      // A folder keeps its folder rights; a file only the rights a file can hold.
      {kReadFile | kReadDir | kExecute, 7, true, kReadFile | kReadDir | kExecute},
      {kReadFile | kReadDir | kExecute, 7, false, kReadFile | kExecute},
      {kWriteFile | kMakeReg | kRemoveFile | kTruncate, 7, false, kWriteFile | kTruncate},
      // Rights an older kernel does not know are dropped, or it would refuse the rule.
      {kWriteFile | kTruncate | kRefer, 1, true, kWriteFile},
      {kWriteFile | kTruncate | kRefer, 2, true, kWriteFile | kRefer},
      {kReadFile | kIoctlDev, 4, false, kReadFile},
      {kReadFile | kIoctlDev, 5, false, kReadFile | kIoctlDev},
  };
  for (const auto& c : cases) {
    // Whether the run has network makes no difference here, since it changes only the TCP part of
    // the handled set.
    EXPECT_EQ(effective_access(c.access, handled_for(c.abi, false).fs, c.directory), c.expected)
        << "abi " << c.abi << " access " << c.access;
  }
}

TEST(Fence, OnlyTheWorkingFolderTheGrantedFilesAndTheDevicesAreWritable) {
  // None of these paths needs to exist: rules_for only lists rules, and missing paths are dropped
  // later, when the ruleset is built.
  Fence fence;
  fence.reads = {"/home/someone/in.wav"};
  fence.writes = {"/home/someone/out.mp3"};
  // Rights that change something. A rule holding even one of them counts as writable below.
  const std::uint64_t writes = kWriteFile | kTruncate | kMakeReg | kRemoveFile | kMakeDir | kRefer | kMakeSock;
  bool input_read = false;
  bool own_folder = false;
  // The program lies in a folder named bin, so its own folder is the one above,
  // /home/someone/.morphelio/magick. That is the path looked for in the loop.
  for (const auto& rule : rules_for(fence, "/home/someone/.morphelio/magick/bin/magick", "/tmp/work")) {
    const std::string path = rule.path.string();
    if (path == "/home/someone/in.wav") input_read = (rule.access & kReadFile) != 0;
    if (path == "/home/someone/.morphelio/magick") own_folder = (rule.access & kExecute) != 0;
    if ((rule.access & writes) == 0) continue;
    // The devices may be written to, but no rule under /dev may allow a new file to be made there.
    EXPECT_TRUE(path == "/tmp/work" || path == "/home/someone/out.mp3" ||
                (path.starts_with("/dev/") && (rule.access & kMakeReg) == 0))
        << path << " is writable";
  }
  EXPECT_TRUE(input_read);
  EXPECT_TRUE(own_folder) << "a program in bin/ reads its own data one folder up";
  // A program whose folder holds far more than itself reads only itself.
  const char* home = std::getenv("HOME");
  // Copied before HOME is changed, because setenv may invalidate the text that getenv pointed to.
  const std::string kept = home != nullptr ? home : "";
  ::setenv("HOME", "/home/someone", 1);
  // For /bin/sh, going up from bin would reach the root, so the folder stays /bin. /tool lies in
  // the root itself and /home/someone/tool in the home folder, so those two are granted as single
  // files. The last case depends on the HOME set above.
  for (const auto& program : {"/bin/sh", "/sbin/tool", "/MacOS/tool", "/tool", "/home/someone/tool"}) {
    for (const auto& rule : rules_for(fence, program, "/tmp/work")) {
      EXPECT_NE(rule.path, fs::path("/")) << program << " opens the whole file system";
      EXPECT_NE(rule.path, fs::path("/home/someone")) << program << " opens the home folder";
    }
  }
  // Only whether HOME was set is asked of the old pointer; the value comes from the copy. Later
  // tests in this program see the environment as it was.
  if (home != nullptr) {
    ::setenv("HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// An application unpacked in a folder of the user's brings its program, libraries, shims and their data to
// every run, not that folder nor the rest of its own.
TEST(Fence, TheApplicationBringsItsProgramsAndTheirDataButNotTheFolderItLiesIn) {
  const fs::path bundle = "/home/someone/Downloads/Morphelio.app/Contents";
  struct Case {
    fs::path executable;
    std::vector<std::pair<fs::path, std::uint64_t>> expected;
  };
  // The lists are compared in order, so the program has to come first. The ImageMagick
  // configuration is data and gets no right to execute. The last case lies in a folder named bin,
  // yet nothing above it is opened: going one folder up is for tools, not for the application.
  const Case cases[] = {
      {bundle / "MacOS/Morphelio",
       {{bundle / "MacOS/Morphelio", kReadFile | kReadDir | kExecute},
        {bundle / "Frameworks", kReadFile | kReadDir | kExecute},
        {bundle / "Resources/shims", kReadFile | kReadDir | kExecute},
        {bundle / "Resources/magick", kReadFile | kReadDir}}},
      // Outside an application folder the program is all there is of it.
      {"/home/someone/Downloads/Morphelio", {{"/home/someone/Downloads/Morphelio", kReadFile | kReadDir | kExecute}}},
      {"/home/someone/Downloads/bin/Morphelio",
       {{"/home/someone/Downloads/bin/Morphelio", kReadFile | kReadDir | kExecute}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<fs::path, std::uint64_t>> got;
    for (const auto& rule : application_rules(c.executable)) got.emplace_back(rule.path, rule.access);
    EXPECT_EQ(got, c.expected) << c.executable;
  }

  // Run as a tool itself (the conversion helper), the application's program adds nothing of its folder.
  std::error_code error;
  // This is the same link the fence reads to recognise the application, so the test program takes
  // the application's place here and gets no rule for its own folder.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  ASSERT_FALSE(error);
  for (const auto& rule : rules_for({}, self, "/tmp/work")) {
    EXPECT_NE(rule.path, self.parent_path()) << "the program's folder is open";
    EXPECT_NE(rule.path, self.parent_path().parent_path()) << "the folder above the program's is open";
  }
}

TEST(Fence, NamedPathsAreTheAbsoluteNamesThatExist) {
  // The options and the relative name fail for want of a leading slash, the missing file because
  // it cannot be found. What remains keeps the order of the arguments.
  const std::vector<std::string> args = {"-i", "/etc/passwd", "/bin", "relative.txt", "/no/such/file", "-y"};
  EXPECT_EQ(named_paths(args), (std::vector<fs::path>{"/etc/passwd", "/bin"}));
}

// A loopback listener that counts the connections made to it.
class Listener {
 public:
  // The port is left at zero, so the kernel picks a free one, and getsockname reads back which.
  // This avoids a clash with whatever else listens on the machine.
  Listener() {
    // Non-blocking, so that counting can stop when no connection is left instead of waiting for
    // another.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  // The object owns its descriptor and closes it in the destructor; a copy would close it a second
  // time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // The kernel completes connections into the listen queue without any accept, so they can be
  // counted after the client has gone. Counting empties the queue: a second call reports only what
  // arrived since.
  int connections() {
    int count = 0;
    for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) ::close(fd);
    return count;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class FencedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, but TearDown still runs, with base_ empty.
    if (kernel_abi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a string of
    // its own that may be changed.
    std::string pattern = (fs::temp_directory_path() / "mph-fence-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = fs::canonical(pattern);
    for (const char* folder : {"work", "home", "tool/bin", "tool/share"}) fs::create_directories(base_ / folder);
    std::ofstream(base_ / "home" / "chosen.txt") << "chosen";
    // Both files get a fork beside them, so the tests can tell that the fork is opened for the
    // chosen input only and not for whatever carries such a name.
    std::ofstream(base_ / "home" / "._chosen.txt") << "fork";
    std::ofstream(base_ / "home" / "secret.txt") << "secret";
    std::ofstream(base_ / "home" / "._secret.txt") << "fork";
    // Has to exist before the run: building the ruleset skips a path it cannot open, and the run
    // has no right to create files in this folder.
    std::ofstream(base_ / "home" / "granted.txt");
    std::ofstream(base_ / "tool" / "share" / "data.txt") << "data";
    // A tool of its own folder, as a managed tool is: it reads its data one folder up.
    const fs::path tool = base_ / "tool" / "bin" / "tool";
    // The unnamed stream closes the file at the end of the statement. Linux refuses to run a file
    // that is still open for writing.
    std::ofstream(tool) << "#!/bin/sh\ncat \"$(dirname \"$0\")/../share/data.txt\"\n";
    fs::permissions(tool, fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!base_.empty()) fs::remove_all(base_, ignored);
  }

  // The usual fence of these tests: one file to read, one to write and the working folder. The
  // folder "home" itself and its other files are never named, so reaching them has to fail.
  Command shell(const std::string& script, bool network = false) {
    Command command{"/bin/sh", {"-c", script}};
    command.fence.reads = {base_ / "home" / "chosen.txt"};
    command.fence.writes = {base_ / "home" / "granted.txt"};
    command.fence.working_folder = base_ / "work";
    command.fence.network = network;
    // Many of the scripts are meant to be refused, and their complaints would only clutter the
    // test output.
    command.stderr_mode = Stream::Null;
    return command;
  }

  // Runs the command; answers its exit code, and its output in `out`.
  int run(const Command& command, std::string* out = nullptr) {
    auto child = Process::spawn(command, "main", std::nullopt);
    EXPECT_TRUE(child) << child.error();
    if (!child) return -1;
    auto done = std::move(*child).wait();
    EXPECT_TRUE(done) << done.error();
    if (done && out) *out = done->stdout_bytes;
    // A run ended by a signal has no code and answers -1, like one that did not start. The latter
    // has already been recorded as a failure above, so it cannot pass for a refusal.
    return done && done->status.code ? *done->status.code : -1;
  }

  fs::path base_;
};

TEST_F(FencedRun, ReachesItsInputsAndWorkingFolderAndNothingElse) {
  const std::string home = (base_ / "home").string();
  const std::string work = (base_ / "work").string();
  // Directly in the shared temporary folder, beside the test's tree and outside the working
  // folder. The process id keeps parallel test programs apart.
  const std::string shared = fs::temp_directory_path() / ("mph-fence-" + std::to_string(::getpid()));
  // This test program stands for the application: its own program, in a folder of builds and sources.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  struct Case {
    std::string what;
    std::string script;
    bool succeeds;
  };
  // The program of these runs is the shell, so the tool in tool/bin is outside the fence here
  // although the next test runs it as its own program. The resource fork of the chosen input may
  // be read but not written, because only the reading rule covers it.
  const Case cases[] = {
      {"reads the chosen input", "cat '" + home + "/chosen.txt'", true},
      {"reads the chosen input's resource fork beside it", "cat '" + home + "/._chosen.txt'", true},
      {"reads the system", "cat /etc/passwd >/dev/null && ls /usr/bin >/dev/null", true},
      {"reads its own /proc entry", "cat /proc/self/status >/dev/null", true},
      {"writes, moves and removes in the working folder",
       "echo x > '" + work + "/out.txt' && mv '" + work + "/out.txt' '" + work + "/moved.txt' && rm '" + work +
           "/moved.txt'",
       true},
      {"writes the file granted to it", "echo done > '" + home + "/granted.txt'", true},
      {"writes to the null device", "echo x > /dev/null", true},
      {"starts the application's program", "'" + self.string() + "' --gtest_list_tests >/dev/null", true},
      {"lists the folder the application lies in", "ls '" + self.parent_path().string() + "' >/dev/null", false},
      {"starts a program outside the system that its own run did not name",
       "'" + (base_ / "tool/bin/tool").string() + "' >/dev/null", false},
      {"reads an unchosen file beside the input", "cat '" + home + "/secret.txt'", false},
      {"reads the resource fork of an unchosen file", "cat '" + home + "/._secret.txt'", false},
      {"writes the chosen input's resource fork", "echo x > '" + home + "/._chosen.txt'", false},
      {"reads the machine's password hashes", "cat /etc/shadow", false},
      {"lists the input's folder", "ls '" + home + "'", false},
      {"creates a file beside the input", "echo x > '" + home + "/new.txt'", false},
      {"replaces the input", "echo x > '" + home + "/chosen.txt'", false},
      {"removes the input", "rm -f '" + home + "/chosen.txt'", false},
      {"moves an unchosen file into the working folder", "mv '" + home + "/secret.txt' '" + work + "/'", false},
      {"writes in the shared temporary folder", "echo x > '" + shared + "'", false},
  };
  for (const auto& c : cases) {
    // Only zero or not zero counts, so a script that joins commands with && has to get through
    // every one of them to pass as allowed.
    EXPECT_EQ(run(shell(c.script)) == 0, c.succeeds) << c.what;
  }
  // The refusals are the fence's: the files themselves are open to this user.
  EXPECT_EQ(::access((base_ / "home" / "secret.txt").c_str(), R_OK | W_OK), 0);
  // The exit code alone would not show damage: a shell redirection empties its target before the
  // command writes, so the text itself is read back.
  std::ifstream chosen(base_ / "home" / "chosen.txt");
  std::string text;
  std::getline(chosen, text);
  EXPECT_EQ(text, "chosen") << "the input is unchanged";
  EXPECT_TRUE(fs::exists(base_ / "home" / "secret.txt")) << "the unchosen file stayed where it was";
  EXPECT_FALSE(fs::exists(shared));
}

TEST_F(FencedRun, AProgramOutsideTheSystemRunsWithItsOwnDataAndTheTemporaryFolderIsTheWorkingOne) {
  // The tool is the run's own program, and neither its folder nor its data is named in the fence.
  // Since it lies in bin, the grant covers base_/tool, and with it share/data.txt.
  Command tool{(base_ / "tool/bin/tool").string(), {}};
  tool.fence.working_folder = base_ / "work";
  std::string out;
  EXPECT_EQ(run(tool, &out), 0);
  EXPECT_EQ(out, "data");

  // Temporary files go in the working folder, unless the command names a folder of its own.
  Command temp = shell("printf %s \"$TMPDIR\"");
  EXPECT_EQ(run(temp, &out), 0);
  EXPECT_EQ(out, (base_ / "work").string());
  // The folder is never created; the script only prints the variable, so the test shows which
  // value wins and nothing more.
  temp.extra_environment = {{"TMPDIR", (base_ / "work" / "own").string()}};
  EXPECT_EQ(run(temp, &out), 0);
  EXPECT_EQ(out, (base_ / "work" / "own").string());
}

TEST_F(FencedRun, OpensNoConnectionUnlessTheRunIsAFetch) {
  if (kernel_abi() < 4) GTEST_SKIP() << "this kernel's fence does not cover TCP";
  if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "no curl to connect with";
  for (const bool fetch : {false, true}) {
    // A new listener for each pass starts the count at zero, so the connection of one pass cannot
    // be taken for the other's.
    Listener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    (void)run(shell("/usr/bin/curl -s -m 5 -o /dev/null " + url, fetch));
    // Nobody answers the request, so a permitted curl connects and then gives up after its five
    // seconds. Its exit code would be a failure either way; only the count tells the two apart.
    EXPECT_EQ(listener.connections(), fetch ? 1 : 0) << "fetch " << fetch;
  }
}

TEST_F(FencedRun, AProgramThatIsNotThereIsStillAMissingTool) {
  Command command{"morphelio-no-such-program", {}};
  command.fence.working_folder = base_ / "work";
  auto child = Process::spawn(command, "main", std::nullopt);
  ASSERT_FALSE(child);
  // The child restricts itself before it runs the program. The fence must not turn a missing
  // program into some other failure, since callers tell the cases apart by this kind.
  EXPECT_EQ(child.kind(), FailureKind::ToolMissing);
}

}  // namespace
}  // namespace mph::conversion_jobs
