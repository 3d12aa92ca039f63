// A failure as it crosses to a page: the text of {"message", "kind"}, which the page bridge turns back into
// one object. Text that is not valid UTF-8 (a path's bytes, say) crosses with replacement characters.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/base/failure.h"

namespace mph {

inline std::string wire_text(const Failure& failure) {
  const nlohmann::json wire = {{"message", failure.message}, {"kind", std::string(wire_name(failure.kind))}};
  return wire.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mph
