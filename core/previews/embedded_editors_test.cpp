// The embedded editor's commands and hooks as the converter page and the shell reach them, with a scripted
// editor in place of the native one: it logs every document and web view it is handed, keeps the contexts of
// the editors it holds, and releases each once when it is detached.
#include "core/previews/embedded_editors.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "core/base/paths.h"
#include "core/base/uuid.h"
#include "core/jobs/conversion_jobs.h"
#include "core/previews/editor_hooks.h"
#include "core/previews/editor_windows.h"
#include "core/shell/startup.h"
#include "tests/fakes/dispatch.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One editor as the scripted attach received it, kept so that a case can call back as the editor
// would. The context is the record made for the attach, and `release` frees it, so neither
// callback may be used with it afterwards.
struct Held {
  void* webview;
  void* context;
  MPHEditRequest request;
  MPHEditorRelease release;
};

// What the scripted editor saw, in order.
struct Script {
  // Taken by the scripted hooks while they log. The cases read most of the lists without it, once
  // `invoke` has returned and the work it queued has run.
  std::mutex mutex;
  std::vector<json> attached;  // every options document, parsed
  std::vector<void*> webviews;
  std::vector<std::string> updates;  // every update text as it came
  std::vector<json> results;         // every preview result handed to the editors, parsed
  // A document without an editor id is held under the empty key.
  std::map<std::string, Held> held;  // by editorId
  // Runs inside each update, as the editor's own work would.
  std::function<void(const std::string&)> during_update;
};

// Global because the hooks are plain functions, and an update or a result brings no context to
// find the script by. It is null outside a case, so the hooks may run only between SetUp and
// TearDown.
Script* script = nullptr;

// Takes the whole map out before calling anyone, so a second call finds nothing and no context is
// released twice. It takes no lock itself: `scripted_update` calls it with the mutex held, and
// that mutex cannot be locked again by the same thread.
void release_all() {
  auto held = std::exchange(script->held, {});
  for (auto& [id, editor] : held) editor.release(editor.context);
}

// Replaces an editor on the same web view, as the native one does; a document without an id still makes one.
void scripted_attach(void* webview, const char* options, void* context, MPHEditRequest request,
                     MPHEditorRelease release) {
  const json parsed = json::parse(options);
  std::lock_guard lock(script->mutex);
  script->attached.push_back(parsed);
  script->webviews.push_back(webview);
  // Whatever lies on this web view is released before the new editor is stored. The cases often
  // attach under the same id "e-1", and the assignment below would otherwise overwrite the old
  // context without freeing it.
  for (auto it = script->held.begin(); it != script->held.end();) {
    if (it->second.webview != webview) {
      ++it;
      continue;
    }
    it->second.release(it->second.context);
    it = script->held.erase(it);
  }
  script->held[parsed.value("editorId", "")] = {webview, context, request, release};
}

// Logs the text first and then acts on it, so a detach shows up in `updates` as well as in the
// emptied `held`.
void scripted_update(const char* update) {
  std::unique_lock lock(script->mutex);
  script->updates.emplace_back(update);
  // The object check comes first because `value` throws on anything else, and one case sends a
  // bare JSON string as its update.
  if (const json parsed = json::parse(update); parsed.is_object() && parsed.value("action", "") == "detachAll") {
    release_all();
  }
  // Copied under the lock and run after it is dropped, so the callback may itself use helpers that
  // lock the script, such as `detaches`.
  auto during = script->during_update;
  lock.unlock();
  if (during) during(update);
}

void scripted_result(const char* result) {
  std::lock_guard lock(script->mutex);
  script->results.push_back(json::parse(result));
}

using Answer = testing_support::DispatchedAnswer;

