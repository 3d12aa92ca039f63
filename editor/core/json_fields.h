// Fields of the documents pages and editors hand each other, read leniently: a field that is missing or of
// another type reads as the fallback.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace mph::editor::fields {

inline double number(const nlohmann::json& doc, const char* key, double fallback = 0) {
  if (!doc.is_object()) return fallback;
  const auto it = doc.find(key);
  return it != doc.end() && it->is_number() ? it->get<double>() : fallback;
}

inline std::optional<std::string> string_of(const nlohmann::json& doc, const char* key) {
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace mph::editor::fields
