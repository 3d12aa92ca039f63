// Raster images (PNG, JPEG, WebP) traced into SVG or SVGZ: the vector converter's other direction.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"

namespace mph::convert {

// `format` is "svg" or "svgz", already lower case; `extra_args` are the tracer's options as the page gave them.
Result<void> trace_raster_to_svg(const std::string& input, const std::string& output, const std::string& format,
                                 const std::vector<std::string>& extra_args);

}  // namespace mph::convert
