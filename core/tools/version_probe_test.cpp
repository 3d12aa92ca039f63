/*
 * Runs the version probe against installed tools and small shell scripts, and compares each
 * answer, flattened to one string, with the expected text. Helpers write their process ids to
 * files or carry an environment mark, so the tests can look in /proc for anything that outlived a
 * probe. Time limits and bundle trust are process-wide overrides, held by guards for the length of
 * a scope. The test that runs probes in parallel therefore holds no guard.
 */
#include "core/tools/version_probe.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <sstream>

#include "core/base/uuid.h"
#include "core/tools/tool_state.h"
#include "tests/fakes/scoped_home.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::ScopedHome;

// The "ok: " prefix keeps the two outcomes apart: a program that prints "timed out" gives "ok:
// timed out", while a stopped one gives "timed out".
std::string answer_of(const Result<std::string>& result) { return result ? "ok: " + result.value() : result.error(); }

// A file that cannot be opened reads as empty text, which callers turn into process id 0 or into
// "not a zombie".
std::string read(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Whether a process is gone (a zombie waiting for its new parent counts as gone).
bool gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists and may be signalled.
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name in parentheses, and that name may itself hold a ')'.
  // In "12 (a) b) Z" the last ')' is at 8 and the state at 10; searching from the front would stop
  // inside the name.
  const auto close = stat.rfind(')');
  // If the process vanishes after the signal test, the text is empty and this answers false; the
  // next poll then sees the signal fail.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// SIGKILL takes effect when the process is next scheduled, so give it a moment.
bool soon_gone(pid_t pid) {
  // Waits about one second at most, 100 rounds of 10 ms. The check after the loop also counts an
  // exit during the last sleep.
  for (int i = 0; i < 100 && !gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return gone(pid);
}

// Processes whose environment holds this exact entry.
std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* item = ::readdir(proc)) {
    // Names that are not numbers, such as "self" or "meminfo", become 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
    if (pid <= 0 || gone(pid)) continue;
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string variable;
    // Entries in environ end with a zero byte, not a line break. A process that ended meanwhile,
    // or whose file may not be read, simply yields no entries.
    while (std::getline(file, variable, '\0')) {
      if (variable == entry) found.push_back(pid);
    }
  }
  ::closedir(proc);
  return found;
}

// The destructor restores the limits even when an ASSERT leaves the test early. It restores the
// defaults, not the earlier values, so guards must not be nested.
class LimitsGuard {
 public:
  explicit LimitsGuard(ProbeLimits limits) { set_probe_limits_for_tests(limits); }
  ~LimitsGuard() { set_probe_limits_for_tests(std::nullopt); }
};

// Follows the same rule as the limits guard. Whatever the mark reader captures by reference must
// live as long as the guard.
class TrustGuard {
 public:
  explicit TrustGuard(BundleTrust trust) { set_bundle_trust_for_tests(std::move(trust)); }
  ~TrustGuard() { set_bundle_trust_for_tests(std::nullopt); }
};

