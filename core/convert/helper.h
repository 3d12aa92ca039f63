// The one-shot conversion helper: the executable started with "--conversion-helper" and a JSON request.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/convert/native_converters.h"

namespace mph::convert {

// The outcome line's JSON: {"Ok": value} or {"Err": sentence}.
nlohmann::json serve_helper_request(const std::vector<std::string>& args);

// True when args[1] is exactly "--conversion-helper": the request in args[2] has been served and one line
// "MPH_RESULT:" + compact JSON written to out. Runs before anything touches the display or the bus.
bool run_conversion_helper_if_requested(const std::vector<std::string>& args, std::ostream& out);

// The parent's side. Starts the helper (the helper program beside the running executable, else the running
// executable itself, or `program` when one is given) as a process
// of the conversion job, with a scratch folder of its own as its temporary folder, and answers the value of
// its result line. The files it made for the pages are moved to converter-owned names and registered with the
// job; the scratch folder is gone when this returns, however it ended.
Result<nlohmann::json> run_conversion_helper(const std::string& label, const std::string& conversion_id,
                                             const nlohmann::json& request, const std::filesystem::path& program = {});

// The outcome on the last "MPH_RESULT:" line of the helper's standard output: its "Ok" value, or its "Err"
// sentence, or the reader's own failure.
Result<nlohmann::json> read_helper_outcome(std::string_view output);

// Rendered pages as the helper answers them: a list of objects (keys in any order, others ignored) or of
// [path, width, height] triples; the first element that does not fit fails with the reader's sentence.
Result<std::vector<RenderedPdfPage>> rendered_pages_from_json(const nlohmann::json& value);
nlohmann::json rendered_pages_json(const std::vector<RenderedPdfPage>& pages);

}  // namespace mph::convert
