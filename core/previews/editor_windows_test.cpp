// The editor window commands and the preview relay as a page reaches them, with a scripted editor in place
// of the native one: it logs every document it is handed and answers as each case tells it to.
#include "core/previews/editor_windows.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "core/base/paths.h"
#include "core/base/uuid.h"
#include "core/shell/dispatcher.h"
#include "core/shell/startup.h"
#include "tests/fakes/dispatch.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"
#include "tests/fakes/shell_output.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::run_shell;
using testing_support::shell_quoted;

// What the scripted editor does when it is opened: answer at once, or stay open until the test closes it.
struct Script {
  // Guards `options`, `results` and `close`: the scripted functions write them during a call into
  // the editor, while a test may be polling for `close` on its own thread.
  std::mutex mutex;
  std::vector<json> options;  // every options document, parsed
  std::vector<json> results;  // every preview result, parsed
  // When false, the completion is called before the opening call returns, so `close` stays empty.
  bool stay_open = false;
  // The default lies outside 0 to 101, so a case that sets no strength gets the answer of a
  // cancelled editor, which is still a success with null.
  std::int32_t strength = -1;
  // A borrowed pointer handed to the completion as it stands; null means that the editor has no
  // reply. The text must live until the completion has run, which the string literals used here
  // do.
  const char* edits = nullptr;
  // Requests sent from inside the opening call.
  std::function<void(void* context, MPHCompressionRequest)> compression_requests;
  // Called without the mutex and before the completion, so a request arrives while its editor
  // still counts as open.
  std::function<void(void* context, MPHEditRequest)> edit_requests;
  // The open editors' ways back.
  std::function<void()> close;
};

// Replaced for each test by `SetUp` and null between tests. The scripted functions use it
// unchecked, so an editor may be opened or sent a result only while a test is running.
Script* script = nullptr;

// Logs the options, sends the scripted requests, then either answers at once or leaves a closure
// in `close` for the test to call. The same `context` goes back with the requests and with the
// completion, since that is how the caller tells its editors apart.
void scripted_compression(const char* options, void* context, MPHCompressionCompletion completion,
                          MPHCompressionRequest request) {
  {
    // The lock ends with this block, before any callback runs: the mutex is not recursive, so a
    // request function that looked at the script under its lock would otherwise hang.
    std::lock_guard lock(script->mutex);
    script->options.push_back(json::parse(options));
  }
  if (script->compression_requests) script->compression_requests(context, request);
  if (script->stay_open) {
    std::lock_guard lock(script->mutex);
    // The strength is copied when the editor opens, so changing the script afterwards does not
    // change this editor's answer. The closure is to be called once, because the completion fills
    // a one-shot channel.
    script->close = [context, completion, strength = script->strength] { completion(context, strength); };
  } else {
    completion(context, script->strength);
  }
}

// Follows the same steps as the compression editor, but its reply is JSON text or null instead of
// a number.
void scripted_quick_edit(const char* options, void* context, MPHEditCompletion completion, MPHEditRequest request) {
  {
    std::lock_guard lock(script->mutex);
    script->options.push_back(json::parse(options));
  }
  if (script->edit_requests) script->edit_requests(context, request);
  if (script->stay_open) {
    std::lock_guard lock(script->mutex);
    // This copies the pointer and not the text, so the reply has to stay alive until the test
    // calls `close`.
    script->close = [context, completion, edits = script->edits] { completion(context, edits); };
  } else {
    completion(context, script->edits);
  }
}

// Parsing makes a copy, so nothing here depends on `result` after the call returns.
void scripted_result(const char* result) {
  std::lock_guard lock(script->mutex);
  script->results.push_back(json::parse(result));
}

using Answer = testing_support::DispatchedAnswer;

// The label of a worker window: the prefix followed by a UUID, here in capitals with hyphens. The
// first test's table holds the other accepted spellings.
const std::string kJob = "quick-job-0B8F6C3E-5A1D-4C2E-9F47-2D6A8B1E3C5F";

