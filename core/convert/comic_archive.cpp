#include "core/convert/native_converters.h"

namespace mph::convert::comic_archive {

Result<std::uint64_t> repack(const std::string&, const std::string&, const std::string&) {
  return fail("Comic archive conversion is not available in this build");
}

}  // namespace mph::convert::comic_archive
