// The one-shot conversion helper: the executable started with "--conversion-helper" and a JSON request.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mph::convert {

// The outcome line's JSON: {"Ok": value} or {"Err": sentence}.
nlohmann::json serve_helper_request(const std::vector<std::string>& args);

// True when args[1] is exactly "--conversion-helper": the request in args[2] has been served and one line
// "MPH_RESULT:" + compact JSON written to out. Runs before anything touches the display or the bus.
bool run_conversion_helper_if_requested(const std::vector<std::string>& args, std::ostream& out);

}  // namespace mph::convert
