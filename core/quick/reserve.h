// A free output name beside a right-click job's source, taken at once as an empty file or folder so that
// neither another job nor the user can take it while the conversion runs.
#pragma once

#include <string>

#include "core/base/result.h"

namespace mph::quick {

struct ReservedOutput {
  std::string path;
  bool folder = false;
};

// "photo.jpg", else "photo (2).jpg", ...; "clip (compressed).mp4" when compressing; "report" for a folder.
// The source's own name is skipped, and so is a name another window holds (core/jobs/output_names.h); the
// name is held for `label` until it is released.
Result<ReservedOutput> reserve_beside(const std::string& label, const std::string& source, const std::string& extension,
                                      bool compress, bool folder);

}  // namespace mph::quick