// The desktop, the started shell and the media files are made once for the suite, while each case
// gets a fresh script. Commands go through the shell's dispatch, so a case covers the path from
// the page's call to the native hook and back.
class EmbeddedEditorCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The temporary home and TMPDIR are in place before the shell runs, so that what it reads from
    // the environment at its start is already the test's own.
    home_ = new testing::ScopedDataHome("mph-embedded-editors");
    setenv("TMPDIR", home_->base().c_str(), 1);
    desktop_ = new testing::FakeDesktop();
    shell::run(*desktop_, {"/app/Morphelio"});
    for (const char* label : {"main", "quick"}) {
      // Builds only the windows the shell's start has not opened already.
      if (!desktop_->get_window(label)) {
        ASSERT_TRUE(desktop_->build_window({.label = label}));
      }
    }
    // Starts from the hooks in force and swaps three of them, so the others stay as they were. The
    // earlier set is kept for the teardown of the suite.
    auto windows = current_editor_windows();
    windows.attach_app_preview = scripted_attach;
    windows.update_app_preview = scripted_update;
    windows.update_compression_preview = scripted_result;
    previous_ = install_editor_windows(windows);
    media_ = home_->base() / "media";
    fs::create_directories(media_ / "folder");
    // The four files and the folder differ in one respect each: "elsewhere.png" exists but is
    // never allowed, and "folder" is allowed but is no file. A refusal can thus be traced to the
    // scope or to the kind of entry.
    for (const char* name : {"a.mp4", "b.mp4", "poster.png", "elsewhere.png"}) std::ofstream(media_ / name) << name;
    for (const char* name : {"a.mp4", "b.mp4", "poster.png"}) desktop_->fs_scope().allow_file(media_ / name);
    desktop_->fs_scope().allow_file(media_ / "folder");
  }
  static void TearDownTestSuite() { install_editor_windows(previous_); }

  void SetUp() override {
    script = new Script();
    // The window outlives each case, so the failures a case switched on are reset here; otherwise
    // they would break the next one's attach.
    main_window().drop_webview_work = false;
    main_window().webview_failure.clear();
  }
  void TearDown() override {
    // Whatever the case left attached is detached, so every record is freed once.
    release_all();
    // Deleted only after the release above, which reaches the held editors through `script`.
    delete script;
    script = nullptr;
  }

  static testing::FakeWindow& main_window() { return static_cast<testing::FakeWindow&>(*desktop_->get_window("main")); }

  // Sends a command as the page in window `label` would and waits for its answer. After 60 seconds
  // without one it records a failure and returns an empty answer, so a lost reply does not hang
  // the run.
  static Answer invoke(const std::string& label, const std::string& name, json args) {
    auto future = testing_support::dispatch_for_answer(*desktop_, label, name, std::move(args));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return future.get();
  }

  static std::string file(const char* name) { return (media_ / name).string(); }

  // A document that passes every check as long as `files` does; `extra` then replaces whole
  // top-level keys, so {"mode": null} leaves a null mode, not a missing one. Braces matter at the
  // call: options({file("a.mp4")}) makes a list of one path, options(file("a.mp4")) a bare string.
  static json options(json files, json extra = json::object()) {
    json document = {{"files", std::move(files)}, {"mode", "preview"}, {"editorId", "e-1"}, {"labels", json::object()}};
    document.update(extra);
    return document;
  }

  // The events the page got since `from`.
  static std::vector<json> page_events(std::size_t from) {
    std::vector<json> payloads;
    // `from` is the length of this same list taken earlier in the case, so the loop starts at the
    // first event sent after that moment.
    const auto events = desktop_->emitted_events();
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].event == kEmbeddedEvent) payloads.push_back(events[i].payload);
    }
    return payloads;
  }

  // Counts updates whose text equals the detach document byte for byte, which holds because that
  // text is passed on without being parsed and written again.
  static std::size_t detaches() {
    std::lock_guard lock(script->mutex);
    return static_cast<std::size_t>(std::count(script->updates.begin(), script->updates.end(), kDetachAll));
  }

  static testing::FakeDesktop* desktop_;
  static testing::ScopedDataHome* home_;
  static fs::path media_;
  static EditorWindows previous_;
};

testing::FakeDesktop* EmbeddedEditorCommands::desktop_ = nullptr;
testing::ScopedDataHome* EmbeddedEditorCommands::home_ = nullptr;
fs::path EmbeddedEditorCommands::media_;
EditorWindows EmbeddedEditorCommands::previous_;