// The expected parts are tied to the tool packages of one Debian release. Each real line also goes
// through matches_tool_version, so the probe's answer and the matcher are shown to agree.
TEST(VersionProbe, RealDebianToolsAnswerTheirFirstVersionLine) {
  struct Case {
    const char* tool;
    const char* program;
    std::vector<std::string> parts;
  } cases[] = {
      {"ffmpeg", "ffmpeg", {"ffmpeg version 5.1"}},
      {"magick", "convert-im6.q16", {"Version: ImageMagick 6.9.11"}},
      {"pandoc", "pandoc", {"pandoc 2.17"}},
      {"libreoffice", "/usr/lib/libreoffice/program/soffice", {"LibreOffice 7.4"}},
      {"tex", "pdflatex", {"pdfTeX ", "TeX Live 2022"}},
  };
  // Declared after the cases its threads refer to, so it is destroyed first. When an ASSERT
  // returns early, the remaining futures wait for their threads while the cases still exist.
  std::vector<std::future<Result<std::string>>> probes;
  for (const auto& c : cases) {
    probes.push_back(std::async(std::launch::async, [&c] { return run_tool_version(c.tool, c.program); }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto line = probes[i].get();
    ASSERT_TRUE(line) << cases[i].tool << ": " << line.error();
    // The first part must open the line; the others may stand anywhere in it, as "TeX Live 2022"
    // does after "pdfTeX ".
    EXPECT_TRUE(line->starts_with(cases[i].parts[0])) << *line;
    for (const auto& part : cases[i].parts) EXPECT_NE(line->find(part), std::string::npos) << *line;
    EXPECT_TRUE(matches_tool_version(cases[i].tool, *line)) << *line;
  }
}

TEST(VersionProbe, EveryOutcomeOfAProgram) {
  ScopedHome home;
  // Output written in one go by `cat`, which ends right after it. A poll may still land between the two and
  // rightly stop the program for too much output; such runs are repeated until the probe saw the end.
  const auto late = home.file("late.txt", std::string(70'000, '\n') + "late\n");
  // At 100,006 bytes it is larger than the part that is read back, but its first line lies at the
  // very start, so a run that has ended still answers "first". In the other file 70,000 line
  // breaks fill the first 65,536 bytes and "late" is not reached.
  const auto large = home.file("large.txt", "first\n" + std::string(100'000, 'x'));
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
    // Set where the answer depends on whether a poll lands before or after the program's end; only
    // these cases are repeated.
    bool big_at_end = false;
  } cases[] = {
      {"blank lines first", R"(printf '\n\n  \n  v1.2 build  \nlater\n')", "ok: v1.2 build"},
      {"crlf line ends", R"(printf ' \r\nv2\r\n')", "ok: v2"},
      {"invalid bytes", R"(printf 'caf\377\n')", "ok: caf\xEF\xBF\xBD"},
      {"only blanks", R"(printf '\n \t \n\n')", "produced no output"},
      {"nothing at all", "exit 0", "produced no output"},
      {"text only past the first 64 KiB", "exec /bin/cat '" + late.string() + "'", "produced no output", true},
      {"much output, already ended", "exec /bin/cat '" + large.string() + "'", "ok: first", true},
      {"too much while running", "/bin/cat '" + late.string() + "' >&2; /bin/sleep 5", "produced too much output"},
      {"exit code", "echo v; echo one >&2; echo two >&2; exit 3", "exited with Some(3): two"},
      {"error text ending in an empty line", R"(printf 'one\n\n' >&2; exit 1)", "exited with Some(1): "},
      {"killed by a signal", "echo dying >&2; kill -9 $$", "exited with None: dying"},
  };
  for (const auto& c : cases) {
    // The case name becomes the file name, so most paths hold spaces, as in "bin/blank lines
    // first". The probe must pass such a path whole.
    const auto program = home.script(std::string("bin/") + c.name, c.body);
    std::string answer = answer_of(run_tool_version("pandoc", program.string()));
    // Up to 20 further runs, and only for this one answer. Any other wrong answer goes straight to
    // the comparison.
    for (int again = 0; c.big_at_end && answer == "produced too much output" && again < 20; ++again) {
      answer = answer_of(run_tool_version("pandoc", program.string()));
    }
    EXPECT_EQ(answer, c.answer) << c.name;
  }
  // A program that cannot be started is answered with the system's own error text instead of an
  // exit status.
  EXPECT_EQ(answer_of(run_tool_version("pandoc", (home.path() / "missing").string())),
            "No such file or directory (os error 2)");
}

TEST(VersionProbe, AHangIsStoppedAtTheLimitWithItsWholeProcessGroup) {
  ScopedHome home;
  // Stays in force to the end of the test, so the second script below must also answer within 250
  // ms.
  LimitsGuard limits({std::chrono::milliseconds(250), std::chrono::milliseconds(250)});
  const auto pidfile = home.path() / "helper.pid";
  // The shell leaves one sleep in the background, records its id and waits on another. Killing the
  // shell alone would leave both running for a minute.
  const auto hang = home.script("bin/hang", "sleep 60 & echo $! > '" + pidfile.string() + "'; sleep 60");
  const auto started = Clock::now();
  EXPECT_EQ(answer_of(run_tool_version("libreoffice", hang.string())), "timed out");
  const auto took = Clock::now() - started;
  // The lower bound shows that the limit was really waited for; the upper one shows that the probe
  // did not wait for the 60 second sleeps.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  const pid_t helper = std::atoi(read(pidfile).c_str());
  // A missing or empty file gives 0, and signalling process 0 addresses the test's own process
  // group, so the check below would say nothing about the helper.
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(soon_gone(helper)) << "the program's helper survived the probe";

  // A program that answers and leaves a helper behind loses it too.
  const auto leaves = home.script("bin/leaves", "sleep 60 & echo $! > '" + pidfile.string() + "'; echo v1");
  // The helper still holds the output files open here, yet the answer comes when the program
  // itself ends. The script has overwritten the pid file, so it is read again afterwards.
  EXPECT_EQ(answer_of(run_tool_version("pandoc", leaves.string())), "ok: v1");
  EXPECT_TRUE(soon_gone(std::atoi(read(pidfile).c_str())));
}

TEST(VersionProbe, RealLibreOfficeLeavesNoProcessWhenStoppedEarly) {
  // Every process of this probe inherits the mark, so survivors can be found among all others.
  const std::string mark = "MPH_PROBE_MARK=" + new_uuid_v4();
  ::putenv(const_cast<char*>(strdup(mark.c_str())));
  {
    // The limit is meant to cut the start short, but a quick start may still finish within 120 ms,
    // so both a failure and a LibreOffice line are accepted.
    LimitsGuard limits({std::chrono::milliseconds(120), std::chrono::milliseconds(120)});
    auto answer = run_tool_version("libreoffice", "/usr/lib/libreoffice/program/soffice");
    EXPECT_TRUE(!answer || answer->starts_with("LibreOffice")) << answer.error();
  }
  // The test does not find itself: environ shows the environment a process was started with, and
  // the mark was added later. The fresh identifier keeps processes of other runs out.
  auto survivors = processes_with(mark);
  for (int i = 0; i < 100 && !survivors.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    survivors = processes_with(mark);
  }
  EXPECT_TRUE(survivors.empty());
  ::unsetenv("MPH_PROBE_MARK");
}

TEST(VersionProbe, ArgumentsAndEnvironmentFollowTheTool) {
  ScopedHome home;
  // "$*" joins the arguments with spaces, so the answer shows the exact options and their order.
  const auto echo = home.script("bin/echo-args", R"(echo "args: $*")");
  EXPECT_EQ(answer_of(run_tool_version("ffmpeg", echo.string())), "ok: args: -version");
  EXPECT_EQ(answer_of(run_tool_version("libreoffice", echo.string())), "ok: args: --headless --version");
  EXPECT_EQ(answer_of(run_tool_version("tex", echo.string())), "ok: args: --version");
  // A tool name that the matcher does not know still gets the plain "--version".
  EXPECT_EQ(answer_of(run_tool_version("sips", echo.string())), "ok: args: --version");

  // A managed ImageMagick starts with its own environment; any other program with the inherited one.
  const auto magick = home.script(".morphelio/magick/bin/magick", R"(echo "home=$MAGICK_HOME")");
  home.folder(".morphelio/magick/lib/ImageMagick-7.1.1/modules-Q16/coders");
  // The managed program sits in bin, and MAGICK_HOME names the folder above it.
  EXPECT_EQ(answer_of(run_tool_version("magick", magick.string())), "ok: home=" + (home.tools() / "magick").string());
  // The same file probed as another tool sees no MAGICK_HOME, so the path alone does not select
  // that environment. This needs the variable to be unset in the test's own environment.
  EXPECT_EQ(answer_of(run_tool_version("pandoc", magick.string())), "ok: home=");
}

TEST(VersionProbe, LibreOfficeBundleCheckRunsOnlyForSignedQuarantinedBundles) {
  ScopedHome home;
  ToolState state;
  const auto bundle = home.folder("Applications/LibreOffice.app");
  const auto soffice = home.script("Applications/LibreOffice.app/program/soffice", "echo 'LibreOffice 24.8.1'");
  const auto verifier_log = home.path() / "verifier.log";
  // Each call rewrites the same script with a new ending, so only the latest body is in force. The
  // log is appended to across the blocks and proves whether the verifier ran at all.
  auto verifier = [&](const std::string& body) {
    return home.script("bin/verifier", "echo \"$@\" >> '" + verifier_log.string() + "'; " + body).string();
  };
  // The second limit is the verifier's; at 200 ms it can run out long before the program's own
  // 2000 ms.
  LimitsGuard limits({std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});
  const std::string note(kLibreOfficeNote);

  // Unsigned: no check, whatever the mark says.
  {
    // This verifier would refuse the bundle, so an "ok" answer shows that it was not asked.
    TrustGuard trust({[](const fs::path&) { return true; }, verifier("exit 1")});
    EXPECT_EQ(answer_of(run_tool_version("libreoffice", soffice.string())), "ok: LibreOffice 24.8.1");
  }
  // This file is what makes the bundle count as signed from here on.
  home.file("Applications/LibreOffice.app/Contents/_CodeSignature/CodeResources", "signed");
  // Signed but without the mark: no check.
  {
    TrustGuard trust({[](const fs::path&) { return false; }, verifier("exit 1")});
    EXPECT_EQ(answer_of(run_tool_version("libreoffice", soffice.string())), "ok: LibreOffice 24.8.1");
  }
  EXPECT_FALSE(fs::exists(verifier_log));

  // Signed and marked: the verifier decides. Only the program may carry the mark.
  {
    // The mark is on the program and not on the bundle folder, so looking at the folder alone
    // would miss it.
    TrustGuard trust({[&](const fs::path& path) { return path == soffice; }, verifier("exit 0")});
    EXPECT_EQ(answer_of(run_tool_version("libreoffice", soffice.string())), "ok: LibreOffice 24.8.1");
    // Exactly one line: the verifier ran once so far, and was given the bundle rather than the
    // program inside it.
    EXPECT_EQ(read(verifier_log), "--verify --deep --strict " + bundle.string() + "\n");
  }
  {
    TrustGuard trust({[](const fs::path&) { return true; }, verifier("exit 1")});
    EXPECT_EQ(answer_of(run_tool_version("libreoffice", soffice.string())), note);
    // The plain probe receives no state, so the note can only appear through the call below.
    EXPECT_TRUE(state.notes.empty());
    EXPECT_EQ(answer_of(detected_tool_version(state, "libreoffice", soffice.string())), note);
    EXPECT_EQ(state.notes, (std::map<std::string, std::string>{{"libreoffice", note}}));
    // Other tools are never checked.
    EXPECT_EQ(answer_of(run_tool_version("pandoc", soffice.string())), "ok: LibreOffice 24.8.1");
  }
  {
    // A verifier that does not finish counts as a refusal: it is stopped at 200 ms instead of
    // sleeping for 30 seconds.
    TrustGuard trust({[](const fs::path&) { return true; }, verifier("sleep 30")});
    const auto started = Clock::now();
    EXPECT_EQ(answer_of(run_tool_version("libreoffice", soffice.string())), note);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));
  }
  // Counts bytes, not characters: the text has 102 characters, and its curly apostrophe takes
  // three bytes in UTF-8.
  EXPECT_EQ(note.size(), 104u);
}

// The refused lines are near misses. "the ffmpeg version" has the words in the wrong place, and
// "pandoc.exe 3" and "LibreOfficeDev 7.4" lack the space after the name. The tool identifier
// itself is compared exactly, so "FFMPEG" matches nothing.
TEST(VersionProbe, VersionLinesBelongToTheirTools) {
  struct Case {
    const char* tool;
    const char* line;
    bool matches;
  } cases[] = {
      {"ffmpeg", "ffmpeg version 5.1.9-0+deb12u1 Copyright", true},
      {"ffmpeg", "FFmpeg Version n7.1", true},
      {"ffmpeg", "the ffmpeg version", false},
      {"magick", "Version: ImageMagick 6.9.11-60 Q16", true},
      {"magick", "built with IMAGEMAGICK inside", true},
      {"magick", "GraphicsMagick 1.3", false},
      {"pandoc", "pandoc 2.17.1.1", true},
      {"pandoc", "Pandoc 3.1", true},
      {"pandoc", "pandoc.exe 3", false},
      {"libreoffice", "LibreOffice 7.4.7.2 40(Build:2)", true},
      {"libreoffice", "LibreOfficeDev 7.4", false},
      {"tex", "pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)", true},
      {"tex", "this is PDFLATEX", true},
      {"tex", "XeTeX 3.14", false},
      {"sips", "sips-1", false},
      {"FFMPEG", "ffmpeg version 5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_tool_version(c.tool, c.line), c.matches) << c.tool << ": " << c.line;
}

}  // namespace
}  // namespace mph::tools
