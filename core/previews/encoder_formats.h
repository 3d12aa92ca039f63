// The pixel formats the installed FFmpeg accepts for each video encoder the converter offers, read from
// FFmpeg's own encoder help and kept per FFmpeg build for the life of the process.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace mph::previews {

inline constexpr std::array<std::string_view, 27> kProbedEncoders = {
    "libx264",     "libx264rgb", "libopenh264", "libx265",   "libvpx", "libvpx-vp9", "libaom-av1",
    "mpeg4",       "mpeg2video", "mpeg1video",  "mjpeg",     "ffv1",   "huffyuv",    "utvideo",
    "magicyuv",    "prores",     "prores_ks",   "prores_aw", "png",    "gif",        "libtheora",
    "libopenjpeg", "rv10",       "rv20",        "wmv1",      "wmv2",   "flv"};

using PixelFormatMap = std::map<std::string, std::vector<std::string>>;

// The names after the first "Supported pixel formats:" line of an encoder's help; none without one.
std::vector<std::string> parse_encoder_pixels(std::string_view help);

// What tells one FFmpeg build from another: the program found as it will be run (a bare name on the
// search path), and that file's size and modification time.
std::string probe_key(const std::string& program);

// Every probed encoder's formats (an encoder the build lacks: none). One probe at a time, cached by key;
// a failed run caches nothing and fails with its message.
Result<PixelFormatMap> installed_encoder_pixels(const std::string& program);

// Starts probing `program` on the blocking pool, once per process, so that the first source probe finds the
// answer made or under way instead of starting all the runs itself. Returns whether this call started it.
bool warm_encoder_pixels(const std::string& program);

// Every probed build's answer is kept on disk too, in the cache folder, for the next process to read.
// Test seams: how many builds the process's cache holds, and that cache emptied as a new process finds it.
std::size_t cached_builds();
void forget_cached_builds();

}  // namespace mph::previews