// The checks run in the order window, files, mode, index, editor id, and rows with two faults pin
// that order: index 2 of two files together with editor id 7 answers with the selection error, and
// the id is reported only once the index is valid.
TEST_F(EmbeddedEditorCommands, AttachChecksInOrderAndTheEditorGetsTheCheckedDocument) {
  const std::string gone = "The preview file is no longer available";
  const json two = {file("a.mp4"), file("b.mp4")};
  const struct {
    std::string label;
    json data;
    std::optional<std::string> error;  // none: the editor is attached
    std::uint64_t index = 0;           // the index the editor gets
  } cases[] = {
      {"quick", options({file("a.mp4")}), "Open the preview in the converter"},
      {"settings", json::object(), "Open the preview in the converter"},
      {"main", json::object(), "Missing preview file"},
      {"main", json::array(), "Missing preview file"},
      {"main", options(file("a.mp4")), "Missing preview file"},
      {"main", options(json::array()), gone},
      {"main", options({file("a.mp4"), 42}), gone},
      {"main", options({"a.mp4"}), gone},
      {"main", options({file("folder")}), gone},
      {"main", options({file("elsewhere.png")}), gone},
      {"main", options({file("missing.mp4")}), gone},
      // The mode is checked after the files, and exactly.
      {"main", options({file("missing.mp4")}, {{"mode", "Preview"}}), gone},
      {"main", options({file("a.mp4")}, {{"mode", "Preview"}}), "Unknown preview mode"},
      {"main", options({file("a.mp4")}, {{"mode", nullptr}}), "Unknown preview mode"},
      {"main", options({file("a.mp4")}, {{"mode", "crop"}, {"index", 1}}), "Invalid preview selection"},
      {"main", options(two, {{"index", 2}}), "Invalid preview selection"},
      {"main", options(two, {{"index", 2}, {"editorId", 7}}), "Invalid preview selection"},
      {"main", options(two, {{"editorId", 7}}), "Missing editor ID"},
      {"main", options(two, {{"editorId", nullptr}}), "Missing editor ID"},
      {"main", options(two, {{"index", 1}, {"mode", "compress"}}), std::nullopt, 1},
      {"main", options(two, {{"index", -1}, {"mode", "crop"}}), std::nullopt, 0},
      {"main", options(two, {{"index", 1.0}, {"mode", "trim"}}), std::nullopt, 0},
      {"main", options(two, {{"index", "1"}}), std::nullopt, 0},
      {"main", options(two), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Emptied for every row, so the checks below see only what this row attached.
    script->attached.clear();
    const auto answer = invoke(c.label, "attach_app_preview", {{"data", c.data}});
    const std::string name = c.label + " " + c.data.dump();
    if (c.error) {
      EXPECT_FALSE(answer.ok) << name;
      EXPECT_EQ(answer.error, *c.error) << name;
      EXPECT_TRUE(script->attached.empty()) << name;
      continue;
    }
    ASSERT_TRUE(answer.ok) << name << ": " << answer.error;
    EXPECT_EQ(answer.value, nullptr);
    ASSERT_EQ(script->attached.size(), 1u) << name;
    // The editor gets the page's document with two keys set by the command. Only a non-negative
    // integer counts as an index: -1, 1.0, "1" and no index at all each arrive as 0, while 1 stays
    // 1.
    json expected = c.data;
    expected["index"] = c.index;
    expected["embedded"] = true;
    EXPECT_EQ(script->attached[0], expected) << name;
  }
}

TEST_F(EmbeddedEditorCommands, TheEditorIsEmbeddedOverTheCallersWebViewWhatTheDocumentSays) {
  // This file lies in the private temp folder and is never added to the scope by the case, yet its
  // path is expected to survive as a playback path.
  const std::string owned = (paths::private_temp_dir().value() / ("quorvex-temp-" + new_uuid_v4() + ".png")).string();
  std::ofstream(owned) << "poster";
  const json metadata = {{{"poster", file("elsewhere.png")}, {"playbackPath", owned}, {"duration", 3}},
                         {{"poster", file("poster.png")}, {"playbackPath", 5}, {"video", true}},
                         "not an entry"};
  const auto answer = invoke("main", "attach_app_preview",
                             {{"data", options({file("a.mp4"), file("b.mp4"), file("a.mp4")},
                                               {{"embedded", false}, {"metadata", metadata}, {"strength", 40}})}});
  ASSERT_TRUE(answer.ok) << answer.error;
  ASSERT_EQ(script->attached.size(), 1u);
  const json& document = script->attached[0];
  EXPECT_EQ(document["embedded"], true);
  EXPECT_EQ(document["strength"], 40);
  // Only material the page could name itself reaches the editor.
  EXPECT_EQ(document["metadata"], json::parse(R"([{"playbackPath":")" + owned + R"(","duration":3},{"poster":")" +
                                              file("poster.png") + R"(","video":true},"not an entry"])"));
  // Exactly one attach, with the web view of the calling window.
  EXPECT_EQ(script->webviews, std::vector<void*>{main_window().webview.view});
  fs::remove(owned);
}

