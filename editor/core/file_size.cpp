#include "editor/core/file_size.h"

#include <gio/gio.h>

#include <array>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>

namespace mph::editor {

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

std::string file_size_text(std::optional<double> bytes, const NumberStyle& style) {
  const double count = bytes && std::isfinite(*bytes) ? *bytes : 0;
  if (std::trunc(count) <= 999) {
    const long long whole = static_cast<long long>(std::trunc(count));
    return std::to_string(whole) + (whole == 1 ? " byte" : " bytes");
  }
  static constexpr std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
  double x = count / 1000;
  std::size_t unit = 0;
  while (x >= 1000 && unit + 1 < units.size()) {
    x /= 1000;
    ++unit;
  }
  char fixed[64];
  std::snprintf(fixed, sizeof fixed, "%.1f", x);  // always the "C" locale's point: only digits and '.'
  std::string text(fixed);
  const auto point = text.find('.');
  return grouped(text.substr(0, point), style.grouping) + style.decimal + text.substr(point + 1) + " " + units[unit];
}

std::string file_size_text(std::optional<double> bytes) { return file_size_text(bytes, current_number_style()); }

namespace {

std::string content_type(const std::string& path) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  std::string out = type ? type : "";
  g_free(type);
  return out;
}

bool is_a(const std::string& type, const char* parent) {
  return !type.empty() && g_content_type_is_a(type.c_str(), parent);
}

}  // namespace

bool movie_file(const std::string& path) {
  const auto type = content_type(path);
  return g_str_has_prefix(type.c_str(), "video/") || is_a(type, "video/*");
}

bool visual_file(const std::string& path) {
  const auto type = content_type(path);
  return g_str_has_prefix(type.c_str(), "image/") || g_str_has_prefix(type.c_str(), "video/");
}

}  // namespace mph::editor
