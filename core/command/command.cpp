/*
 * Holds the shared logic behind a command row: the window check, the typed reading of arguments,
 * the refusal and the wording for unexpected JSON. The accessors all go through value, which gives
 * null for a missing key; the optional ones ask has first, so that absent and null read the same.
 */
#include "core/command/command.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/window_labels.h"

namespace mph::command {

bool rule_admits(const WindowRule& rule, std::string_view label) {
  switch (rule.kind) {
    case WindowClass::Any:
    // InBody is admitted here because its rule needs the arguments; the body itself must call
    // refuse.
    case WindowClass::InBody: return true;
    case WindowClass::Labels:
      return std::any_of(rule.labels.begin(), rule.labels.end(),
                         [label](std::string_view allowed) { return !allowed.empty() && allowed == label; });
    case WindowClass::Converter: return labels::is_converter_window(label);
    case WindowClass::RightClickWorker: return labels::is_right_click_worker(label);
    case WindowClass::Utility: return labels::is_utility_window(label);
  }
  return false;
}

bool Call::has(std::string_view key) const {
  auto found = args.find(std::string(key));
  return found != args.end() && !found->is_null();
}

const nlohmann::json& Call::value(std::string_view key) const {
  // One shared null, so that a missing key can still be answered by reference.
  static const nlohmann::json kNull;
  auto found = args.find(std::string(key));
  return found == args.end() ? kNull : *found;
}

// The plain accessors need a present value of the right type: get throws when asked for a string
// and given null.
std::string Call::text(std::string_view key) const { return value(key).get<std::string>(); }
std::optional<std::string> Call::opt_text(std::string_view key) const {
  return has(key) ? std::optional(text(key)) : std::nullopt;
}
bool Call::flag(std::string_view key) const { return value(key).get<bool>(); }
std::optional<bool> Call::opt_flag(std::string_view key) const {
  return has(key) ? std::optional(flag(key)) : std::nullopt;
}
double Call::number(std::string_view key) const { return value(key).get<double>(); }
std::optional<double> Call::opt_number(std::string_view key) const {
  return has(key) ? std::optional(number(key)) : std::nullopt;
}
// Relies on the argument having been checked as a count, since get merely casts numbers: -1 would
// come out as a huge value.
std::uint64_t Call::count(std::string_view key) const { return value(key).get<std::uint64_t>(); }
std::optional<std::uint64_t> Call::opt_count(std::string_view key) const {
  return has(key) ? std::optional(count(key)) : std::nullopt;
}
// Bytes carried beside the message arrive as a binary value, others as an array of numbers. Absent
// gives an empty vector, the same as no bytes.
std::vector<std::uint8_t> Call::bytes(std::string_view key) const {
  const auto& found = value(key);
  if (found.is_binary()) return found.get_binary();
  return found.is_null() ? std::vector<std::uint8_t>{} : found.get<std::vector<std::uint8_t>>();
}
// An absent list and an empty one look alike to the caller.
std::vector<std::string> Call::texts(std::string_view key) const {
  return has(key) ? value(key).get<std::vector<std::string>>() : std::vector<std::string>{};
}

void Call::refuse() const { resolver.reject(FailureKind::InvalidArgument, spec.window.refusal); }

using nlohmann::json;

std::string describe_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: {
      // The reader always shows a decimal point: 3.0, not 3.
      std::string number = fmt::format("{}", value.get<double>());
      // Text with an exponent stays as it is, and the "n" also catches "nan" and "inf", which must
      // not gain ".0".
      if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    // dump adds the quotes and escapes what is inside them.
    case json::value_t::string: return "string " + json(value.get<std::string>()).dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

}  // namespace mph::command
