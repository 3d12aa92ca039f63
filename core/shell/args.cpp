// Reading command arguments with the JSON reader's own sentences.
#include <fmt/format.h>

#include "core/quick/quick_action.h"
#include "core/shell/command_table.h"
#include "core/shell/settings_window.h"
#include "core/shell/window_preferences.h"

namespace mph::shell {
namespace {

using nlohmann::json;

// The shared sentence for a wrong JSON type. A string "x" where a boolean belongs gives: invalid
// type: string "x", expected a boolean.
std::string invalid_type(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

// Integers of a given range; a fraction or a value out of range is refused the way the reader does.
std::optional<std::string> check_integer(const json& value, std::string_view type_name, std::uint64_t max) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // reading a large one as int64 would change it. With max 255, 255 passes and 256 is an invalid
  // value, while 1.5 matches neither branch and is an invalid type.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > max) {
      return fmt::format("invalid value: {}, expected {}", describe_json(value), type_name);
    }
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    // The sign is tested before the cast: -1 cast to uint64 becomes the largest value and would
    // pass where max is UINT64_MAX.
    if (value.get<std::int64_t>() < 0 || static_cast<std::uint64_t>(value.get<std::int64_t>()) > max) {
      return fmt::format("invalid value: {}, expected {}", describe_json(value), type_name);
    }
    return std::nullopt;
  }
  return invalid_type(value, type_name);
}

// Stops at the first bad item and returns its reason without the position. An empty array passes,
// since no item is there to fail.
std::optional<std::string> check_list(const json& value, std::optional<std::string> (*element)(const json&)) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  for (const auto& item : value) {
    if (auto reason = element(item)) return reason;
  }
  return std::nullopt;
}

std::optional<std::string> check_text(const json& value) {
  return value.is_string() ? std::nullopt : std::optional(invalid_type(value, "a string"));
}
std::optional<std::string> check_bool(const json& value) {
  return value.is_boolean() ? std::nullopt : std::optional(invalid_type(value, "a boolean"));
}
// Fixes the name and the limit so that the signature fits the element pointer of check_list.
std::optional<std::string> check_byte(const json& value) { return check_integer(value, "u8", 255); }
// Lets check_list test only that the value is an array, whatever its items are.
std::optional<std::string> check_any(const json&) { return std::nullopt; }

// Keeps only the error of a parse; the parsed value is dropped, because here the parser serves as
// a check.
template <class T>
std::optional<std::string> reason_of(const Result<T>& result) {
  return result ? std::nullopt : std::optional(result.error());
}

std::optional<std::string> check_value(ArgType type, const json& value) {
  switch (type) {
    case ArgType::Text: return check_text(value);
    case ArgType::Bool: return check_bool(value);
    case ArgType::Number: return value.is_number() ? std::nullopt : std::optional(invalid_type(value, "f64"));
    case ArgType::Count: return check_integer(value, "u64", UINT64_MAX);
    case ArgType::Byte: return check_byte(value);
    case ArgType::TextList: return check_list(value, check_text);
    // A binary value passes without a look at its items, since bytes are within 0 to 255 by their
    // type. A plain array is checked number by number.
    case ArgType::ByteList: return value.is_binary() ? std::nullopt : check_list(value, check_byte);
    case ArgType::BoolList: return check_list(value, check_bool);
    case ArgType::JsonList: return check_list(value, check_any);
    case ArgType::TextMap:
      if (!value.is_object()) return invalid_type(value, "a map");
      for (const auto& [key, item] : value.items()) {
        if (auto reason = check_text(item)) return reason;
      }
      return std::nullopt;
    case ArgType::Json: return std::nullopt;
    case ArgType::Preset: return reason_of(window_preferences::parse_preset(value));
    case ArgType::SettingsAction: return reason_of(settings_window::parse_action(value));
    case ArgType::QuickAction: return reason_of(quick::parse_quick_action(value));
  }
  return std::nullopt;
}

}  // namespace

// Follows the order of spec.params, so with several bad arguments the first declared one is
// reported. Keys the spec does not list are ignored. Nothing returned means that every parameter
// passed.
std::optional<std::string> check_args(const CommandSpec& spec, const json& args) {
  for (const auto& param : spec.params) {
    auto fail = [&](const std::string& reason) {
      return fmt::format("invalid args `{}` for command `{}`: {}", param.key, spec.name, reason);
    };
    // Stays null when the key is absent and also when args is no object at all, so both cases are
    // treated as a missing key.
    const json* value = nullptr;
    if (args.is_object()) {
      auto found = args.find(std::string(param.key));
      if (found != args.end()) value = &*found;
    }
    // An optional parameter may be missing or null. For a required one, null counts as present and
    // goes to check_value, where a Text parameter refuses it as a wrong type and a Json parameter
    // accepts it.
    if (!value || (param.optional && value->is_null())) {
      if (param.optional) continue;
      return fail(fmt::format("command {} missing required key {}", spec.name, param.key));
    }
    if (auto reason = check_value(param.type, *value)) return fail(*reason);
  }
  return std::nullopt;
}

}  // namespace mph::shell