// The shell, desktop and media files are built once and shared by every test here, while the
// script is new for each. A test that changes the shared desktop therefore needs `SetUp` to put it
// back, and one that leaves an editor open must close it and wait for its command before ending.
class EditorWindowCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing::ScopedDataHome("mph-editor-windows");
    // Set before the shell starts, so that temporary files which follow TMPDIR land inside the
    // suite's own data home.
    setenv("TMPDIR", home_->base().c_str(), 1);
    desktop_ = new testing::FakeDesktop();
    shell::run(*desktop_, {"/app/Morphelio"});
    // Only the first three functions are replaced; the members left out keep their default
    // initialisers, the native functions. The earlier set is kept for `TearDownTestSuite`.
    previous_ = install_editor_windows({scripted_compression, scripted_quick_edit, scripted_result});
    media_ = home_->base() / "media";
    fs::create_directories(media_ / "folder");
    // Joins the error stream to the output, so a failed assertion shows what ffmpeg said. The
    // lambda returns nothing because `ASSERT_TRUE` needs a void function.
    const auto make = [](const fs::path& path, const std::string& arguments) {
      const auto [out, ok] = run_shell("ffmpeg -v error " + arguments + " -y " + shell_quoted(path.string()) + " 2>&1");
      ASSERT_TRUE(ok) << out;
    };
    // One second at 10 frames per second. The length matters to the poster cases, where 0.5 s lies
    // inside the file and 2.5 s past its end. Without yuv420p the encoder could pick a 4:4:4
    // format that many players refuse.
    make(media_ / "clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -pix_fmt yuv420p");
    // A sound file without a video stream, for results that claim to be video.
    make(media_ / "tone.m4a", "-f lavfi -i sine=duration=1 -c:a aac");
    // Plain text under a movie's name, so a check of the extension alone would let it through.
    std::ofstream(media_ / "words.mp4") << "not a movie at all\n";
    const auto bytes = fs::file_size(media_ / "clip.mp4");
    fs::copy_file(media_ / "clip.mp4", media_ / "cut.mp4");
    // Keeps the first third of the bytes, so 3000 would become 1000. ffmpeg writes an MP4's index
    // at the end by default, so the copy begins like a movie but lacks what a player needs to read
    // it.
    fs::resize_file(media_ / "cut.mp4", bytes / 3);
    // `words.mp4` and `cut.mp4` are left out of the scope; their later use as preview results goes
    // through owned copies.
    for (const char* name : {"clip.mp4", "tone.m4a"}) desktop_->fs_scope().allow_file(media_ / name);
    // The folder is allowed although it is no movie, so its refusal as a selection cannot be put
    // down to a missing permission.
    desktop_->fs_scope().allow_file(media_ / "folder");
  }
  static void TearDownTestSuite() { install_editor_windows(previous_); }

  void SetUp() override {
    script = new Script();
    // The desktop is shared and one test turns this on; without the reset, editors in the tests
    // after it would not open.
    desktop_->drop_main_thread_tasks = false;
  }
  void TearDown() override {
    delete script;
    script = nullptr;
  }

  // Returns without waiting. Tests that keep an editor open need this, because the command's
  // answer comes only after they have closed it.
  static std::future<Answer> start(const std::string& label, const std::string& name, json args) {
    auto future = testing_support::dispatch_for_answer(*desktop_, label, name, std::move(args));
    return future;
  }

  // For commands that end by themselves. After 60 seconds it records a failure and returns an
  // empty answer instead of hanging the suite; the test then goes on to its own checks.
  static Answer invoke(const std::string& label, const std::string& name, json args) {
    auto future = start(label, name, std::move(args));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return future.get();
  }

  // Waits until the scripted editor is open and answers how to close it.
  static std::function<void()> opened_editor() {
    // The steady clock keeps the limit at 60 seconds even if the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      {
        // Held for one look at a time and released before the sleep, so the scripted editor can
        // get in to store its closure.
        std::lock_guard lock(script->mutex);
        if (script->close) return script->close;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty function stands for a timeout, which is why callers assert `close` before they use
    // it.
    return {};
  }

  // Copies a file into the private temporary directory under the prefix and a fresh UUID, a form
  // the relay accepts where it refuses the same movie in the media folder. The extension shapes
  // only the name, so a movie can be given the name of a picture. The caller removes the copy.
  static std::string owned_copy(const fs::path& source, const std::string& extension) {
    const fs::path copy = paths::private_temp_dir().value() / ("quorvex-temp-" + new_uuid_v4() + "." + extension);
    fs::copy_file(source, copy);
    return copy.string();
  }

  static std::string clip() { return (media_ / "clip.mp4").string(); }

  // Leaves out the two optional lists, so the options test can see what the command fills in for
  // them.
  static json compression(json files) {
    return {{"files", std::move(files)}, {"labels", {{"title", "Compress"}}}, {"editorId", "c-1"}};
  }
  // `metadata` is an array with one entry for each file, in the same order as `files`.
  static json quick_edit(json files, const std::string& mode, json metadata) {
    return {{"files", std::move(files)},
            {"labels", {{"title", "Edit"}}},
            {"editorId", "e-1"},
            {"mode", mode},
            {"metadata", std::move(metadata)}};
  }

  static testing::FakeDesktop* desktop_;
  static testing::ScopedDataHome* home_;
  static fs::path media_;
  // The functions that were installed before the suite, put back when it ends.
  static EditorWindows previous_;
};

