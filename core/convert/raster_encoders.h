// Writing a straight-alpha RGBA raster into an open file as PNG, JPEG (laid on white) or lossless WebP.
// A failure reads "Failed to encode {codec}: {the codec's or the system's words}"; the file is left as it is.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/result.h"

namespace mph::convert::raster {

// Red, green, blue, alpha bytes, alpha not multiplied in, rows top to bottom without padding.
struct Rgba {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Result<void> write_png(int fd, Rgba image);
Result<void> write_jpeg(int fd, Rgba image, int quality);
Result<void> write_webp_lossless(int fd, Rgba image);

// Each whole RGBA group laid on white: (c * a + 255 * (255 - a)) / 255, rounded down; a short tail is dropped.
std::vector<std::uint8_t> rgba_to_rgb_on_white(std::span<const std::uint8_t> rgba);

}  // namespace mph::convert::raster
