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
// A window editor whose options asked it to stay while its choice is written ("stayWhileSaving") shows how
// far the writing is: {"editorId", "fraction": 0 to 1, or null while unknown}, and {"editorId", "done": true}
// closes it; {"editorId"} alone changes nothing. True when an editor of that id was still staying.
bool MPHUpdateEditorSaving(const char* update);

// The window a right-click edit shows under the caller's `key` from its request until its editor opens, titled
// and sized for `file`; `drawn` is called with `context` exactly once, when it has been drawn (at once when no
// window can be shown). The next window editor opened after `MPHHandOverOpeningWindow` takes it over; that
// answers false when the user closed it meanwhile (the edit is then cancelled). `MPHCloseOpeningWindow` closes
// the key's window and one handed over that no editor took.
void MPHShowOpeningWindow(const char* key, const char* file, MPHEditorRelease drawn, void* context);
bool MPHHandOverOpeningWindow(const char* key);
void MPHCloseOpeningWindow(const char* key);

// Document and image posters, called from blocking worker threads (never the main thread). Each writes only
// the destination it is given, as a whole file, and never over its source.
// A PDF of the first min(pages, page count) pages of `source`; `pages` must be 1, 2 or 3.
bool MPHCreatePDFPreviewSample(const char* source, const char* destination, uint64_t pages);
// A PNG of the first page, at most 480 pixels on the longer side.
bool MPHCreatePDFPreviewPoster(const char* source, const char* destination);
// A PNG of at most 1600 x 1600 pixels; the picture's displayed size goes into `width` and `height` on success.
bool MPHCreateImagePreviewPoster(const char* source, const char* destination, uint32_t* width, uint32_t* height);

// Without `prompt`: true when a kept grant covers `folder` and it can be read, written and searched. With
// `prompt` the user is asked, and true means the user confirmed that very folder, usable or not.
bool mph_folder_access(const char* folder, bool prompt);

#ifdef __cplusplus
}
#endif
