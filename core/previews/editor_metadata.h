// What the quick-edit editor needs to know about each file before it opens: a poster, the pixel size, the
// duration and frame rate, and for GIF files a movie its player can play. Media are measured with FFmpeg;
// images get their poster from the editor's image poster function, with ImageMagick behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/previews/posters.h"

namespace mph::previews {

using PixelSize = std::pair<std::uint32_t, std::uint32_t>;

// The program to run for "ffmpeg" or "magick", found once per request.
using FindTool = std::function<Result<std::string>(std::string_view tool)>;
// Writes a poster of the image within 1600 by 1600 pixels and answers the source's size; nothing when it
// could not, and ImageMagick makes the poster instead.
using ImagePoster = std::function<std::optional<PixelSize>(const std::string& source, const std::string& poster)>;

struct MetadataFile {
  std::string path;
  bool temporal = false;
  bool video = false;
};

struct MetadataTools {
  FindTool find;
  ImagePoster native_poster;  // empty: straight to ImageMagick
  FreeSpace free_space = preview_storage::available_bytes;
};

// ImageMagick's arguments: the first frame's size printed before it is shrunk to fit 1600 by 1600.
std::vector<std::string> image_poster_arguments(const std::string& source, const std::string& poster);

// ImageMagick's "%w %h": exactly two non-zero numbers.
Result<PixelSize> original_image_dimensions(std::string_view printed);

// The size in a PNG file's header.
Result<PixelSize> png_size(const std::string& path);

// One record per file, in order ("crop" or "trim" already checked). On any failure every file this call
// made is deleted before it answers.
Result<nlohmann::ordered_json> editor_metadata(const std::vector<MetadataFile>& files, std::string_view mode,
                                               const MetadataTools& tools);

}  // namespace mph::previews