testing::FakeDesktop* EditorWindowCommands::desktop_ = nullptr;
testing::ScopedDataHome* EditorWindowCommands::home_ = nullptr;
fs::path EditorWindowCommands::media_;
EditorWindows EditorWindowCommands::previous_;

// Each case is one call, and the number of logged options tells whether an editor was opened, so a
// refusal that came after the opening would fail too.
TEST_F(EditorWindowCommands, WindowsAndSelectionsBeforeAnyEditorOpens) {
  const std::string worker_sentence = "The compression editor is only available to the right-click worker";
  const std::string selection = "The editor selection is no longer available";
  const std::string folder = (media_ / "folder").string();
  // An array holding one object, to match the single file in most quick-edit cases.
  const json one = {{{"duration", 1}}};
  // The worker cases show that the label's ending must be a whole UUID: without hyphens, in braces
  // or as a urn it passes, while nothing or just eight digits is refused. The window is checked
  // before the mode: "settings" with the mode "Crop" gets the selection sentence, and "main" with
  // the same mode gets "Invalid editor mode". Modes are case-sensitive, and "crop" does not take
  // two files.
  const struct {
    std::string label;
    std::string name;
    json args;
    std::optional<std::string> error;  // none: the editor opens
  } cases[] = {
      {"quick", "choose_compression", compression({clip()}), std::nullopt},
      {"quick-job-0b8f6c3e5a1d4c2e9f472d6a8b1e3c5f", "choose_compression", compression({clip()}), std::nullopt},
      {"quick-job-{0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5f}", "choose_compression", compression({clip()}), std::nullopt},
      {"quick-job-urn:uuid:0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5f", "choose_compression", compression({clip()}),
       std::nullopt},
      {kJob, "choose_compression", compression({clip()}), std::nullopt},
      {"main", "choose_compression", compression({clip()}), worker_sentence},
      {"quick-job-", "choose_compression", compression({clip()}), worker_sentence},
      {"quick-job-0b8f6c3e", "choose_compression", compression({clip()}), worker_sentence},
      {"quick", "choose_compression", compression(json::array()), "The compression selection is no longer available"},
      {"quick", "choose_compression", compression({clip(), folder}),
       "The compression selection is no longer available"},
      {"quick", "choose_compression", compression({"clip.mp4"}), "The compression selection is no longer available"},
      {"quick", "choose_compression", compression({(media_ / "cut.mp4").string()}),
       "The compression selection is no longer available"},
      {"main", "choose_quick_edit", quick_edit({clip()}, "crop", one), std::nullopt},
      {kJob, "choose_quick_edit", quick_edit({clip()}, "trim", one), std::nullopt},
      {"settings", "choose_quick_edit", quick_edit({clip()}, "Crop", one), selection},
      {"quick-job-x", "choose_quick_edit", quick_edit({clip()}, "crop", one), selection},
      {"main", "choose_quick_edit", quick_edit(json::array(), "crop", json::array()), selection},
      {"main", "choose_quick_edit", quick_edit({folder}, "crop", one), selection},
      {"main", "choose_quick_edit", quick_edit({clip()}, "Crop", one), "Invalid editor mode"},
      {"main", "choose_quick_edit", quick_edit({clip()}, "compress", one), "Invalid editor mode"},
      {"main", "choose_quick_edit", quick_edit({clip(), clip()}, "crop", one), "Invalid editor mode"},
  };
  for (const auto& c : cases) {
    // One script serves the whole table, so the log is emptied to make the count belong to this
    // case alone.
    script->options.clear();
    const auto answer = invoke(c.label, c.name, c.args);
    if (c.error) {
      EXPECT_FALSE(answer.ok) << c.name << " from " << c.label;
      EXPECT_EQ(answer.error, *c.error) << c.name << " from " << c.label << " " << c.args;
      EXPECT_TRUE(script->options.empty()) << c.name << " from " << c.label;
    } else {
      EXPECT_TRUE(answer.ok) << c.name << " from " << c.label << ": " << answer.error;
      EXPECT_EQ(script->options.size(), 1U) << c.name << " from " << c.label;
    }
  }
}

