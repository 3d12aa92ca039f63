// The flat functions over the set of open editors. Nothing may throw across them: parse failures read as
// absent keys, and a call off the main thread is a programming error that ends the process.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

#include "core/base/startup_trace.h"
#include "editor/core/editor.h"
#include "editor/editor.h"

namespace mph::editor {

namespace {

// Allocated on first use and never deleted, so no static destructor takes the ports away while the
// process is exiting.
Ports& installed() {
  static Ports* current = new Ports(product_ports());
  return *current;
}

// Ports without an on_main_thread function let the call through unchecked. The message goes to the
// log and straight to stderr, and the stderr line is the one the death tests match, whatever sinks
// the log has.
void require_main_thread(const char* function, const char* message) {
  const auto& check = ports().on_main_thread;
  if (!check || check()) return;
  spdlog::critical("{}: CompressionEditor: {}", function, message);
  std::fprintf(stderr, "%s: CompressionEditor: %s\n", function, message);
  std::abort();
}

// Null text gives a null value and malformed text a discarded one, since exceptions are switched
// off by the last argument. Neither is an object, so callers test is_object() before value(),
// which throws on other types.
json parse(const char* text) {
  if (!text) return json();
  return json::parse(text, nullptr, false);
}

// The order matters: operator[] on a const object needs the key to exist, so contains() has to
// come first.
bool has_files(const json& options) {
  return options.is_object() && options.contains("files") && options["files"].is_array() && !options["files"].empty();
}

// The list's shared reference is what keeps the editor after the entry function's own pointer is
// gone, and where later updates look it up by id.
void add(const std::shared_ptr<Editor>& editor) { open_editors().push_back(editor); }

// Opens and shows a window editor for `options`, or calls `not_opened` once and answers null when there
// is nothing to show or no editor could be made.
template <typename NotOpened>
std::shared_ptr<Editor> open_window_editor(const char* options, const Callbacks& callbacks, NotOpened not_opened) {
  // has_files also turns away null and malformed text, so create() gets an object with at least
  // one file. The null last argument is where an embedded editor passes its web view.
  const auto parsed = parse(options);
  auto editor = has_files(parsed) ? Editor::create(parsed, callbacks, nullptr) : nullptr;
  if (!editor) {
    not_opened();
    return nullptr;
  }
  // Listed before it is presented, so whatever present() sets off can already find the editor by
  // its id.
  add(editor);
  editor->view()->present();
  spdlog::info("[editor] The {} editor is shown", editor->mode());
  startup_trace::moment("editor-shown");
  return editor;
}

}  // namespace

// Swaps the contents in place and hands back the old ports, which a test keeps to restore them.
// References from ports() stay valid but read the new set afterwards.
Ports install_ports(Ports next) { return std::exchange(installed(), std::move(next)); }
const Ports& ports() { return installed(); }

}  // namespace mph::editor

using mph::editor::Callbacks;
using mph::editor::Editor;
using mph::editor::open_editors;

extern "C" void MPHShowCompressionEditor(const char* options, void* context, MPHCompressionCompletion completion,
                                         MPHCompressionRequest request) {
  mph::editor::require_main_thread(__func__, "Compression UI must be on the main thread");
  Callbacks callbacks;
  callbacks.context = context;
  callbacks.completion = completion;
  callbacks.request = request;
  // Runs before this function returns. The caller gets the same -1 as for a cancelled editor, so
  // it needs no separate case for one that never opened.
  const auto editor = mph::editor::open_window_editor(options, callbacks, [&] {
    if (completion) completion(context, -1);
  });
  if (editor) editor->view()->focus_slider();
}

extern "C" void MPHShowQuickEditEditor(const char* options, void* context, MPHEditCompletion completion,
                                       MPHEditRequest request) {
  mph::editor::require_main_thread(__func__, "Editor UI must be on the main thread");
  Callbacks callbacks;
  callbacks.context = context;
  callbacks.edit_completion = completion;
  callbacks.edit_request = request;
  // Null text is also what a cancelled edit answers. The returned pointer can be dropped because
  // the list holds the editor.
  mph::editor::open_window_editor(options, callbacks, [&] {
    if (completion) completion(context, nullptr);
  });
}

