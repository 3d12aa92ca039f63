// Brotli streams for the unique file contents.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace mph::assets::pack {

struct Content {
  std::string path;  // the first path with these bytes, for messages
  std::string bytes;
};

// One stream per content, in order. `cache` keeps streams between builds by content hash, since the largest
// modules take the better part of a minute at full quality; a cached stream is used only if it still gives back
// its content, else it is made again. Streams of contents no longer present leave the cache.
Result<std::vector<std::string>> compress_all(const std::vector<Content>& contents, const std::filesystem::path& cache);

}  // namespace mph::assets::pack
