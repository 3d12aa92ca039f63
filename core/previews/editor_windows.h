// The native editors opened as windows of their own, and the road of preview results back to them. Every
// call into an editor runs on the main thread; the command waiting for the user's decision learns it from a
// one-shot channel the editor's completion fills.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "editor/editor.h"
#include "platform/desktop/desktop.h"

namespace mph::previews {

// The editor's window functions; a test puts a scripted editor in their place.
struct EditorWindows {
  void (*show_compression)(const char* options, void* context, MPHCompressionCompletion completion,
                           MPHCompressionRequest request) = MPHShowCompressionEditor;
  void (*show_quick_edit)(const char* options, void* context, MPHEditCompletion completion,
                          MPHEditRequest request) = MPHShowQuickEditEditor;
  void (*update_compression_preview)(const char* result) = MPHUpdateCompressionPreview;
  void (*attach_app_preview)(void* webview, const char* options, void* context, MPHEditRequest request,
                             MPHEditorRelease release) = MPHAttachAppPreview;
  void (*update_app_preview)(const char* update) = MPHUpdateAppPreview;
  bool (*update_editor_saving)(const char* update) = MPHUpdateEditorSaving;
  void (*show_opening)(const char* key, const char* file, MPHEditorRelease drawn, void* context) = MPHShowOpeningWindow;
  bool (*hand_over_opening)(const char* key) = MPHHandOverOpeningWindow;
  void (*close_opening)(const char* key) = MPHCloseOpeningWindow;
};

// Answers the functions in use before.
EditorWindows install_editor_windows(const EditorWindows& next);
// The functions in use now.
EditorWindows current_editor_windows();

// Opens the compression editor for the window `label` and waits for the user: a strength from 0 to 101,
// or nothing when the editor was cancelled, closed or could not open.
Result<std::optional<std::uint8_t>> show_compression_editor(desktop::AppHandle& app, const std::string& label,
                                                            const std::string& editor_id, const std::string& options);

// The same for the quick-edit editor: its reply as it stands, or null.
Result<nlohmann::json> show_quick_edit_editor(desktop::AppHandle& app, const std::string& label,
                                              const std::string& editor_id, const std::string& options);

// The editor window that the worker `label` will open for `file` stands on screen from now, empty, until the
// worker opens its editor (which fills it) or `close_opening_editor` (the job ended or asks something else
// first). Closed by the user meanwhile, the editor it waited for opens no more: it answers as cancelled.
// `drawn` runs on the main thread once the window is drawn (at once when none can be shown).
void show_opening_editor(desktop::AppHandle& app, const std::string& label, const std::string& file,
                         std::function<void()> drawn);
void close_opening_editor(desktop::AppHandle& app, const std::string& label);

// An editor that the window `label` holds open from now on, until as many `editor_closed` calls as opens:
// its preview results are delivered (the window editors above note themselves; an embedded one is noted
// from its attach to its release).
void editor_opened(const std::string& editor_id, const std::string& label);
void editor_closed(const std::string& editor_id, const std::string& label);

// Hands a preview result to the open editors with this id that the window `label` opened, and returns once
// they have it. A result for any other editor is dropped as one for an unknown id would be.
Result<void> deliver_preview_result(desktop::AppHandle& app, const std::string& label, const std::string& editor_id,
                                    const std::string& result);

}  // namespace mph::previews
