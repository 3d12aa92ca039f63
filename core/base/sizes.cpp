/*
 * Turns a byte count into the text shown to the user. Small counts are written whole; larger ones
 * are scaled by 1000 until they fit a unit, written in locale-free form, then given the style's
 * decimal mark and grouping.
 */
#include "core/base/sizes.h"

#include <array>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>

namespace mph::sizes {

NumberStyle current_number_style() {
  NumberStyle style;
  const lconv* conv = std::localeconv();
  if (conv->decimal_point && *conv->decimal_point) style.decimal = conv->decimal_point;
  // A locale that names a separator but no group sizes does not group.
  if (conv->thousands_sep && conv->grouping && *conv->grouping > 0 && *conv->grouping != CHAR_MAX)
    style.grouping = conv->thousands_sep;
  return style;
}

namespace {

// Counts from the right in threes: "1000" gets its separator before index 1, where three digits
// remain.
std::string grouped(const std::string& digits, const std::string& separator) {
  if (separator.empty()) return digits;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string size_text(std::optional<double> bytes, const NumberStyle& style) {
  // A missing, negative, infinite or NaN size is shown as 0 bytes.
  const double count = bytes && std::isfinite(*bytes) && *bytes > 0 ? *bytes : 0;
  // The fraction is cut, not rounded, so 999.9 is still "999 bytes".
  if (std::trunc(count) <= 999) {
    const long long whole = static_cast<long long>(std::trunc(count));
    return std::to_string(whole) + (whole == 1 ? " byte" : " bytes");
  }
  static constexpr std::array<const char*, 6> units{"kB", "MB", "GB", "TB", "PB", "EB"};
  double x = count / 1000;
  std::size_t unit = 0;
  // The unit is chosen before rounding, so 999950 stays at 999.95 kB and is written as 1000.0 kB.
  // At EB the scaling stops and the number just grows.
  while (x >= 1000 && unit + 1 < units.size()) {
    x /= 1000;
    ++unit;
  }
  // to_chars writes the "C" locale's digits and point whatever the process's locale is.
  std::array<char, 64> fixed{};
  const auto written = std::to_chars(fixed.data(), fixed.data() + fixed.size(), x, std::chars_format::fixed, 1);
  const std::string text(fixed.data(), written.ptr);
  const auto point = text.find('.');
  return grouped(text.substr(0, point), style.grouping) + style.decimal + text.substr(point + 1) + " " + units[unit];
}

std::string size_text(std::uint64_t bytes) { return size_text(static_cast<double>(bytes), current_number_style()); }

}  // namespace mph::sizes