TEST_F(EmbeddedEditorCommands, MessagesReachThePageUnderTheRecordsEditorId) {
  ASSERT_TRUE(invoke("main", "attach_app_preview", {{"data", options({file("a.mp4")}, {{"editorId", "mine"}})}}).ok);
  // The test plays the editor from here on, calling the stored callback with the stored context.
  // The record stays alive until TearDown releases it.
  const Held editor = script->held.at("mine");
  const auto from = desktop_->emitted_events().size();
  // Four calls give two events: the foreign id is replaced by the record's own, the null and the
  // broken text are dropped in silence, and a message without an id is given one.
  editor.request(editor.context, R"({"action":"select","index":1,"editorId":"someone else"})");
  editor.request(editor.context, nullptr);
  editor.request(editor.context, "{not json");
  editor.request(editor.context, R"({"action":"close"})");
  EXPECT_EQ(page_events(from), (std::vector<json>{{{"action", "select"}, {"index", 1}, {"editorId", "mine"}},
                                                  {{"action", "close"}, {"editorId", "mine"}}}));
  const auto events = desktop_->emitted_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(desktop_->journal.back(), "emit app-preview://event to main");
}

// The page that attached an editor answers its preview requests: the results reach it until it is released,
// and another window's results never do.
TEST_F(EmbeddedEditorCommands, PreviewResultsReachAnAttachedEditorUntilItsRelease) {
  ASSERT_TRUE(invoke("main", "attach_app_preview", {{"data", options({file("a.mp4")}, {{"editorId", "mine"}})}}).ok);
  const json progress = {{"editorId", "mine"}, {"generation", 2}, {"estimatedBytes", 4096}, {"processing", true}};
  ASSERT_TRUE(invoke("main", "update_compression_preview", progress).ok);
  // The command succeeds for the other window too, but its result is not handed on: the editor was
  // registered under the window "main", and the id alone does not suffice.
  ASSERT_TRUE(invoke("quick", "update_compression_preview", progress).ok);
  ASSERT_EQ(script->results.size(), 1U) << json(script->results);
  EXPECT_EQ(script->results[0]["editorId"], "mine");
  EXPECT_EQ(script->results[0]["generation"], 2);
  // Releasing runs the real callback, which reports the editor closed under its id and window, so
  // the same result sent next has nobody to go to.
  release_all();
  ASSERT_TRUE(invoke("main", "update_compression_preview", progress).ok);
  EXPECT_EQ(script->results.size(), 1U) << "a released editor gets nothing";
}

