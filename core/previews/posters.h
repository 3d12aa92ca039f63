// Still pictures and playable copies the editors show: a poster frame of a video as a PNG within 1600 by
// 1600 pixels, and an H.264 movie of an animated GIF at most 640 pixels wide. Both are converter-owned
// temporary files handed to the caller; a failure leaves no file behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/convert/animated_image.h"
#include "core/convert/preview_storage.h"

namespace mph::previews {

using FreeSpace = convert::animated_image::FreeSpace;

// The shortest decimal that reads back as the same number, never with an exponent: 3 → "3", 12.5 → "12.5".
std::string decimal_text(double value);

// A position a poster can be taken at: finite and not below zero (minus zero is zero).
bool valid_position(double position);

// A new converter-owned file name in the temporary folder with this extension.
Result<std::string> new_preview_path(std::string_view extension);

// FFmpeg's arguments for one frame at `position`: the seek goes before the input, except for AVI files.
Result<std::vector<std::string>> poster_arguments(const std::string& input, const std::string& output, double position);

std::vector<std::string> gif_playback_arguments(const std::string& input, const std::string& output);

// The PNG poster's path; `position` must already be valid.
Result<std::string> make_poster(const std::string& ffmpeg, const std::string& input, double position,
                                const FreeSpace& free_space = preview_storage::available_bytes);

// The MP4 movie's path; neither caller nor input is checked here.
Result<std::string> gif_playback_proxy(const std::string& ffmpeg, const std::string& gif,
                                       const FreeSpace& free_space = preview_storage::available_bytes);

}  // namespace mph::previews
