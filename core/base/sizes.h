// The one rule for showing a size, the desktop's: up to 999 bytes as a count of bytes, above in powers of 1000
// with one decimal ("111.6 kB", "1.5 MB", up to "EB"), as the file manager shows them. The decimal mark and
// the grouping are the locale's ("111,6 kB" in German); the digits never depend on the process's locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mph::sizes {

// The separators of the locale that writes numbers.
struct NumberStyle {
  std::string decimal = ".";
  std::string grouping;  // empty: no grouping
};

// The separators of the process's numeric locale.
NumberStyle current_number_style();

std::string size_text(std::optional<double> bytes, const NumberStyle& style);
std::string size_text(std::uint64_t bytes);

}  // namespace mph::sizes