// No editor is attached here, and the update naming "nobody" is still handed over: the command
// leaves it to the editors to find out whom it concerns.
TEST_F(EmbeddedEditorCommands, UpdatesReachTheEditorsAsTheyCameAndOnlyFromTheConverter) {
  const json update = {{"editorId", "nobody"}, {"rect", {{"x", 1.5}, {"y", 2}}}, {"action", "refresh"}};
  const auto answer = invoke("main", "update_app_preview", {{"data", update}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, nullptr);
  const auto refused = invoke("quick", "update_app_preview", {{"data", update}});
  EXPECT_EQ(refused.error, "Update the preview in the converter");
  const auto missing = invoke("main", "update_app_preview", json::object());
  EXPECT_FALSE(missing.ok);
  // Any value is handed on unread.
  ASSERT_TRUE(invoke("main", "update_app_preview", {{"data", "text"}}).ok);
  // Two entries for four calls, as the refused and the incomplete one reached no editor. The bare
  // string arrives as JSON, with its quotes.
  EXPECT_EQ(script->updates, (std::vector<std::string>{update.dump(), R"("text")"}));
}

TEST_F(EmbeddedEditorCommands, ATaskTheWindowDropsClosesTheChannelAndAFailedQueueingFailsTheCommand) {
  // The window now discards queued work without running it. The work holds the only sending end of
  // the channel, so destroying it wakes the waiting command with an error; a copy kept by the
  // waiting side would leave it waiting forever.
  main_window().drop_webview_work = true;
  for (const char* name : {"attach_app_preview", "update_app_preview"}) {
    const auto answer = invoke("main", name, {{"data", options({file("a.mp4")})}});
    EXPECT_EQ(answer.error, "channel closed") << name;
  }
  main_window().drop_webview_work = false;
  // Here the queueing itself fails, and its message must reach the page unchanged.
  main_window().webview_failure = "The main loop is no longer running";
  for (const char* name : {"attach_app_preview", "update_app_preview"}) {
    const auto answer = invoke("main", name, {{"data", options({file("a.mp4")})}});
    EXPECT_EQ(answer.error, "The main loop is no longer running") << name;
  }
  // In neither round did the work run, so no record was made and there is nothing to release.
  EXPECT_TRUE(script->attached.empty());
  EXPECT_TRUE(script->updates.empty());
}

TEST_F(EmbeddedEditorCommands, ALoadStartOfTheConverterPageDetachesOnceAndAFinishedLoadNothing) {
  ASSERT_TRUE(invoke("main", "attach_app_preview", {{"data", options({file("a.mp4")})}}).ok);
  // Straight to the hook: the shell's own handler starts background work once the converter page stands.
  on_page_load(*desktop_, main_window(), {desktop::PageLoadPhase::Finished, "quorvex://localhost/"});
  // Neither the converter's finished load nor the start of another window's load may touch the
  // editor, which must still be held afterwards.
  ASSERT_TRUE(desktop_->fire_page_load("quick", {desktop::PageLoadPhase::Started, "quorvex://localhost/"}));
  EXPECT_EQ(detaches(), 0u);
  EXPECT_EQ(script->held.size(), 1u);
  ASSERT_TRUE(desktop_->fire_page_load("main", {desktop::PageLoadPhase::Started, "quorvex://localhost/"}));
  // Comparing the whole list shows that the detach came once and that no other update came with
  // it.
  EXPECT_EQ(script->updates, std::vector<std::string>{std::string(kDetachAll)});
  EXPECT_TRUE(script->held.empty());
}

TEST_F(EmbeddedEditorCommands, DestroyingTheConverterDetachesOnceBeforeItsJobsAreCancelled) {
  ASSERT_TRUE(invoke("main", "attach_app_preview", {{"data", options({file("a.mp4")})}}).ok);
  ASSERT_TRUE(conversion_jobs::begin("main", "running"));
  std::vector<bool> job_there;
  // Asks, from inside the detach, whether the job is still registered. The callback refers to a
  // local of this case, so no update may arrive after the body ends; TearDown only releases.
  script->during_update = [&](const std::string&) { job_there.push_back(conversion_jobs::exists("main", "running")); };
  ASSERT_TRUE(desktop_->fire_window_event("main", {desktop::WindowEventKind::Resized}));
  EXPECT_EQ(detaches(), 0u);
  ASSERT_TRUE(desktop_->fire_window_event("main", {desktop::WindowEventKind::Destroyed}));
  EXPECT_EQ(script->updates, std::vector<std::string>{std::string(kDetachAll)});
  // A single true shows both that the detach ran once and that the job was still there at that
  // moment; the check after it shows the job gone once the event was handled.
  EXPECT_EQ(job_there, std::vector<bool>{true});
  EXPECT_FALSE(conversion_jobs::exists("main", "running"));
  EXPECT_TRUE(script->held.empty());
}

}  // namespace
}  // namespace mph::previews
