// Small text helpers for tool output and file names: ASCII only, as tools and extensions are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mph::text {

inline std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

inline std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// The lower-cased text after the file name's last dot; empty when it has none.
inline std::string extension_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
}

// Strict UTF-8: no overlong forms, surrogates or values past the last code point, nothing cut short.
bool is_valid_utf8(std::string_view text);

}  // namespace mph::text