extern "C" void MPHAttachAppPreview(void* webview, const char* options, void* context, MPHEditRequest request,
                                    MPHEditorRelease release) {
  mph::editor::require_main_thread(__func__, "Editor UI must be on the main thread");
  auto parsed = mph::editor::parse(options);
  // The host is what the view factory places the editor in; the web view stands for it here.
  void* host = webview;
  // A copy, so disposing an editor may change open_editors() without upsetting the loop, and each
  // editor stays alive while it is being closed. The old editor goes even when the new options
  // turn out unusable.
  const auto snapshot = open_editors();
  for (const auto& editor : snapshot)
    if (editor->embedded() && editor->embedded_host() == host) editor->dispose_embedded();
  // No files, or an index outside them, cannot be shown: release at once rather than open an empty editor.
  bool usable = mph::editor::has_files(parsed);
  // A missing index is allowed; one that is present must be a whole number inside the list. With
  // one file, index 1 fails because 1 < 1 is false, and 1.0 fails as a non-integer.
  if (usable && parsed.contains("index")) {
    const auto& index = parsed["index"];
    usable = index.is_number_integer() && index.get<std::int64_t>() >= 0 &&
             index.get<std::uint64_t>() < parsed["files"].size();
  }
  // Done only when usable, which implies an object; writing a key into an array or a string would
  // throw.
  if (usable) parsed["embedded"] = true;
  Callbacks callbacks;
  callbacks.context = context;
  callbacks.embedded_request = request;
  callbacks.embedded_release = release;
  auto editor = usable ? Editor::create(parsed, callbacks, webview) : nullptr;
  // Unusable options and a failed creation both end here, with the context released and nothing
  // added to the list.
  if (!editor) {
    if (release) release(context);
    return;
  }
  // The host is set before the editor is listed, because the next attach finds the editor to
  // replace by comparing embedded_host().
  editor->set_embedded_host(host, webview);
  mph::editor::add(editor);
  editor->update_embedded(parsed);
}

extern "C" void MPHUpdateAppPreview(const char* update) {
  const auto parsed = mph::editor::parse(update);
  // Anything but an object reads as a null action and a null id, which match no editor below, so
  // malformed text changes nothing.
  const auto action = parsed.is_object() ? parsed.value("action", mph::editor::json()) : mph::editor::json();
  const auto id = parsed.is_object() ? parsed.value("editorId", mph::editor::json()) : mph::editor::json();
  const auto snapshot = open_editors();
  for (const auto& editor : snapshot) {
    if (!editor->embedded()) continue;
    // The action is tested first, so detachAll reaches each embedded editor whatever editorId came
    // with it. Window editors were skipped above, even on a matching id.
    if (action == "detachAll")
      editor->dispose_embedded();
    else if (id.is_string() && id.get<std::string>() == editor->editor_id())
      editor->update_embedded(parsed);
  }
}

extern "C" void MPHUpdateCompressionPreview(const char* result) {
  mph::editor::require_main_thread(__func__, "Compression UI must be on the main thread");
  const auto parsed = mph::editor::parse(result);
  const auto id = parsed.is_object() ? parsed.value("editorId", mph::editor::json()) : mph::editor::json();
  if (!id.is_string()) return;
  const auto snapshot = open_editors();
  for (const auto& editor : snapshot)
    if (editor->editor_id() == id.get<std::string>()) editor->accept_preview(parsed);
}

// True when at least one open editor with this id was still saving and took the update; false for
// a missing id, no match, or an editor that has closed or is not saving.
extern "C" bool MPHUpdateEditorSaving(const char* update) {
  mph::editor::require_main_thread(__func__, "Editor UI must be on the main thread");
  const auto parsed = mph::editor::parse(update);
  const auto id = parsed.is_object() ? parsed.value("editorId", mph::editor::json()) : mph::editor::json();
  if (!id.is_string()) return false;
  bool staying = false;
  const auto snapshot = open_editors();
  for (const auto& editor : snapshot) {
    if (editor->editor_id() != id.get<std::string>() || !editor->saving() || editor->closed()) continue;
    staying = true;
    editor->update_saving(parsed);
  }
  return staying;
}

// Without views (no display, or a test's headless editor) there is no window to show or to hand over.
extern "C" void MPHShowOpeningWindow(const char* key, const char* file, MPHEditorRelease drawn, void* context) {
  std::function<void()> then = [drawn, context] {
    if (drawn) drawn(context);
  };
  auto* views = mph::editor::ports().views;
  // The callback still runs when nothing can be shown, so a caller waiting for it goes on. This
  // comes before the thread check, which therefore applies only when there are views to touch.
  if (!views || !key || !file) return then();
  mph::editor::require_main_thread(__func__, "Editor UI must be on the main thread");
  views->show_opening(key, file, std::move(then));
}

extern "C" bool MPHHandOverOpeningWindow(const char* key) {
  auto* views = mph::editor::ports().views;
  // With views present, the answer is whatever they report for this key.
  if (!views || !key) return true;
  mph::editor::require_main_thread(__func__, "Editor UI must be on the main thread");
  return views->hand_over_opening(key);
}

extern "C" void MPHCloseOpeningWindow(const char* key) {
  auto* views = mph::editor::ports().views;
  if (!views || !key) return;
  mph::editor::require_main_thread(__func__, "Editor UI must be on the main thread");
  views->close_opening(key);
}
