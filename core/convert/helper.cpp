#include "core/convert/helper.h"

namespace mph::convert {
namespace {

using nlohmann::json;

json err(std::string sentence) { return json{{"Err", std::move(sentence)}}; }

}  // namespace

json serve_helper_request(const std::vector<std::string>& args) {
  if (args.size() < 3) return err("Missing helper request");
  json request;
  try {
    request = json::parse(args[2]);
  } catch (const json::exception& e) {  // parse_error, or out_of_range for a number past double
    return err(e.what());
  }
  if (!request.is_object() || !request.contains("input") || !request["input"].is_string()) {
    return err("Missing input path");
  }
  const std::string kind = request.value("kind", json()).is_string() ? request["kind"].get<std::string>() : "";
  if (kind == "pdf") {
    if (!request.contains("scale") || !request["scale"].is_number()) return err("Missing PDF scale");
  } else if (kind == "vector") {
    if (!request.contains("output") || !request["output"].is_string()) return err("Missing output path");
    if (!request.contains("format") || !request["format"].is_string()) return err("Missing output format");
  } else if (kind == "comic") {
    if (!request.contains("format") || !request["format"].is_string()) return err("Missing comic format");
    const auto format = request["format"].get<std::string>();
    if (format != "cbz" && format != "cbt") return err("Unsupported native comic output");
  } else {
    return err("Unknown native conversion helper");
  }
  // The native converters join here; until then a well-formed request is answered as unavailable.
  return err("This native conversion is not available yet");
}

bool run_conversion_helper_if_requested(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() < 2 || args[1] != "--conversion-helper") return false;
  out << "MPH_RESULT:" << serve_helper_request(args).dump(-1, ' ', false, json::error_handler_t::replace) << '\n'
      << std::flush;
  return true;
}

}  // namespace mph::convert