// Opens three editors and compares whole documents, so an unexpected extra key fails as surely as
// a missing one.
TEST_F(EditorWindowCommands, OptionsHoldExactlyTheirKeys) {
  ASSERT_TRUE(invoke("quick", "choose_compression", compression({clip()})).ok);
  auto with_lists = compression({clip()});
  // A null inside the list must arrive as a null entry and not be dropped or turned into an empty
  // list.
  with_lists["losslessIndicators"] = {nullptr};
  with_lists["compressionControls"] = {{{"kind", "quality"}}};
  ASSERT_TRUE(invoke("quick", "choose_compression", with_lists).ok);
  // This holds movie bytes under a picture's name; it is still passed on, so the poster is
  // accepted here without being a real picture.
  const std::string owned_poster = owned_copy(clip(), "png");
  // An existing file that is neither an owned temporary copy nor allowed by the suite's scope.
  const std::string stranger = (home_->base() / "elsewhere.png").string();
  std::ofstream(stranger) << "png";
  // The first entry should keep its owned poster and lose the stranger as playback path; the
  // second should lose the stranger as poster and keep the allowed clip. A refused path removes
  // just its own key, and the command still succeeds.
  const json metadata = {{{"duration", 1}, {"poster", owned_poster}, {"playbackPath", stranger}},
                         {{"duration", 2}, {"poster", stranger}, {"playbackPath", clip()}}};
  ASSERT_TRUE(invoke("main", "choose_quick_edit", quick_edit({clip(), clip()}, "trim", metadata)).ok);
  // In the order of the openings. The first has empty lists where the request had none, and
  // `usingDefault` is true although no request gave it. `stayWhileSaving` is true for the two
  // editors opened from "quick" and false for the one from "main".
  const json expected[] = {
      {{"files", {clip()}},
       {"labels", {{"title", "Compress"}}},
       {"editorId", "c-1"},
       {"losslessIndicators", json::array()},
       {"compressionControls", json::array()},
       {"usingDefault", true},
       {"stayWhileSaving", true}},
      {{"files", {clip()}},
       {"labels", {{"title", "Compress"}}},
       {"editorId", "c-1"},
       {"losslessIndicators", {nullptr}},
       {"compressionControls", {{{"kind", "quality"}}}},
       {"usingDefault", true},
       {"stayWhileSaving", true}},
      {{"files", {clip(), clip()}},
       {"labels", {{"title", "Edit"}}},
       {"editorId", "e-1"},
       {"mode", "trim"},
       {"metadata", {{{"duration", 1}, {"poster", owned_poster}}, {{"duration", 2}, {"playbackPath", clip()}}}},
       {"stayWhileSaving", false}},
  };
  // Has to be an assertion that stops the test, because the loop below would otherwise index past
  // the end of a shorter log.
  ASSERT_EQ(script->options.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(script->options[i], expected[i]) << i;
  fs::remove(owned_poster);
}

TEST_F(EditorWindowCommands, RepliesAreTheEditorsChoice) {
  // Both ends of the range and the first value beyond each: 0 and 101 come back as numbers, while
  // -1 and 102 become null in a successful answer.
  const struct {
    std::int32_t strength;
    json expected;
  } strengths[] = {{0, 0}, {101, 101}, {-1, nullptr}, {102, nullptr}};
  for (const auto& c : strengths) {
    script->strength = c.strength;
    const auto answer = invoke("quick", "choose_compression", compression({clip()}));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, c.expected) << c.strength;
  }
  // No reply and text that does not parse both become null instead of an error; valid JSON is
  // returned whole.
  const struct {
    const char* edits;
    json expected;
  } edits[] = {{nullptr, nullptr}, {"not json", nullptr}, {R"({"edits":{}})", {{"edits", json::object()}}}};
  for (const auto& c : edits) {
    script->edits = c.edits;
    const auto answer = invoke("main", "choose_quick_edit", quick_edit({clip()}, "crop", {{{"duration", 1}}}));
    ASSERT_TRUE(answer.ok) << answer.error;
    // Streaming a null `char` pointer is undefined, so the message uses a word in its place.
    EXPECT_EQ(answer.value, c.expected) << (c.edits ? c.edits : "null");
  }
}

