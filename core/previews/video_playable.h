// Whether the editor's player can show a video file: its first frame decodes with the same GStreamer
// elements the player uses. Callable from any thread; it touches no editor state.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// True when the file at the NUL-terminated UTF-8 path has a video stream whose first frame decodes (scaled
// to at most 64 by 64). Missing files, audio-only files, undecodable ones and a check that runs past its
// limit are all false.
bool MPHPreviewVideoPlayable(const char* path);

#ifdef __cplusplus
}
#endif
