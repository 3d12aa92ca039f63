/*
 * Exercises the editors' tool runner with real processes: shells, sleeps, FFmpeg, and scripts that
 * stand in for it. Two kinds of evidence are used throughout. A mark in the environment finds
 * processes that outlived a run, and a script that logs its arguments shows how often a program
 * was started and with what. The limit is shared by the whole process, so tests change it through
 * a guard that puts it back. The tests read /proc and therefore need Linux.
 */
#include "core/previews/editor_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/uuid.h"
#include "core/tools/tool_state.h"
#include "tests/fakes/eventually.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_home.h"
#include "tests/fakes/shell_output.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;
using testing_support::run_shell;
using testing_support::shell_quoted;

// Processes started from here carry a mark in their environment, so that whatever a run left behind can
// be found afterwards without knowing its ids.
class RunMark {
 public:
  // A child copies the environment when it starts, so the mark must exist before the run it is
  // meant to follow. A fresh UUID keeps processes of other tests out of the count.
  RunMark() : value_(new_uuid_v4()) { ::setenv("MPH_EDITOR_TOOL_MARK", value_.c_str(), 1); }
  ~RunMark() { ::unsetenv("MPH_EDITOR_TOOL_MARK"); }
  // Counts the processes other than this one whose starting environment holds the mark. A process
  // that ends between the listing and the reading gives empty text and is not counted.
  std::size_t living() const {
    const std::string needle = "MPH_EDITOR_TOOL_MARK=" + value_;
    std::size_t found = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      // Only all-digit names under /proc are processes. This process set the mark itself, so it is
      // left out.
      if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
      // The entries are separated by NUL bytes; reading the file whole into a string keeps them,
      // and the search runs past them.
      std::ifstream file(entry.path() / "environ", std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      std::ifstream stat(entry.path() / "stat");
      std::string stat_line;
      std::getline(stat, stat_line);
      // The line reads like "123 (sleep) S 1 ...", so the state letter follows the closing
      // parenthesis. A zombie is already dead and merely waits to be reaped, so it does not count
      // as living.
      const auto state = stat_line.find(") ");
      const bool zombie = state != std::string::npos && stat_line.compare(state + 2, 1, "Z") == 0;
      if (!zombie && text.str().find(needle) != std::string::npos) ++found;
    }
    return found;
  }

 private:
  std::string value_;
};

// Restores the built-in limit even when a failed ASSERT leaves the test early. It affects the
// editor_command overload without a limit argument, and whatever calls that one.
struct LimitOverride {
  explicit LimitOverride(std::chrono::milliseconds limit) { set_tool_limit_for_tests(limit); }
  ~LimitOverride() { set_tool_limit_for_tests(std::nullopt); }
};

// A final newline adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives three
// entries, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The shell prints its own id and then its group's id, which are equal only for a group leader.
TEST(EditorCommand, LeadsItsOwnGroupWithInputOnTheNullDevice) {
  // Field 5 of /proc/self/stat is the process group; cat ends at once only when its input is empty.
  auto run = editor_command("/bin/sh", {"-c", "echo $$; cut -d' ' -f5 /proc/$$/stat; cat; echo end"});
  ASSERT_TRUE(run) << run.error();
  const auto lines = lines_of(run->out());
  // Three lines mean that cat added nothing; had its input stayed open, the run would have ended
  // at the limit instead.
  ASSERT_EQ(lines.size(), 3u) << run->out();
  EXPECT_EQ(lines[0], lines[1]) << "the tool leads its own process group";
  // The group must also differ from the tests' own, or killing it at the limit would take the test
  // program down.
  EXPECT_NE(lines[1], std::to_string(::getpgrp()));
  EXPECT_EQ(lines[2], "end");
  EXPECT_TRUE(run->status.success());
}

