/*
 * Answers one conversion request inside the short-lived helper process and prints the outcome as a
 * single line of JSON. The request is parsed and its strings decoded, the fields its kind needs
 * are checked, and only then does a native converter for PDF, vector or comic input run. A refused
 * request and a converter's error both come back as an Err value along the same path as a success,
 * so the parent has one format to read. Strings are encoded again just before printing, mirroring
 * the decoding on entry.
 */
#include "core/convert/helper.h"

#include <limits>

#include "core/base/paths.h"
#include "core/base/tool_output.h"
#include "core/base/uuid.h"
#include "core/base/wire_bytes.h"
#include "core/command/command.h"
#include "core/convert/native_converters.h"
#include "core/convert/temp_files.h"

namespace mph::convert {
namespace {

using nlohmann::json;

json err(std::string sentence) { return json{{"Err", std::move(sentence)}}; }

template <class T>
json outcome(const Result<T>& result, json value) {
  if (!result) return err(result.error());
  return json{{"Ok", std::move(value)}};
}

// The caller has already checked that input is a string and scale a number. The get calls here
// rely on that, since a type error would be thrown outside the try block.
json serve_pdf(const json& request) {
  std::optional<std::uint32_t> page;
  // Only a whole non-negative number names one page; 2.0, "2" or anything else renders them all.
  if (const auto found = request.find("page"); found != request.end() && found->is_number_unsigned()) {
    // Clamped before narrowing: 4294967296 becomes 4294967295, where a plain cast would wrap to 0
    // and name a different page.
    page = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(found->get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max()));
  }
  const auto transparent = request.find("transparent");
  auto pages =
      render_selected_pdf_pages(request["input"].get<std::string>(), page, request["scale"].get<double>(),
                                transparent != request.end() && transparent->is_boolean() && transparent->get<bool>());
  if (!pages) return err(pages.error());
  return json{{"Ok", rendered_pages_json(*pages)}};
}

json serve_vector(const json& request) {
  // Absent or null args leave this empty, while [] gives a present but empty list, so the
  // converter can tell the two apart.
  std::optional<std::vector<std::string>> args;
  if (const auto found = request.find("args"); found != request.end() && !found->is_null()) {
    if (!found->is_array()) return err("invalid type: " + command::describe_json(*found) + ", expected a sequence");
    args.emplace();
    for (const auto& arg : *found) {
      if (!arg.is_string()) return err("invalid type: " + command::describe_json(arg) + ", expected a string");
      args->push_back(arg.get<std::string>());
    }
  }
  auto done = convert_vector_graphic_blocking(request["input"].get<std::string>(), request["output"].get<std::string>(),
                                              request["format"].get<std::string>(), args);
  return outcome(done, nullptr);
}

json serve_comic(const json& request, const std::string& format) {
  // The helper's temporary folder is inside its scratch folder, where the parent collects the archive.
  auto folder = paths::private_temp_dir();
  if (!folder) return err(folder.error());
  const auto output = *folder / (std::string(kTempPrefix) + new_uuid_v4() + "." + format);
  auto pages = comic_archive::repack(request["input"].get<std::string>(), output.string(), format);
  if (!pages) return err(pages.error());
  return json{{"Ok", {{"pages", *pages}, {"tempFilePath", utf8_lossy(output.string())}}}};
}

}  // namespace

json serve_helper_request(const std::vector<std::string>& args) {
  if (args.size() < 3) return err("Missing helper request");
  json request;
  try {
    request = json::parse(args[2]);
    wire_bytes::decode_strings(request);
  } catch (const json::exception& e) {  // parse_error, or out_of_range for a number past double
    return err(e.what());
  }
  if (!request.is_object() || !request.contains("input") || !request["input"].is_string()) {
    return err("Missing input path");
  }
  // A missing kind or one that is not a string, such as 7, becomes the empty string and falls
  // through to the last refusal.
  const std::string kind = request.value("kind", json()).is_string() ? request["kind"].get<std::string>() : "";
  if (kind == "pdf") {
    if (!request.contains("scale") || !request["scale"].is_number()) return err("Missing PDF scale");
    return serve_pdf(request);
  }
  if (kind == "vector") {
    if (!request.contains("output") || !request["output"].is_string()) return err("Missing output path");
    if (!request.contains("format") || !request["format"].is_string()) return err("Missing output format");
    return serve_vector(request);
  }
  if (kind == "comic") {
    if (!request.contains("format") || !request["format"].is_string()) return err("Missing comic format");
    const auto format = request["format"].get<std::string>();
    if (format != "cbz" && format != "cbt") return err("Unsupported native comic output");
    return serve_comic(request, format);
  }
  return err("Unknown native conversion helper");
}

bool run_conversion_helper_if_requested(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() < 2 || args[1] != "--conversion-helper") return false;
  json result = serve_helper_request(args);
  wire_bytes::encode_strings(result);
  // Compact dumping escapes line feeds inside strings, which keeps the outcome on one line. The
  // replace handler substitutes invalid UTF-8 instead of throwing, so a result line is still
  // written.
  out << "MPH_RESULT:" << result.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
  return true;
}

}  // namespace mph::convert
