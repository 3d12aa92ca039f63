// The runner and the conversion commands driven through the dispatcher, with the real Debian tools.
#include "core/convert/tool_runner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/base/paths.h"
#include "core/base/tool_output.h"
#include "core/base/uuid.h"
#include "core/convert/temp_files.h"
#include "core/shell/dispatcher.h"
#include "core/shell/startup.h"
#include "core/tools/tool_choice.h"
#include "tests/fakes/eventually.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_home.h"

namespace mph::convert {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Covers how raw reads become log lines: text is trimmed, blank lines are dropped, and a carriage
// return ends a line, so each FFmpeg progress update arrives separately. Ending the splitter hands
// over a last line that had no line end.
TEST(LineSplitter, LinesEndAtLineFeedsAndCarriageReturns) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // In the first case "\r\n" gives no empty line between the two words. In the last, the byte FF
  // is not valid UTF-8 and comes out as the three bytes of the replacement character.
  const std::vector<Case> cases = {
      {{"one\r\ntwo\n"}, {"one", "two"}},
      {{"frame=  1\rframe=  2\rframe=  3\r"}, {"frame=  1", "frame=  2", "frame=  3"}},
      {{"\n\n   \n\t\r\n"}, {}},
      {{"  padded  \nlast without end"}, {"padded", "last without end"}},
      {{"spl", "it li", "ne\n"}, {"split line"}},
      {{"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},  // a character cut between two reads stays whole
      {{"bad \xFF byte\n"}, {"bad \xEF\xBF\xBD byte"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    LineSplitter splitter([&](const std::string& line) { seen.push_back(line); });
    // Chunks are fed one at a time, as reads from a pipe would deliver them, so a line may span
    // several calls: "spl", "it li" and "ne\n" make one line.
    for (const auto& chunk : c.chunks) splitter.feed(chunk);
    splitter.end();
    EXPECT_EQ(seen, c.lines) << c.chunks.front();
  }
}

TEST(RepeatedLineFilter, SaysAPartsWarningOnceAndCountsItsRepeats) {
  // The two warnings differ only in the second address. They must count as the same line, because
  // FFmpeg prints a new address for each instance of a part.
  const std::string scaler = "[swscaler @ 0x56244f468440] [swscaler @ 0x56244f476d00] deprecated pixel format used";
  const std::string again = "[swscaler @ 0x56244f468440] [swscaler @ 0x56244f488600] deprecated pixel format used";
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> logged;
  };
  // In the second case the first warning passes with its addresses, the two later ones are held
  // back, and ending the filter reports "2 more times" with the addresses removed. The count
  // excludes the one already shown.
  const std::vector<Case> cases = {
      // Lines of the run itself pass as they are, repeated or not.
      {{"frame=  1", "frame=  1", "Conversion failed!"}, {"frame=  1", "frame=  1", "Conversion failed!"}},
      {{scaler, "frame=  1", again, again, "[png @ 0x1] one"},
       {scaler, "frame=  1", "[png @ 0x1] one",
        "(the line \"[swscaler] [swscaler] deprecated pixel format used\" came 2 more times)"}},
      // Another text from the same part is news.
      {{"[mp3 @ 0xa] first", "[mp3 @ 0xb] second"}, {"[mp3 @ 0xa] first", "[mp3 @ 0xb] second"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> logged;
    RepeatedLineFilter filter([&](const std::string& line) { logged.push_back(line); });
    for (const auto& line : c.lines) filter.feed(line);
    filter.end();
    EXPECT_EQ(logged, c.logged) << c.lines.front();
  }
}

TEST(ToolLogEvent, NamesByTool) {
  EXPECT_EQ(tool_log_event("magick"), "magick-log");
  EXPECT_EQ(tool_log_event("libreoffice"), "libreoffice-log");
  EXPECT_EQ(tool_log_event("sips"), "sips-log");
  EXPECT_EQ(tool_log_event("iconutil"), "iconutil-log");
  // Tools without an event of their own share FFmpeg's, and so does a name the program does not
  // know.
  for (const char* tool : {"ffmpeg", "pandoc", "afconvert", "cp", "mv", "which", "other"}) {
    EXPECT_EQ(tool_log_event(tool), "ffmpeg-log") << tool;
  }
}

// A command's reply, unpacked for the tests: `value` holds the parsed JSON of a success, while
// `error` and `kind` are filled for a failure. `kind` stays empty on success, so comparing it with
// a failure kind also proves that the call failed.
struct Answer {
  bool ok = false;
  json value;
  std::string error;
  std::chrono::steady_clock::time_point at;
  std::optional<FailureKind> kind;
};

// Drives commands through the dispatcher as a page would. `tool` builds a request, `invoke` waits
// for its answer and `invoke_async` gives back the future, for tests that act while the tool still
// runs. One desktop serves the whole suite, while each test gets a folder and a home of its own.
class ToolRunner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new testing::FakeDesktop();
    shell::run(*desktop_, {"/app/Morphelio"});
  }

  void SetUp() override {
    // In the private temporary folder, where the tools may write.
    folder_ = paths::private_temp_dir().value() / ("mph-runner-" + new_uuid_v4());
    fs::create_directories(folder_);
    // The dispatcher's commands check destinations against this scope, so the test's folder has to
    // be allowed before a conversion may be committed into it.
    desktop_->fs_scope().allow_directory(folder_);
    // The shared desktop keeps the events of earlier tests, so the count at the start marks where
    // this test's own begin.
    seen_events_ = desktop_->emitted_events().size();
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::future<Answer> invoke_async(const std::string& label, const std::string& name, json args) {
    // The callback must be copyable and a promise is not, so it is held through a shared pointer.
    // That also keeps it alive if the reply comes after the test has stopped waiting.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    desktop::Invocation invocation{label, name, std::move(args),
                                   desktop::Resolver([promise](Result<std::string> reply) {
                                     Answer answer{reply.ok(), {}, {}, std::chrono::steady_clock::now()};
                                     if (reply) {
                                       // A successful reply is JSON text, so a tool's output
                                       // arrives as a quoted string and is unpacked here.
                                       answer.value = json::parse(*reply);
                                     } else {
                                       answer.error = reply.error();
                                       answer.kind = reply.kind();
                                     }
                                     promise->set_value(answer);
                                   })};
    EXPECT_TRUE(shell::dispatch_command(*desktop_, invocation)) << name;
    return future;
  }

  static Answer invoke(const std::string& label, const std::string& name, json args, std::chrono::seconds limit = 60s) {
    auto future = invoke_async(label, name, std::move(args));
    // A tool that hangs fails its test instead of blocking the suite. Leaving the future behind is
    // fine, because one that comes from a promise does not wait when it is destroyed.
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return Answer{false, {}, "no answer"};
    }
    return future.get();
  }

  // A program given in `extra` runs as the one the user chose for the tool.
  static Answer tool(const std::string& name, std::vector<std::string> args, json extra = json::object(),
                     std::chrono::seconds limit = 60s) {
    json request = {{"tool", name}, {"args", args}, {"manualToolPath", ""}};
    // The extra fields replace the defaults of the same name, so a test can add a working folder
    // or another program without spelling out the request.
    request.update(extra);
    // A program named by path is refused unless the user chose it for that tool, so it is recorded
    // as chosen first. Tests of the refusal itself call `invoke` and skip this step.
    if (const auto manual = request["manualToolPath"].get<std::string>(); !manual.empty()) {
      EXPECT_TRUE(tools::remember_chosen_tool(name, manual));
    }
    return invoke("main", "call_local_tool", request, limit);
  }

  // Events sent since the test began, of one name.
  std::vector<testing::FakeDesktop::Emitted> events(const std::string& name) const {
    auto all = desktop_->emitted_events();
    std::vector<testing::FakeDesktop::Emitted> found;
    // Starts at the count taken in SetUp, which leaves out the events of earlier tests.
    for (std::size_t i = seen_events_; i < all.size(); ++i) {
      if (all[i].event == name) found.push_back(all[i]);
    }
    return found;
  }

  fs::path script(const std::string& body) {
    const fs::path path = folder_ / ("tool-" + new_uuid_v4() + ".sh");
    // The stream is a temporary that closes at the end of this statement. The script must be
    // closed before it runs, because Linux refuses to execute a file that is still open for
    // writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  static bool file_starts_with(const fs::path& path, std::string_view magic) {
    std::ifstream in(path, std::ios::binary);
    std::string head(magic.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the expected bytes sets the stream's failure state, so it counts as no
    // match even if what it holds agrees.
    return in && head == magic;
  }

  // Any live process whose command line mentions the marker.
  static bool process_mentions(const std::string& marker) {
    // Process folders in /proc are the ones named by digits alone. A process that ends during the
    // walk gives empty reads and so no match. In "cmdline" the arguments are separated by zero
    // bytes, so the marker must lie within a single argument.
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string line(std::istreambuf_iterator<char>(in), {});
      std::ifstream status(entry.path() / "stat");
      std::string stat_line;
      std::getline(status, stat_line);
      // The state letter follows the program's name in parentheses. A zombie has already ended and
      // merely waits to be collected, so it does not count as running.
      const bool zombie = stat_line.find(") Z ") != std::string::npos;
      if (!zombie && line.find(marker) != std::string::npos) return true;
    }
    return false;
  }

  static testing::FakeDesktop* desktop_;
  // A fresh home for each test keeps a program chosen in one test from being accepted in the next.
  testing::ScopedHome home_{"mph-runner-home"};  // the tools the user chose are kept in it
  fs::path folder_;
  std::size_t seen_events_ = 0;
};

testing::FakeDesktop* ToolRunner::desktop_ = nullptr;

TEST_F(ToolRunner, RefusesWhatThePagesMayNotRun) {
  // The same harmless request is refused from the settings window, so there the window decides and
  // not the arguments.
  const json plain = {{"tool", "ffmpeg"}, {"args", json::array()}, {"manualToolPath", ""}};
  EXPECT_EQ(invoke("settings", "call_local_tool", plain).error, "Run tools from the converter");
  EXPECT_EQ(invoke("main", "call_local_tool", {{"tool", "rm"}, {"args", {"-rf", "/"}}, {"manualToolPath", ""}}).error,
            "Unknown tool: rm");
  // Only the program the native side would run for the tool: none a page names of its own, not even one
  // the user chose for another tool.
  const fs::path marker = folder_ / "ran";
  const fs::path unchosen = script("touch '" + marker.string() + "'");
  // Chosen for Pandoc on purpose: the loop then offers the same script for FFmpeg, where that
  // choice must not count.
  ASSERT_TRUE(tools::remember_chosen_tool("pandoc", unchosen.string()));
  for (const std::string& manual :
       {std::string("relative/ffmpeg"), std::string("/nonexistent/ffmpeg"), std::string("/tmp"), std::string("/bin/sh"),
        std::string("/usr/bin/pandoc"), unchosen.string()}) {
    for (const std::string label : {"main", "quick"}) {
      // The arguments are written so that /bin/sh, if it were accepted as FFmpeg, would create the
      // marker file. The check after the loop therefore proves that nothing ran, beyond the error
      // text.
      const auto answer =
          invoke(label, "call_local_tool",
                 {{"tool", "ffmpeg"}, {"args", {"-c", "touch " + marker.string()}}, {"manualToolPath", manual}});
      EXPECT_EQ(answer.error, "Choose the program for ffmpeg in setup") << manual;
      EXPECT_EQ(answer.kind, FailureKind::InvalidArgument) << manual;
    }
  }
  EXPECT_FALSE(fs::exists(marker));
  // The system's own program by another spelling is the one detection finds.
  const auto own = tool("ffmpeg", {"-hide_banner", "-version"}, {{"manualToolPath", "/usr/bin/ffmpeg"}});
  // The counterpart to the refusals: a path is accepted without being chosen when it names the
  // program that would run anyway.
  EXPECT_TRUE(own.ok) << own.error;
}

// Every escape a page could write into the arguments: none runs, and nothing outside the reach is read,
// written, moved or replaced.
TEST_F(ToolRunner, ArgumentsReachOnlyWhatThePageMay) {
  // A missing file reads as empty text, so comparing with the expected content also shows that the
  // file exists.
  const auto read_text = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // This folder lies outside the private temporary folder and holds what the cases try to read,
  // move or overwrite.
  testing::ScopedHome outside{"mph-runner-outside", fs::temp_directory_path()};
  const fs::path secret = outside.file("secret.txt", "secret");
  const fs::path keys = outside.folder("keys");
  outside.file("keys/id", "key");
  const fs::path profile = outside.file(".profile", "original");
  auto temp = paths::private_temp_dir();
  ASSERT_TRUE(temp);
  const fs::path work = *temp / ("mph-runner-work-" + new_uuid_v4());
  fs::create_directories(work);
  const fs::path landing = work / "landing";
  const std::string outside_dir = outside.path().string();
  // The climbing path is computed from the work folder, since that is where the relative cases
  // start. It would lead elsewhere from any other folder.
  const std::string up = fs::relative(outside.path(), work).string();
  // With `in_work` set the request names the work folder as its working folder, which the relative
  // names need in order to resolve.
  struct Case {
    const char* what;
    std::string tool;
    std::vector<std::string> args;
    bool in_work = false;
  };
  // The cases vary where a file name can hide: as a plain argument, attached to an option, behind
  // a protocol prefix, inside a filter graph, or in a list that lies within reach but names a file
  // that does not.
  const std::vector<Case> cases = {
      {"a relative name climbing out", "cp", {up + "/secret.txt", "landing"}, true},
      {"a relative target climbing out", "cp", {"landing", up + "/.profile"}, true},
      {"a folder", "cp", {"-r", keys.string(), landing.string()}},
      {"moving a folder away", "mv", {keys.string(), landing.string()}},
      {"replacing a file", "cp", {(work / "landing").string(), profile.string()}},
      {"an option's value", "pandoc", {"--include-in-header=" + secret.string(), "-o", landing.string()}},
      {"a short option's attached value", "pandoc", {"-A" + secret.string(), "-o", landing.string()}},
      {"a short option's separate value", "pandoc", {"-A", secret.string(), "-o", landing.string()}},
      {"a file protocol", "ffmpeg", {"-i", "file:" + secret.string(), "-f", "null", "-"}},
      {"a part of a file", "ffmpeg", {"-i", "subfile:,,start,0,end,0,,:" + secret.string(), "-f", "null", "-"}},
      {"a data address", "ffmpeg", {"-i", "data:text/plain;base64,c2VjcmV0", "-y", landing.string()}},
      {"a movie source", "ffmpeg", {"-f", "lavfi", "-i", "amovie=" + secret.string(), "-y", landing.string()}},
      {"a concat list",
       "ffmpeg",
       {"-f", "concat", "-safe", "0", "-i", (work / "list.txt").string(), "-y", landing.string()}},
      {"a new output anywhere",
       "ffmpeg",
       {"-f", "lavfi", "-i", "anullsrc", "-t", "0.1", "-y", outside_dir + "/new.wav"}},
      {"a network address", "ffmpeg", {"-i", "http://127.0.0.1:9/a.wav", "-y", landing.string()}},
      {"a file address", "libreoffice", {"-env:UserInstallation=file://" + outside_dir + "/profile", "--headless"}},
      {"a filter graph's file",
       "ffmpeg",
       {"-f", "lavfi", "-i", "color", "-vf", "drawtext=textfile=" + secret.string(), "-y", landing.string()}},
      {"a picture coder's file", "magick", {"label:@" + secret.string(), landing.string() + ".png"}},
  };
  std::ofstream(work / "list.txt") << "file '" << secret.string() << "'\n";
  // Existing content lets the checks below tell an untouched target from an overwritten one, since
  // several cases ask FFmpeg to replace it without a question.
  std::ofstream(landing) << "landing";
  for (const auto& c : cases) {
    json extra = json::object();
    if (c.in_work) extra["workingDir"] = work.string();
    const auto answer = tool(c.tool, c.args, extra);
    EXPECT_FALSE(answer.ok) << c.what;
    // The kind is compared and not only the failure. A tool that started and then failed by itself
    // would answer with another kind, so this shows that the refusal came from the scope.
    EXPECT_EQ(answer.kind, FailureKind::OutsideScope) << c.what << ": " << answer.error;
  }
  // After the cases the files themselves are examined: the target and the profile keep their text,
  // the key folder was not moved, and no new output appeared.
  EXPECT_EQ(read_text(landing), "landing");
  EXPECT_EQ(read_text(profile), "original");
  EXPECT_TRUE(fs::exists(keys / "id"));
  EXPECT_FALSE(fs::exists(outside.path() / "new.wav"));
  EXPECT_FALSE(fs::exists(outside.path() / "profile"));
  // A working folder out of reach is refused as a whole.
  const auto far = tool("cp", {"secret.txt", (work / "copy").string()}, {{"workingDir", outside_dir}});
  EXPECT_EQ(far.kind, FailureKind::OutsideScope) << far.error;
  EXPECT_FALSE(fs::exists(work / "copy"));
  // Inside the reach the same tools still work, relative names included.
  const auto copied = tool("cp", {"landing", "copy"}, {{"workingDir", work.string()}});
  EXPECT_TRUE(copied.ok) << copied.error;
  // The relative names "landing" and "copy" both resolved inside the working folder, so the
  // refusals above do not come from relative names as such.
  EXPECT_EQ(read_text(work / "copy"), "landing");
  fs::remove_all(work);
}

// A handshake instead of a stopwatch: the tool writes its next line only once the test has heard the
// previous one as an event, so lines held back until the tool ends would stall it (and it says so).
TEST_F(ToolRunner, LinesArriveWhileTheToolRuns) {
  const fs::path ack = folder_ / "ack";
  // For each number the script prints a line and then looks for the file "ack" plus that number,
  // at most 300 times with 0.1 seconds between, about 30 seconds. If the file never comes it
  // prints "stalled at" and goes on, so a failure shows up in the lines and does not hang the
  // test.
  const fs::path fake = script(
      "for i in 1 2 3; do echo \"line $i\" >&2; n=0; "
      "while [ ! -e '" +
      ack.string() +
      "'$i ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done; "
      "[ -e '" +
      ack.string() + "'$i ] || echo \"stalled at $i\" >&2; done; printf out");
  ASSERT_TRUE(tools::remember_chosen_tool("ffmpeg", fake.string()));
  auto answer = invoke_async("main", "call_local_tool",
                             {{"tool", "ffmpeg"}, {"args", json::array()}, {"manualToolPath", fake.string()}});
  for (int i = 1; i <= 3; ++i) {
    // Forty seconds is longer than the script's own wait, so a stall is reported by the script
    // before this gives up.
    testing::eventually([&] { return events("ffmpeg-log").size() >= static_cast<std::size_t>(i); }, 40s);
    std::ofstream(ack.string() + std::to_string(i)) << "";
  }
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result.ok) << result.error;
  // Standard output is the answer and standard error the log, so "out" is here and not among the
  // three lines below.
  EXPECT_EQ(result.value, "out");
  std::vector<std::string> lines;
  for (const auto& line : events("ffmpeg-log")) lines.push_back(line.payload.get<std::string>());
  EXPECT_EQ(lines, (std::vector<std::string>{"line 1", "line 2", "line 3"}));
}

TEST_F(ToolRunner, ExitFailuresNameTheToolCodeAndDiagnostics) {
  auto noisy = tool("ffmpeg", {}, {{"manualToolPath", script("printf 'first\\r\\n\\nsecond' >&2; exit 4").string()}});
  // The failure carries the diagnostics as printed, with the carriage return and the empty line
  // still in them, unlike the trimmed lines that go to the log.
  EXPECT_EQ(noisy.error, "ffmpeg exited with code 4: first\r\n\nsecond");
  auto quiet = tool("pandoc", {}, {{"manualToolPath", script("exit 3").string()}});
  // A tool that printed nothing leaves the message ending after the colon and a space.
  EXPECT_EQ(quiet.error, "pandoc exited with code 3: ");
  for (const auto* answer : {&noisy, &quiet}) EXPECT_EQ(answer->kind, FailureKind::ToolFailed) << answer->error;
  // What a tool printed before it was ended is no reason.
  auto killed =
      tool("ffmpeg", {}, {{"manualToolPath", script("echo 'encoder : Lavc59.37.100 aac' >&2; kill -9 $$").string()}});
  // The script kills itself, so there is a signal and no exit code. The encoder line it printed
  // first must not appear in the message.
  EXPECT_EQ(killed.error, "ffmpeg was stopped by the system (signal 9: Killed)");
  EXPECT_EQ(killed.kind, FailureKind::ToolFailed);
}

TEST(ExitFailure, AToolTheSystemStoppedSaysWhy) {
  using conversion_jobs::Exit;
  using conversion_jobs::Stop;
  // Sizes are shown in decimal units: 8,600,000,000 bytes read as "8.6 GB".
  const conversion_jobs::Ceiling ceiling{8'600'000'000, std::chrono::hours(2)};
  struct Case {
    Exit exit;
    const char* sentence;
  };
  // The first four cases end with the same signal, so the recorded reason has to choose the
  // sentence. A ceiling of 90 seconds is not a whole number of minutes and stays in seconds. The
  // last case has no reason and falls back to the signal's name.
  const Case cases[] = {
      {{{}, SIGKILL, Stop::MemoryCeiling, ceiling},
       "pandoc was stopped by the system: it needed more than 8.6 GB of memory, the most one conversion may use on "
       "this computer"},
      {{{}, SIGKILL, Stop::TimeCeiling, ceiling},
       "pandoc was stopped by the system: it ran longer than 2 hours, the longest one conversion may run on this "
       "computer"},
      {{{}, SIGKILL, Stop::TimeCeiling, {0, std::chrono::seconds(90)}},
       "pandoc was stopped by the system: it ran longer than 90 seconds, the longest one conversion may run on this "
       "computer"},
      {{{}, SIGKILL, Stop::OutOfMemory, ceiling},
       "pandoc was stopped by the system because the computer ran out of memory"},
      {{{}, SIGSEGV, Stop::None, ceiling}, "pandoc was stopped by the system (signal 11: Segmentation fault)"},
  };
  for (const auto& c : cases) {
    // The diagnostics passed in appear in none of the expected sentences, because an ended tool's
    // output does not explain the stop.
    auto failure = convert::exit_failure("pandoc", c.exit, "[WARNING] noise\n");
    EXPECT_EQ(failure.message, c.sentence);
    EXPECT_EQ(failure.kind, FailureKind::ToolFailed) << c.sentence;
  }
}

TEST_F(ToolRunner, AProgramThatIsNotThereIsAMissingTool) {
  // Called directly, since the dispatcher would refuse an unknown tool before the runner saw it.
  // The name is resolved to itself and the start fails because no such program exists.
  const ToolRun run{"mph-no-such-program", {}, "", std::nullopt, std::nullopt, "main"};
  auto answer = run_local_tool(run, [](std::string_view, const std::string&) {});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(answer.kind(), FailureKind::ToolMissing);
  // A program that is there but may not run is the system's refusal, not a missing tool.
  const fs::path locked = folder_ / "locked";
  std::ofstream(locked) << "#!/bin/sh\n";
  // Readable but not executable: the system finds the file and refuses to run it, which is a
  // different error from a missing one.
  fs::permissions(locked, fs::perms::owner_read);
  // Recording the choice lets the path through admission, so the failure tested here comes from
  // the start of the process.
  ASSERT_TRUE(tools::remember_chosen_tool("ffmpeg", locked.string()));
  auto refused = run_local_tool(ToolRun{"ffmpeg", {}, locked.string(), std::nullopt, std::nullopt, "main"},
                                [](std::string_view, const std::string&) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
  EXPECT_EQ(refused.kind(), FailureKind::Io);
}

TEST_F(ToolRunner, FfmpegWavToMp3WithLiveLog) {
  const fs::path wav = folder_ / "tone.wav", mp3 = folder_ / "tone.mp3";
  // The source tone is made with FFmpeg as well, so the test needs no stored sample.
  ASSERT_TRUE(
      tool("ffmpeg", {"-hide_banner", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", wav.string()}).ok);
  auto running = invoke_async("main", "call_local_tool",
                              {{"tool", "ffmpeg"},
                               {"args", {"-hide_banner", "-y", "-re", "-i", wav.string(), mp3.string()}},
                               {"manualToolPath", ""}});
  // With -re the two seconds of audio take two seconds: the header lines are heard while it still runs.
  testing::eventually([&] { return !events("ffmpeg-log").empty(); }, 20s);
  EXPECT_FALSE(events("ffmpeg-log").empty());
  // Asking with no waiting time tells whether the answer is already there. A timeout means the
  // line above was heard while FFmpeg was still encoding.
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "the first line came only with the answer";
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  auto answer = running.get();
  ASSERT_TRUE(answer.ok) << answer.error;
  // An MP3 begins either with an ID3 tag or directly with a frame, whose first bytes are FF FB
  // here.
  EXPECT_TRUE(file_starts_with(mp3, "ID3") || file_starts_with(mp3, "\xFF\xFB"));
  auto lines = events("ffmpeg-log");
  ASSERT_FALSE(lines.empty());
  bool output_named = false;
  for (const auto& line : lines) {
    output_named = output_named || line.payload.get<std::string>().starts_with("Output #0, mp3");
    EXPECT_FALSE(line.payload.get<std::string>().empty());
  }
  EXPECT_TRUE(output_named);
}

TEST_F(ToolRunner, FfmpegLogsTheRunWithoutItsBannerOrRepeatedWarnings) {
  // Motion JPEG frames are in a full-range format the scaler warns about once per frame and thread.
  const fs::path clip = folder_ / "clip.avi", out = folder_ / "clip.mov";
  ASSERT_TRUE(tool("ffmpeg", {"-y", "-f", "lavfi", "-i", "testsrc=s=64x48:d=1:r=10", "-c:v", "mjpeg", "-pix_fmt",
                              "yuvj420p", clip.string()})
                  .ok);
  // Making the clip has already logged lines, so only those after this count belong to the run
  // under test.
  const std::size_t before = events("ffmpeg-log").size();
  auto answer = tool("ffmpeg", {"-y", "-i", clip.string(), "-vf", "scale=32:24", "-pix_fmt", "rgb24", out.string()});
  ASSERT_TRUE(answer.ok) << answer.error;
  std::size_t scaler_lines = 0;
  const auto logged = events("ffmpeg-log");
  ASSERT_GT(logged.size(), before);
  for (std::size_t i = before; i < logged.size(); ++i) {
    const auto line = logged[i].payload.get<std::string>();
    EXPECT_FALSE(line.starts_with("ffmpeg version") || line.starts_with("configuration:") || line.starts_with("lib"))
        << line;
    // The line that counts repeats begins with "(the line", so it is not counted here. One scaler
    // line therefore means the warning was shown once and its repeats were folded away.
    scaler_lines += line.starts_with("[swscaler") ? 1 : 0;
  }
  EXPECT_EQ(scaler_lines, 1u);
}

TEST_F(ToolRunner, ImageMagickThroughItsResolution) {
  const fs::path png = folder_ / "rose.png";
  // "rose:" is a picture built into ImageMagick, so no input file is needed, and "-verbose" makes
  // it print a line to its log.
  auto answer = tool("magick", {"rose:", "-verbose", png.string()});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(file_starts_with(png, "\x89PNG"));
  auto lines = events("magick-log");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().payload.get<std::string>().starts_with("rose:=>"));
  // The lines must arrive under ImageMagick's event alone, as a page listening for FFmpeg would
  // otherwise show them.
  EXPECT_TRUE(events("ffmpeg-log").empty());
}

TEST_F(ToolRunner, ImageMagickReadsTheChosenPdfPageAndLeavesNoRenderedPages) {
  const fs::path pdf = folder_ / "two pages.pdf", png = folder_ / "page.png";
  // Page 1 is 100 points wide, page 2 is 200: the width tells which one was read.
  const std::string make = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite '-sOutputFile=" + pdf.string() +
                           "' -c '<< /PageSize [100 50] >> setpagedevice showpage "
                           "<< /PageSize [200 50] >> setpagedevice showpage'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // At a density of 72 one point becomes one pixel, so the second page is 200 pixels wide. "[1]"
  // counts from zero and means page 2. The file name holds a space, which must survive the way
  // through Ghostscript.
  auto answer = tool("magick", {"-density", "72", pdf.string() + "[1]", png.string()});
  ASSERT_TRUE(answer.ok) << answer.error;
  // Writing to "info:" prints the formatted text on standard output, which is the command's
  // answer.
  auto size = tool("magick", {png.string(), "-format", "%w", "info:"});
  ASSERT_TRUE(size.ok) << size.error;
  EXPECT_EQ(size.value.get<std::string>(), "200");
  auto temp = paths::private_temp_dir();
  ASSERT_TRUE(temp);
  // The folder for rendered pages is made in the private temporary folder under this prefix, so a
  // leftover would be found here once the run has answered.
  for (const auto& entry : fs::directory_iterator(*temp)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("magick-pdf-")) << entry.path();
  }
}

TEST_F(ToolRunner, ImageMagickKeepsAHeicsTransparencyAndLeavesNoDecodedPicture) {
  const fs::path source = folder_ / "half clear.png", heic = folder_ / "half clear.heic", png = folder_ / "out.png";
  // A picture whose left half is fully transparent.
  auto made = tool(
      "magick", {"-size", "64x64", "xc:red", "(", "-size", "32x64", "xc:black", "-size", "32x64", "xc:white", "+append",
                 ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite", "PNG32:" + source.string()});
  ASSERT_TRUE(made.ok) << made.error;
  // Lossless encoding keeps the alpha values exact, so the check below can ask for precisely 0 and
  // 1. The quotes are needed because the names contain a space.
  const std::string encode = "heif-enc --lossless '" + source.string() + "' -o '" + heic.string() + "' >/dev/null";
  ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
  auto answer = tool("magick", {heic.string(), png.string()});
  ASSERT_TRUE(answer.ok) << answer.error;
  auto alpha = tool("magick", {png.string(), "-format", "%A %[fx:minima.a] %[fx:maxima.a]", "info:"});
  ASSERT_TRUE(alpha.ok) << alpha.error;
  const auto text = alpha.value.get<std::string>();
  // Releases of ImageMagick name an active alpha channel differently, so both words are accepted.
  EXPECT_TRUE(text.starts_with("True") || text.starts_with("Blend")) << text;
  // The smallest alpha is 0 and the largest 1, so the clear half and the solid half both survived.
  // A lost channel would leave no pixel at 0.
  EXPECT_TRUE(text.ends_with(" 0 1")) << text;
  auto temp = paths::private_temp_dir();
  ASSERT_TRUE(temp);
  for (const auto& entry : fs::directory_iterator(*temp)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("magick-heic-")) << entry.path();
  }
}

TEST_F(ToolRunner, PandocMakesAPdfWithPdflatex) {
  const fs::path md = folder_ / "note.md", pdf = folder_ / "note.pdf";
  // The formula makes the document need TeX's mathematics and not just plain text.
  std::ofstream(md) << "# Title\n\nSome *text* and $x^2$.\n";
  auto answer = tool("pandoc", {md.string(), "-o", pdf.string()});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(file_starts_with(pdf, "%PDF"));
}

TEST_F(ToolRunner, LibreOfficeDocxToPdf) {
  const fs::path md = folder_ / "letter.md", docx = folder_ / "letter.docx";
  std::ofstream(md) << "# Letter\n\nHello.\n";
  // Pandoc writes the DOCX first, so the test needs no stored document, and a failure here points
  // at Pandoc and not at LibreOffice.
  ASSERT_TRUE(tool("pandoc", {md.string(), "-o", docx.string()}).ok);
  // A profile in the test's folder keeps this start apart from any other LibreOffice on the
  // computer, and it lies where the tool may write.
  const std::string profile = "-env:UserInstallation=file://" + (folder_ / "profile").string();
  // A first start with a fresh profile can take most of a minute on a busy machine.
  auto answer =
      tool("libreoffice", {profile, "--headless", "--convert-to", "pdf", "--outdir", folder_.string(), docx.string()},
           {{"workingDir", folder_.string()}}, 110s);
  ASSERT_TRUE(answer.ok) << answer.error;
  // LibreOffice names the result itself: the source's name with the new extension, in the folder
  // given by "--outdir".
  EXPECT_TRUE(file_starts_with(folder_ / "letter.pdf", "%PDF"));
}

TEST_F(ToolRunner, CancelDuringARealTimeFfmpegLeavesNoProcess) {
  const std::string id = new_uuid_v4();
  // The marker becomes the output file's name, so it appears on FFmpeg's command line and can be
  // found in /proc. The id in it keeps other runs from matching.
  const std::string marker = "mph-cancel-" + id + ".wav";
  ASSERT_TRUE(invoke("main", "begin_conversion", {{"conversionId", id}}).ok);
  auto running = invoke_async(
      "main", "call_local_tool",
      {{"tool", "ffmpeg"},
       {"args", {"-hide_banner", "-y", "-re", "-f", "lavfi", "-i", "sine=duration=60", (folder_ / marker).string()}},
       {"manualToolPath", ""},
       {"conversionId", id}});
  // Cancelling before FFmpeg has started would not test the ending of a process, so the test waits
  // for its first line.
  testing::eventually([&] { return !events("ffmpeg-log").empty(); }, 20s);
  // This also shows that the search can find the process. Without it, finding nothing after the
  // cancel would prove little.
  ASSERT_TRUE(process_mentions(marker));
  EXPECT_TRUE(invoke("main", "cancel_conversion", {{"conversionId", id}}).ok);
  // The tool would run for a minute: an answer within the limit is the cancel's.
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  auto answer = running.get();
  // The answer names the cancel and not the signal that ended the tool.
  EXPECT_EQ(answer.error, kConversionCancelled);
  EXPECT_EQ(answer.kind, FailureKind::Cancelled);
  EXPECT_FALSE(process_mentions(marker));
  EXPECT_TRUE(invoke("main", "finish_conversion", {{"conversionId", id}}).ok);
}

TEST_F(ToolRunner, CommitOnlyFromTheTemporaryFolderIntoThePermittedScope) {
  auto staged = write_temp_file({'n', 'e', 'w'}, "bin");
  ASSERT_TRUE(staged);
  const fs::path outside = fs::temp_directory_path() / ("mph-outside-" + new_uuid_v4());
  fs::create_directory(outside);
  // The user's own file, outside the temporary folder.
  const fs::path mine = fs::temp_directory_path() / ("mph-mine-" + new_uuid_v4());
  fs::create_directory(mine);
  // The folder is permitted, so the refusal of this file as a source below rests on its lying
  // outside the temporary folder and not on the scope.
  desktop_->fs_scope().allow_directory(mine);
  const fs::path foreign_source = mine / "user-file.bin";
  std::ofstream(foreign_source) << "mine";

  const std::string refused = "Converted file or destination is outside the permitted scope";
  // Each of the two refused calls has one wrong side: first a source outside the temporary folder
  // with a permitted destination, then a proper source with a destination that is not permitted.
  EXPECT_EQ(invoke("main", "commit_conversion_output",
                   {{"source", foreign_source.string()}, {"destination", (folder_ / "out.bin").string()}})
                .error,
            refused);
  EXPECT_EQ(
      invoke("main", "commit_conversion_output", {{"source", *staged}, {"destination", (outside / "out.bin").string()}})
          .error,
      refused);
  EXPECT_FALSE(fs::exists(folder_ / "out.bin"));
  EXPECT_TRUE(fs::is_empty(outside));
  // A refused commit must leave the user's file where it was.
  EXPECT_TRUE(fs::exists(foreign_source));

  auto landed = invoke("main", "commit_conversion_output",
                       {{"source", *staged}, {"destination", (folder_ / "out.bin").string()}});
  ASSERT_TRUE(landed.ok) << landed.error;
  std::ifstream in(folder_ / "out.bin");
  // The staged file was already used in a refused call, so its content arriving here shows that
  // the refusal did not consume it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

  // Into the temporary folder needs no scope entry.
  auto folder = paths::private_temp_dir();
  const fs::path temp_destination = folder.value() / (std::string(kTempPrefix) + new_uuid_v4() + ".bin");
  // The same staged file is committed a second time, which works because the first commit left it
  // in place. That is also why the test removes it at the end.
  EXPECT_TRUE(
      invoke("main", "commit_conversion_output", {{"source", *staged}, {"destination", temp_destination.string()}}).ok);
  EXPECT_TRUE(fs::exists(temp_destination));

  fs::remove(temp_destination);
  fs::remove(*staged);
  fs::remove_all(outside);
  fs::remove_all(mine);
}

}  // namespace
}  // namespace mph::convert
