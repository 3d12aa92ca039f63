// Linked only into the program built for the whole-application editor-command tests: in place of the
// editor windows, an editor that follows a script and writes down every document it is handed.
//
// MORPHELIO_EDITOR_SCRIPT names a JSON file:
//   {"request": {...}, "reply": {...}, "strength": 40}
// An opened quick-edit editor sends "request" (when given) and replies "reply" once a preview result has
// reached it, or at once without a request; a compression editor asks for one preview and replies
// "strength". With {"windows": "real"} the real editor windows open instead, for a test that drives them.
// MORPHELIO_EDITOR_LOG names the file that gets one JSON line per document:
//   {"call": "show_quick_edit" | "show_compression" | "update_compression_preview", "document": ...}
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/previews/editor_windows.h"

namespace {

using nlohmann::json;

json script() {
  const char* path = std::getenv("MORPHELIO_EDITOR_SCRIPT");
  if (!path) return json::object();
  std::ifstream in(path);
  json parsed = json::parse(in, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

void write_down(const char* call, const char* text) {
  const char* path = std::getenv("MORPHELIO_EDITOR_LOG");
  if (!path) return;
  json document = text ? json::parse(text, nullptr, false) : json();
  if (document.is_discarded()) document = text;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::ofstream(path, std::ios::app) << json{{"call", call}, {"document", document}}.dump() << '\n';
}

// The one editor the script drives at a time, waiting for its preview result.
struct Waiting {
  void* context = nullptr;
  MPHEditCompletion edit = nullptr;
  MPHCompressionCompletion compression = nullptr;
};
std::optional<Waiting>& waiting() {
  static std::optional<Waiting> editor;
  return editor;
}

void reply(const Waiting& editor) {
  const json answers = script();
  if (editor.edit) {
    const std::string text = answers.value("reply", json()).dump();
    editor.edit(editor.context, text.c_str());
  } else if (editor.compression) {
    editor.compression(editor.context, answers.value("strength", -1));
  }
}

// Replies on a later turn of the main loop, as a window would after the user's click.
void reply_later(Waiting editor) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Waiting> editor(static_cast<Waiting*>(data));
        reply(*editor);
        return G_SOURCE_REMOVE;
      },
      new Waiting(editor), nullptr);
}

bool real_windows() { return script().value("windows", "") == "real"; }

void show_quick_edit(const char* options, void* context, MPHEditCompletion completion, MPHEditRequest request) {
  write_down("show_quick_edit", options);
  if (real_windows()) return MPHShowQuickEditEditor(options, context, completion, request);
  const json answers = script();
  Waiting editor{context, completion, nullptr};
  if (!answers.contains("request")) return reply_later(editor);
  waiting() = editor;
  request(context, answers["request"].dump().c_str());
}

void show_compression(const char* options, void* context, MPHCompressionCompletion completion,
                      MPHCompressionRequest request) {
  write_down("show_compression", options);
  if (real_windows()) return MPHShowCompressionEditor(options, context, completion, request);
  waiting() = Waiting{context, nullptr, completion};
  request(context, 0, 50, 1, 0.0, 0.0, 0.0);
}

void update_compression_preview(const char* result) {
  write_down("update_compression_preview", result);
  if (real_windows()) return MPHUpdateCompressionPreview(result);
  if (auto editor = std::exchange(waiting(), std::nullopt)) reply_later(*editor);
}

const bool installed = [] {
  mph::previews::install_editor_windows({show_compression, show_quick_edit, update_compression_preview});
  return true;
}();

}  // namespace
