// The tool bundle configuration reader: whatever it accepts must read back unchanged from a plain rewrite.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tools/catalogue.h"

// Parses the bytes as a configuration, then builds fresh JSON from its four fields, so unknown
// keys and the original layout are gone before the second parse.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = mph::tools::parse_bundle_config(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config.ok()) return 0;
  const nlohmann::json rewritten = {{"manifestUrl", config->manifestUrl},
                                    {"fallbackBaseUrl", config->fallbackBaseUrl},
                                    {"defaultBundle", config->defaultBundle},
                                    {"publicKey", config->publicKey}};
  auto again = mph::tools::parse_bundle_config(rewritten.dump());
  // A refused rewrite aborts as well, because the first parse had already accepted these values.
  if (!again.ok() || !(*again == *config)) std::abort();
  return 0;
}
