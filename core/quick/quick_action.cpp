/*
 * Turns the JSON form of a right-click action into a QuickAction and back, driven by one table of
 * tags. parse_quick_action picks the object or the array reader by the value's type; both look the
 * tag up through read_tag and then demand a string payload if the table names a key for it.
 * to_json goes the other way and writes the object form, so what it gives can be parsed again.
 */
#include "core/quick/quick_action.h"

#include <array>

#include <fmt/format.h>

#include "core/command/command.h"

namespace mph::quick {
namespace {

using nlohmann::json;

struct Tag {
  std::string_view text;
  QuickAction::Kind kind;
  std::string_view payload_key;  // empty when the action has no payload
  // Used only in the error text for an array that lacks its payload.
  std::string_view variant;
};

// The order must follow QuickAction::Kind, because to_json finds the entry by number: Compress is
// 2 and so takes entry 1.
constexpr std::array<Tag, 5> kTags = {{
    {"convert", QuickAction::Kind::Convert, "format", "Convert"},
    {"compress", QuickAction::Kind::Compress, "preset", "Compress"},
    {"crop", QuickAction::Kind::Crop, "", "Crop"},
    {"trim", QuickAction::Kind::Trim, "", "Trim"},
    {"open", QuickAction::Kind::Open, "", "Open"},
}};

// The match is exact, including case. The pointer leads into the constant table and stays valid.
Result<const Tag*> read_tag(const json& value) {
  if (!value.is_string()) {
    return fail(FailureKind::InvalidArgument,
                fmt::format("invalid type: {}, expected variant identifier", command::describe_json(value)));
  }
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& tag : kTags) {
    if (tag.text == text) return &tag;
  }
  return fail(FailureKind::InvalidArgument,
              fmt::format("unknown variant `{}`, expected one of `convert`, `compress`, `crop`, `trim`, `open`", text));
}

// Other keys are ignored: {"action":"crop","format":"png"} gives Crop with an empty payload.
Result<QuickAction> from_object(const json& value) {
  auto action = value.find("action");
  if (action == value.end()) return fail(FailureKind::InvalidArgument, "missing field `action`");
  auto tag = read_tag(*action);
  if (!tag) return tag.failure();
  QuickAction out{(*tag)->kind, {}};
  if (!(*tag)->payload_key.empty()) {
    auto payload = value.find(std::string((*tag)->payload_key));
    if (payload == value.end())
      return fail(FailureKind::InvalidArgument, fmt::format("missing field `{}`", (*tag)->payload_key));
    if (!payload->is_string()) {
      return fail(FailureKind::InvalidArgument,
                  fmt::format("invalid type: {}, expected a string", command::describe_json(*payload)));
    }
    out.payload = payload->get<std::string>();
  }
  return out;
}

Result<QuickAction> from_array(const json& value) {
  if (value.empty()) return fail(FailureKind::InvalidArgument, "missing field `action`");
  auto tag = read_tag(value[0]);
  if (!tag) return tag.failure();
  QuickAction out{(*tag)->kind, {}};
  // Without a payload key the rest of the array isn't looked at.
  if ((*tag)->payload_key.empty()) return out;
  // The tag doesn't count: ["convert"] has 0 payloads, and ["convert","png","x"] has 2 and is
  // refused with length 2.
  const std::size_t payloads = value.size() - 1;
  if (payloads == 0) {
    return fail(
        FailureKind::InvalidArgument,
        fmt::format("invalid length 0, expected struct variant QuickAction::{} with 1 element", (*tag)->variant));
  }
  if (payloads > 1)
    return fail(FailureKind::InvalidArgument,
                fmt::format("invalid length {}, expected 1 element in sequence", payloads));
  if (!value[1].is_string()) {
    return fail(FailureKind::InvalidArgument,
                fmt::format("invalid type: {}, expected a string", command::describe_json(value[1])));
  }
  out.payload = value[1].get<std::string>();
  return out;
}

}  // namespace

nlohmann::ordered_json QuickAction::to_json() const {
  const auto& tag = kTags[static_cast<std::size_t>(kind) - 1];
  // Ordered, so the action stays in front of its payload in the output.
  nlohmann::ordered_json out;
  out["action"] = std::string(tag.text);
  if (!tag.payload_key.empty()) out[std::string(tag.payload_key)] = payload;
  return out;
}

Result<QuickAction> parse_quick_action(const json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return fail(FailureKind::InvalidArgument, fmt::format("invalid type: {}, expected internally tagged enum QuickAction",
                                                        command::describe_json(value)));
}

}  // namespace mph::quick
