// A file's description as FFmpeg gives it for an input, read with FFmpeg's libraries in this process.
#pragma once

#include <string>

#include "core/base/result.h"

namespace mph::editor::decoders {

// What the program writes for "-i path" (with "-f format" first when `format` is not empty), up to where an
// output would start: the same opening, stream search and dump. A file these libraries cannot open fails with
// the program's sentence for it, and the caller may ask the program itself, which may be another build.
Result<std::string> describe_media(const std::string& path, const std::string& format);

}  // namespace mph::editor::decoders