TEST_F(EditorWindowCommands, RequestsReachTheCallerWithTheEditorsId) {
  // JSON has no way to write NaN or infinity, so the position and frame rate made from such values
  // must reach the page as null, while 12.5 passes unchanged.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The arguments after the context are index 2, strength 101, generation 7, position, duration
  // and frame rate, as the first expected payload shows.
  script->compression_requests = [nan](void* context, MPHCompressionRequest request) {
    request(context, 2, 101, 7, nan, 12.5, std::numeric_limits<double>::infinity());
  };
  // Three requests should give one event: the null and the unparsable one are dropped, and in the
  // third the editor's real id "e-1" replaces "forged". The remaining keys pass through as sent.
  script->edit_requests = [](void* context, MPHEditRequest request) {
    request(context, nullptr);
    request(context, "not json");
    request(context, R"({"editorId":"forged","index":0,"generation":3,"posterOnly":true})");
  };
  // The shared desktop keeps the events of earlier tests, so the comparison starts at the count
  // reached before these two calls.
  const auto before = desktop_->emitted_events().size();
  ASSERT_TRUE(invoke(kJob, "choose_compression", compression({clip()})).ok);
  ASSERT_TRUE(invoke("main", "choose_quick_edit", quick_edit({clip()}, "crop", {{{"duration", 1}}})).ok);
  const auto events = desktop_->emitted_events();
  std::vector<json> payloads;
  for (auto i = before; i < events.size(); ++i) {
    if (events[i].event == "compression-preview") payloads.push_back(events[i].payload);
  }
  const std::vector<json> expected{
      {{"editorId", "c-1"},
       {"index", 2},
       {"strength", 101},
       {"generation", 7},
       {"position", nullptr},
       {"duration", 12.5},
       {"frameRate", nullptr}},
      {{"editorId", "e-1"}, {"index", 0}, {"generation", 3}, {"posterOnly", true}},
  };
  EXPECT_EQ(payloads, expected);
  // The payloads do not say who received them; the journal shows that the compression request was
  // sent to the worker window that opened the editor.
  EXPECT_NE(std::find(desktop_->journal.begin(), desktop_->journal.end(), "emit compression-preview to " + kJob),
            desktop_->journal.end());
}

