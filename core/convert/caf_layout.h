// The 7.1 channel-layout fix: an 8-channel AIFF/AIFF-C or CAF output whose layout chunk says MPEG 7.1 C gets
// a channel-bitmap layout naming its eight channels instead, in place. Only chunk headers and three small
// payloads are read; the audio data never is.
#pragma once

#include <filesystem>

#include "core/base/result.h"

namespace mph::convert::caf_layout {

// True when the layout was rewritten, false when the file was left alone. A chunk running past the end
// gives "Invalid audio container chunk length"; other I/O failures give the system's text.
Result<bool> normalize_generated_audio_layout(const std::filesystem::path& path);

}  // namespace mph::convert::caf_layout
