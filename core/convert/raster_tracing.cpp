#include "core/convert/raster_tracing.h"

namespace mph::convert {

Result<void> trace_raster_to_svg(const std::string&, const std::string&, const std::string&,
                                 const std::vector<std::string>&) {
  return fail("Raster tracing is not available in this build");
}

}  // namespace mph::convert
