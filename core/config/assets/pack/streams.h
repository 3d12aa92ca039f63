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
// its content, else it is made again. A build's own cache loses the streams of contents no longer present; a
// `shared` one (every checkout and build of the user's) loses only the streams none has used for 30 days.
Result<std::vector<std::string>> compress_all(const std::vector<Content>& contents, const std::filesystem::path& cache,
                                              bool shared = false);

}  // namespace mph::assets::pack
