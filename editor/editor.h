// The native editor's flat function interface: what the editor commands call. Every text is NUL-terminated
// UTF-8 JSON, borrowed for the call only; a text handed to a callback is valid only during that call. The
// editor functions run on the main thread (the thread that owns GLib's default main context).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 to 100 the chosen strength, 101 the tool's own default, -1 cancelled, closed or not opened.
typedef void (*MPHCompressionCompletion)(void* context, int32_t result);
typedef void (*MPHCompressionRequest)(void* context, uint64_t index, int32_t strength, uint64_t generation,
                                      double position, double duration, double frameRate);
// The edits reply, or null for cancelled, closed or not opened.
typedef void (*MPHEditCompletion)(void* context, const char* text);
typedef void (*MPHEditRequest)(void* context, const char* text);
typedef void (*MPHEditorRelease)(void* context);

void MPHShowCompressionEditor(const char* options, void* context, MPHCompressionCompletion completion,
                              MPHCompressionRequest request);
void MPHShowQuickEditEditor(const char* options, void* context, MPHEditCompletion completion, MPHEditRequest request);
// `webview` is the toolkit widget of the converter window's web view; the editor is placed in its parent.
void MPHAttachAppPreview(void* webview, const char* options, void* context, MPHEditRequest request,
                         MPHEditorRelease release);
void MPHUpdateAppPreview(const char* update);
void MPHUpdateCompressionPreview(const char* result);

// True when the process may read, write and search `folder` afterwards; with `prompt` the user is asked.
bool mph_folder_access(const char* folder, bool prompt);

#ifdef __cplusplus
}
#endif
