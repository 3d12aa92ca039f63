// Reading PNG, JPEG and WebP files into straight-alpha RGBA, and their pixel size from the header alone.
// The kind comes from the file's first bytes, never from its name. Failures carry the codec's words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace mph::convert::raster {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, four bytes a pixel, no padding
};

Result<Size> read_raster_size(const std::string& path);

// A header of more than `max_pixels` pixels is refused before any pixel is decoded.
Result<Image> decode_raster(const std::string& path, std::uint64_t max_pixels);

// The picture a WebP shows `seconds` after it starts, composed on its canvas: a still one's only picture, an
// animated one's frame of that moment, its last frame past the end.
Result<Image> decode_webp_frame(const std::string& path, double seconds, std::uint64_t max_pixels);

}  // namespace mph::convert::raster
