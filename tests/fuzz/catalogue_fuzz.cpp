// The tool catalogue reader: whatever it accepts must read back from its canonical form to the same
// catalogue, and the canonical form must then not move.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tools/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = mph::tools::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest.ok()) return 0;
  const std::string canonical = mph::tools::canonical_form(*manifest);
  auto again = mph::tools::parse_manifest(canonical);
  if (!again.ok() || !(*again == *manifest) || mph::tools::canonical_form(*again) != canonical) std::abort();
  return 0;
}
