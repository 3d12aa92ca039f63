#include "core/convert/native_converters.h"

namespace mph::convert {

Result<void> convert_vector_graphic_blocking(const std::string&, const std::string&, const std::string&,
                                             const std::optional<std::vector<std::string>>&) {
  return fail("Vector conversion is not available in this build");
}

}  // namespace mph::convert