// Sends four results that all answer as successes, of which one may arrive. Dropping is silent for
// the sender, so the editor's log is what tells them apart.
TEST_F(EditorWindowCommands, ResultsReachOnlyEditorsTheCallerOpened) {
  script->stay_open = true;
  // Set before the opening, because the scripted editor copies it at that moment.
  script->strength = 40;
  auto choice = start("quick", "choose_compression", compression({clip()}));
  const auto close = opened_editor();
  ASSERT_TRUE(close) << "the editor never opened";
  const json progress = {{"editorId", "c-1"}, {"generation", 1}, {"estimatedBytes", 123456}, {"processing", true}};
  // The id is right but "main" did not open this editor, so the result is dropped.
  ASSERT_TRUE(invoke("main", "update_compression_preview", progress).ok);
  // The one result that counts: the right id, from the window that opened the editor, while it is
  // still open.
  ASSERT_TRUE(invoke("quick", "update_compression_preview", progress).ok);
  auto other = progress;
  other["editorId"] = "c-2";
  ASSERT_TRUE(invoke("quick", "update_compression_preview", other).ok);
  // Still open: the command waits for the user.
  EXPECT_EQ(choice.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Ends the editor, and with it the delivery for "c-1"; the same result sent once more below is
  // dropped.
  close();
  ASSERT_EQ(choice.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(choice.get().value, 40);
  ASSERT_TRUE(invoke("quick", "update_compression_preview", progress).ok);
  // The editor gets a full document whatever the page left out: missing values become null, and
  // the flags `poster`, `video` and `sourcePreview` become false.
  const json expected = {{"editorId", "c-1"},       {"generation", 1},          {"path", nullptr},
                         {"playbackPath", nullptr}, {"error", nullptr},         {"stage", nullptr},
                         {"start", nullptr},        {"position", nullptr},      {"poster", false},
                         {"video", false},          {"playable", nullptr},      {"posterPath", nullptr},
                         {"sourcePreview", false},  {"estimatedBytes", 123456}, {"processing", true}};
  ASSERT_EQ(script->results.size(), 1U) << json(script->results);
  EXPECT_EQ(script->results[0], expected);
}

TEST_F(EditorWindowCommands, AnEditorOutlivesTheWindowThatOpenedIt) {
  script->stay_open = true;
  script->edits = R"({"edits":[]})";
  auto choice = start("main", "choose_quick_edit", quick_edit({clip()}, "crop", {{{"duration", 1}}}));
  const auto close = opened_editor();
  ASSERT_TRUE(close) << "the editor never opened";
  // Reports the opening window as destroyed while its editor is still open. The command must
  // neither end early nor lose the reply given afterwards.
  ASSERT_TRUE(desktop_->fire_window_event("main", {desktop::WindowEventKind::Destroyed}));
  // The user still has the editor: it closes when they are done with it, and only then does the command end.
  EXPECT_EQ(choice.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  close();
  ASSERT_EQ(choice.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(choice.get().value, json::parse(script->edits));
}

TEST_F(EditorWindowCommands, ALoopThatDropsTheTaskClosesTheChannel) {
  // Tasks for the main thread are now discarded unrun, so no completion can ever fill the channel.
  // The commands have to notice this and fail, as they would otherwise wait for ever.
  desktop_->drop_main_thread_tasks = true;
  const struct {
    std::string label;
    std::string name;
    json args;
  } cases[] = {
      {"quick", "choose_compression", compression({clip()})},
      {"main", "choose_quick_edit", quick_edit({clip()}, "crop", {{{"duration", 1}}})},
      {"quick", "update_compression_preview", {{"editorId", "c-1"}, {"generation", 1}}},
  };
  for (const auto& c : cases) {
    const auto answer = invoke(c.label, c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.error, "channel closed") << c.name;
  }
  EXPECT_TRUE(script->options.empty());
}

// Cases with two bad values show the order by which complaint wins: an unowned `path` comes before
// an unowned `playbackPath`, and a size estimate of 0 also comes before the playback file.
// Estimates must be above zero, while null counts as not given.
TEST_F(EditorWindowCommands, RelayChecksInOrder) {
  const std::string owned = owned_copy(clip(), "mp4");
  // The clip is allowed as a selection but is not an owned temporary file, so the relay refuses it
  // as a preview.
  const std::string unowned = clip();
  const std::string preview = "Preview is only available to a converter window";
  const struct {
    std::string label;
    json extra;
    std::string error;
  } cases[] = {
      {"settings", json::object(), preview},
      {"quick-job-nope", json::object(), preview},
      {"main", {{"path", unowned}, {"playbackPath", unowned}}, "Invalid compression preview file"},
      {"main", {{"estimatedBytes", 0}, {"playbackPath", unowned}}, "Invalid preview size estimate"},
      {"main", {{"estimatedBytes", -5}}, "Invalid preview size estimate"},
      {"main", {{"path", owned}, {"playbackPath", unowned}}, "Invalid playback preview file"},
      {kJob, {{"estimatedBytes", nullptr}, {"path", owned}}, ""},
  };
  for (const auto& c : cases) {
    // No editor with this id is open, so the accepted case passes the checks and is then dropped
    // without an error.
    json args = {{"editorId", "r-1"}, {"generation", 1}};
    args.update(c.extra);
    const auto answer = invoke(c.label, "update_compression_preview", args);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << c.label << " " << args << ": " << answer.error;
    } else {
      EXPECT_EQ(answer.error, c.error) << c.label << " " << args;
    }
  }
  fs::remove(owned);
}

TEST_F(EditorWindowCommands, VideoResultsAreTestedAndPosteredWhenTheyCannotPlay) {
  // The editor these results go to, opened by the converter window and kept open.
  script->stay_open = true;
  auto choice = start("main", "choose_quick_edit", quick_edit({clip()}, "crop", {{{"duration", 1}}}));
  const auto close = opened_editor();
  ASSERT_TRUE(close) << "the editor never opened";
  // The relay takes only owned files, so each kind of media is copied first; the originals would
  // be refused before any playback test.
  const std::string playable = owned_copy(clip(), "mp4");
  const std::string tone = owned_copy(media_ / "tone.m4a", "m4a");
  const std::string words = owned_copy(media_ / "words.mp4", "mp4");
  const std::string cut = owned_copy(media_ / "cut.mp4", "mp4");
  // A null `playable` means that no test was made: `video` was missing or the result was itself a
  // poster. With both paths given, the playback file is the one tested, so unreadable words beside
  // a playable clip give true. `framePreview` gives false even for a playable clip and asks for a
  // poster. The time is position minus start: 12.5 - 12 = 0.5, 1 - 14 = -13 is raised to 0, and
  // 12.5 - 10 = 2.5 lies beyond the one-second clip and yields no poster.
  const struct {
    json args;
    json playable;
    bool poster;
  } cases[] = {
      {{{"path", playable}, {"video", true}}, true, false},
      {{{"path", tone}, {"video", true}}, false, false},
      {{{"path", words}, {"video", true}}, false, false},
      {{{"path", cut}, {"video", true}}, false, false},
      {{{"path", playable}, {"video", true}, {"framePreview", true}}, false, true},
      {{{"path", words}, {"playbackPath", playable}, {"video", true}}, true, false},
      {{{"path", playable}, {"video", true}, {"poster", true}}, nullptr, false},
      {{{"path", playable}}, nullptr, false},
      // The poster is taken at the requested time within the preview file: 0.5 s, 0 s, then past its end.
      {{{"path", playable}, {"video", true}, {"framePreview", true}, {"position", 12.5}, {"start", 12}}, false, true},
      {{{"path", playable}, {"video", true}, {"framePreview", true}, {"position", 1}, {"start", 14}}, false, true},
      {{{"path", playable}, {"video", true}, {"framePreview", true}, {"position", 12.5}, {"start", 10}}, false, false},
  };
  for (const auto& c : cases) {
    // Each case expects exactly one result at index 0, so the previous one has to go first.
    script->results.clear();
    json args = {{"editorId", "e-1"}, {"generation", 2}};
    args.update(c.args);
    const auto answer = invoke("main", "update_compression_preview", args);
    ASSERT_TRUE(answer.ok) << args << ": " << answer.error;
    ASSERT_EQ(script->results.size(), 1U) << args;
    const auto& result = script->results[0];
    EXPECT_EQ(result["playable"], c.playable) << args;
    EXPECT_EQ(result["posterPath"].is_string(), c.poster) << args << " " << result;
    if (result["posterPath"].is_string()) {
      // Prints one codec name per stream, so the exact text below means a single PNG stream and
      // not merely a file with that extension.
      const auto [size, probed] = run_shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                            shell_quoted(result["posterPath"].get<std::string>()));
      EXPECT_EQ(size, "png\n") << args;
      fs::remove(result["posterPath"].get<std::string>());
    }
  }
  // The editor stays open through all the cases, since results for a closed one are dropped. It is
  // closed and its command awaited before the files go and `TearDown` frees the script.
  close();
  ASSERT_EQ(choice.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  for (const auto& file : {playable, tone, words, cut}) fs::remove(file);
}

}  // namespace
}  // namespace mph::previews
