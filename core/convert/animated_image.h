// Every frame of an animated WebP kept through a conversion to PNG: the container is read for its frame
// times and canvas, ImageMagick writes each frame fully composed into a private work folder, and FFmpeg
// encodes the frames, with their times, into one animated PNG in a converter-owned temporary file. A file
// that is not an animated WebP is left alone, and no tool runs for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::convert::animated_image {

inline constexpr std::size_t kMaxFrames = 10000;
// Free space kept beyond the composed frames, and the least a preview needs at all.
inline constexpr std::uint64_t kReserveBytes = 67108864;

struct AnimationInfo {
  std::vector<std::uint32_t> frame_durations;  // milliseconds, each at least 1, in file order
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
};

// The animation of a WebP file; nothing when the file is not an animated WebP.
Result<std::optional<AnimationInfo>> animation_info(const std::filesystem::path& path);

// Free bytes on the volume of the system temporary folder; nothing when unknown.
using FreeSpace = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> available_bytes();

// width × height × 4 × frames + the reserve, saturating instead of overflowing.
std::uint64_t needed_bytes(const AnimationInfo& info);

// The concat list FFmpeg reads: one frame file and its duration per frame, by index.
std::string frame_list(const std::vector<std::uint32_t>& durations);

// Runs the program to its end under the job when an identifier is given; its standard output, or its
// standard error in the failure.
Result<std::string> run(const std::string& program, const std::vector<std::string>& args, const std::string& label,
                        const std::optional<std::string>& conversion_id);

// Writes the animated PNG to `output`. The work folder is gone when it returns, whatever the outcome.
Result<void> convert(const std::filesystem::path& input, const std::filesystem::path& output, const AnimationInfo& info,
                     const std::string& magick, const std::string& ffmpeg, const std::string& label,
                     const std::optional<std::string>& conversion_id, const FreeSpace& free_space = available_bytes);

struct Tools {
  std::optional<std::string> magick;
  std::optional<std::string> ffmpeg;
};
// The detected ImageMagick and FFmpeg; asked only once an animation has been found.
using FindTools = std::function<Tools()>;

// The animated PNG's path, or nothing for a file that is not an animated WebP. With an identifier the
// output belongs to the job before any tool starts, so a cancel removes it even half written.
Result<std::optional<std::string>> prepare(const std::filesystem::path& input, const std::string& label,
                                           const std::optional<std::string>& conversion_id, const FindTools& find_tools,
                                           const FreeSpace& free_space = available_bytes);

// The tools as detection finds them for the application.
Tools detected_tools(desktop::AppHandle& app);

}  // namespace mph::convert::animated_image
