// What a right-click request asks for: {"action": "convert", "format"}, {"action": "compress", "preset"},
// {"action": "crop"}, {"action": "trim"} or {"action": "open"}.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace mph::quick {

struct QuickAction {
  enum class Kind { Convert = 1, Compress, Crop, Trim, Open } kind;
  std::string payload;  // the format of Convert, the preset of Compress

  nlohmann::ordered_json to_json() const;
};

// Reads an object tagged by "action" (the tag may stand anywhere), or an array of the tag and its payload,
// with the JSON reader's own sentences for what it refuses.
Result<QuickAction> parse_quick_action(const nlohmann::json& value);

}  // namespace mph::quick
