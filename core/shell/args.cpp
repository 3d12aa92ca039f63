#include "core/shell/args.h"

#include <fmt/format.h>

namespace mph::shell {

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string: return "string " + nlohmann::json(value.get<std::string>()).dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

const nlohmann::json* Args::lookup(std::string_view key, bool optional) {
  if (failure_) return nullptr;
  if (!object_.is_object()) {
    failure_ = fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a map", key, command_,
                           describe_json(object_));
    return nullptr;
  }
  auto found = object_.find(std::string(key));
  if (found == object_.end() || (optional && found->is_null())) {
    if (!optional) {
      failure_ = fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                             command_, command_, key);
    }
    return nullptr;
  }
  return &*found;
}

void Args::wrong_type(std::string_view key, const nlohmann::json& found, std::string_view expected) {
  failure_ = fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key, command_,
                         describe_json(found), expected);
}

std::optional<bool> Args::boolean(std::string_view key) {
  const auto* value = lookup(key, false);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) {
    wrong_type(key, *value, "a boolean");
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<std::string> Args::text(std::string_view key) {
  const auto* value = lookup(key, false);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    wrong_type(key, *value, "a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) {
  const auto* value = lookup(key, true);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    wrong_type(key, *value, "a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

}  // namespace mph::shell