// One sleep runs in the background and one in the foreground, so killing the shell alone would
// leave processes behind. At 60 seconds they far outlast the 10 seconds allowed below, so they
// cannot pass the check by ending on their own.
TEST(EditorCommand, AtTheLimitTheWholeGroupIsKilled) {
  RunMark mark;
  LimitOverride limit(std::chrono::milliseconds(300));
  auto run = editor_command("sh", {"-c", "sleep 60 & sleep 60"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kTooLong);
  // The kill is sent to the group before the call returns; an orphaned child dies a moment later.
  EXPECT_TRUE(mph::testing::eventually([&] { return mark.living() == 0; }, std::chrono::seconds(10)))
      << "neither the shell nor its background child may survive";
}

// Sets no override on purpose and so takes twenty real seconds.
TEST(EditorCommand, TheRealLimitIsTwentySeconds) {
  RunMark mark;
  // Taken before the call works out its deadline, so the measured time cannot come out below the
  // limit.
  const auto started = std::chrono::steady_clock::now();
  auto run = editor_command("sleep", {"60"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kTooLong);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(mph::testing::eventually([&] { return mark.living() == 0; }, std::chrono::seconds(10)));
}

// A non-zero exit is still a successful call; only the status tells. The bytes 0xFF (octal 377)
// and 0xFE (octal 376) never occur in UTF-8, so each comes back as U+FFFD, which is EF BF BD in
// bytes.
TEST(EditorCommand, ExitStatusAndBytesComeBackUnjudged) {
  const struct {
    std::string script;
    std::optional<int> code;
    std::string out;
    std::string err;
  } cases[] = {
      {"echo complaint >&2; exit 1", 1, "", "complaint\n"},
      {"printf '\\377ok'", 0, "\xEF\xBF\xBDok", ""},
      {"printf 'a \"b\" c'; printf '\\376' >&2", 0, "a \"b\" c", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto run = editor_command("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(run) << c.script << ": " << run.error();
    EXPECT_EQ(run->status.code, c.code) << c.script;
    EXPECT_EQ(run->out(), c.out) << c.script;
    EXPECT_EQ(run->err(), c.err) << c.script;
  }
}

// A program that cannot be started is a failed result carrying the system's error text, unlike one
// that ran and exited with an error.
TEST(EditorCommand, ProgramsByNameAndMissingOnes) {
  auto ffmpeg = editor_command("ffmpeg", {"-hide_banner", "-version"});
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  EXPECT_TRUE(ffmpeg->out().starts_with("ffmpeg version")) << ffmpeg->out();

  auto missing = editor_command("/nonexistent/ffmpeg", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(std::strerror(ENOENT)), std::string::npos) << missing.error();
}

TEST(FfmpegEditorCommand, ArgumentsPassUnchangedWithoutWebmInput) {
  testing::ScopedHome home;
  const fs::path record = home.path() / "argv";
  const fs::path fake =
      home.script("ffmpeg", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " + shell_quoted(record.string()) + "; done");
  const std::vector<std::string> args = {
      "-nostdin", "-i",     (home.path() / "in put's.mp4").string(), "-vf", "scale=max(2\\,iw):-2", "$HOME",
      "-y",       "out.png"};
  auto run = ffmpeg_editor_command(fake.string(), args);
  ASSERT_TRUE(run) << run.error();
  std::ifstream file(record);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(lines_of(text.str()), args);
}

// The wrapper logs each start as one line, which makes the last line the run itself, whatever was
// started before it.
TEST(FfmpegEditorCommand, RealFfmpegDecodesVp9AlphaWithLibvpx) {
  testing::ScopedHome home;
  const fs::path webm = home.path() / "alpha.webm";
  // The source needs a real alpha plane, hence yuva420p; libvpx cannot encode transparency with
  // alternate reference frames on, so they are turned off.
  ASSERT_TRUE(run_shell("ffmpeg -v error -f lavfi -i 'color=c=red@0.5:s=32x32:d=0.2,format=yuva420p' "
                        "-c:v libvpx-vp9 -auto-alt-ref 0 -y " +
                        shell_quoted(webm.string()))
                  .second);
  const fs::path record = home.path() / "argv";
  // FFmpeg itself, recording the arguments of every start: the probe and then the run.
  const fs::path wrapper =
      home.script("ffmpeg", "printf '%s\\n' \"$*\" >> " + shell_quoted(record.string()) + "; exec ffmpeg \"$@\"");
  auto run = ffmpeg_editor_command(
      wrapper.string(), {"-nostdin", "-v", "error", "-i", webm.string(), "-frames:v", "1", "-f", "null", "-"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->status.success()) << run->err();
  std::ifstream file(record);
  std::stringstream text;
  text << file.rdbuf();
  const auto starts = lines_of(text.str());
  ASSERT_FALSE(starts.empty());
  const std::string& last = starts.back();
  // FFmpeg applies an option to the next file named, so the decoder must stand directly before
  // this "-i" to be used for reading.
  EXPECT_NE(last.find("libvpx-vp9 -i " + webm.string()), std::string::npos) << last;
}

// FFmpeg's text as the program writes it for "-i", without the closing complaint that no output was named
// and with the addresses in its "[name @ 0x...]" prefixes left out, which differ from run to run.
std::string comparable(std::string text) {
  // This line appears only when the program itself ran, since a description read in process never
  // reaches the missing output.
  const std::string closing = "At least one output file must be specified\n";
  if (const auto at = text.find(closing); at != std::string::npos) text.erase(at, closing.size());
  // Each address is cut up to its bracket, so "[mp3 @ 0x55d0]" becomes "[mp3]". The search goes on
  // from the cut; without a closing bracket the rest of the text is dropped.
  for (auto at = text.find(" @ 0x"); at != std::string::npos; at = text.find(" @ 0x", at)) {
    const auto end = text.find(']', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return text;
}

TEST(FfmpegSourceDescription, IsTheProgramsTextWithoutStartingIt) {
  testing::ScopedHome home;
  const fs::path record = home.path() / "starts";
  const fs::path wrapper =
      home.script("ffmpeg", "printf '%s\\n' \"$*\" >> " + shell_quoted(record.string()) + "; exec ffmpeg \"$@\"");
  // Reads the log afresh on each call. Before the first start there is no log file, which reads as
  // no lines.
  const auto starts = [&] {
    std::ifstream file(record);
    std::stringstream text;
    text << file.rdbuf();
    return lines_of(text.str());
  };
  struct Case {
    std::string name;
    std::string make;   // ffmpeg arguments before the output
    std::string input;  // what stands before the file for the program
  };
  // The samples cover sound, tags, a still picture, two streams in one file and rotation. The
  // transport stream is compared with a run that has its format forced, the one option that may
  // precede the input when it is read in process.
  const std::vector<Case> cases = {
      {"tone.wav", "-f lavfi -i sine=frequency=440:duration=1 -ac 2", ""},
      {"tagged.mp3", "-f lavfi -i sine=duration=1 -metadata title=Song -metadata artist=Someone", ""},
      {"picture.png", "-f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt rgba", ""},
      {"clip.mp4", "-f lavfi -i testsrc2=size=64x48:duration=0.5 -f lavfi -i sine=duration=0.5 -c:v libx264 -c:a aac",
       ""},
      {"rotated.mov", "-f lavfi -i testsrc2=size=64x48:duration=0.3 -c:v mpeg4 -metadata:s:v rotate=90", ""},
      {"stream.ts", "-f lavfi -i testsrc2=size=64x48:duration=0.3 -c:v mpeg2video", "-f mpegts"},
  };
  for (const auto& c : cases) {
    const fs::path file = home.path() / c.name;
    ASSERT_TRUE(run_shell("ffmpeg -v error " + c.make + " -y " + shell_quoted(file.string())).second) << c.name;
    // Runs the real program rather than the wrapper, so it leaves no line in the log. FFmpeg
    // describes its input on standard error and exits with an error for want of an output, so only
    // the text is used.
    const auto direct =
        run_shell("ffmpeg -nostdin -hide_banner " + c.input + " -i " + shell_quoted(file.string()) + " 2>&1");
    auto described = ffmpeg_source_description(wrapper.string(), file.string());
    ASSERT_TRUE(described) << c.name << ": " << described.error();
    // Guards the comparison below, which two texts without any stream could also pass.
    EXPECT_NE(described->find("Stream #0:0"), std::string::npos) << c.name << ": " << *described;
    EXPECT_EQ(comparable(*described), comparable(direct.first)) << c.name;
  }
  EXPECT_EQ(starts(), std::vector<std::string>{}) << "every description was read in this process";

  // A file the libraries cannot open is the program's to describe, in its own words.
  const fs::path broken = home.path() / "broken.wav";
  std::ofstream(broken) << "not a sound at all";
  // The call succeeds although FFmpeg fails: the exit status is not looked at, and the error text
  // is the description.
  auto refused = ffmpeg_source_description(wrapper.string(), broken.string());
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_NE(refused->find("Invalid data found when processing input"), std::string::npos) << *refused;
  EXPECT_EQ(starts().size(), 1u);

  // A VP9 stream with transparency is described by the program, with the decoder that keeps it chosen.
  const fs::path webm = home.path() / "alpha.webm";
  // Choosing a decoder changes the arguments, and changed arguments rule out reading in process.
  ASSERT_TRUE(run_shell("ffmpeg -v error -f lavfi -i 'color=c=red@0.5:s=32x32:d=0.2,format=yuva420p' "
                        "-c:v libvpx-vp9 -auto-alt-ref 0 -y " +
                        shell_quoted(webm.string()))
                  .second);
  auto alpha = ffmpeg_source_description(wrapper.string(), webm.string());
  ASSERT_TRUE(alpha) << alpha.error();
  EXPECT_NE(alpha->find("alpha_mode      : 1"), std::string::npos) << *alpha;
  // Just one start more than before: the description itself. Finding out that the stream has
  // transparency did not start the wrapper.
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_NE(starts().back().find("libvpx-vp9 -i " + webm.string()), std::string::npos) << starts().back();
}

// Covers the three states of a lookup in turn: a filled memo, a failed detection and a successful
// one.
TEST(EditorTool, TheMemoIsAskedFirstAndOnlyFindsFillIt) {
  testing::ScopedHome home;
  home.folder("empty-bin");
  // With the search path narrowed to an empty folder, an FFmpeg installed on the machine's usual
  // path is not picked up.
  testing::ScopedPath path((home.path() / "empty-bin").string());
  testing::FakeDesktop desktop;
  desktop.manage(typeid(tools::ToolState), std::make_shared<tools::ToolState>());

  // No such file exists, so getting this path back shows that the memo is not checked against the
  // disk.
  ToolMemo remembered = std::string("/deleted/since/ffmpeg");
  auto kept = editor_tool(desktop, remembered, "ffmpeg");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "/deleted/since/ffmpeg") << "no detection once the memo holds a path";

  for (const auto& [tool, sentence] :
       std::vector<std::pair<std::string, std::string>>{{"ffmpeg", "FFmpeg is needed to inspect this file"},
                                                        {"magick", "ImageMagick is needed to inspect this image"}}) {
    ToolMemo memo;
    auto missing = editor_tool(desktop, memo, tool);
    ASSERT_FALSE(missing) << tool;
    EXPECT_EQ(missing.error(), sentence);
    EXPECT_FALSE(memo) << "a failed lookup leaves the memo empty";
  }

  // The same desktop has just failed to find this tool, so success here also shows that an earlier
  // miss is not remembered.
  const fs::path fake = home.script("empty-bin/ffmpeg", "echo 'ffmpeg version 9.0'");
  ToolMemo memo;
  auto found = editor_tool(desktop, memo, "ffmpeg");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(memo, *found);
  EXPECT_EQ(fs::path(*found).filename(), "ffmpeg");
}

}  // namespace
}  // namespace mph::previews
