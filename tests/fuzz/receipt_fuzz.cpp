// The install receipt reader: whatever it accepts must survive writing out and reading back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tools/receipts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto receipt = mph::tools::parse_receipt(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!receipt) return 0;
  const auto again = mph::tools::parse_receipt(mph::tools::receipt_text(*receipt));
  if (!again || !(*again == *receipt)) std::abort();
  return 0;
}
