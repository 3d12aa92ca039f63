// The parent's side of the conversion helper: one short-lived copy of our own executable per native
// conversion that belongs to a job, so that cancelling the job kills the work with the job's other children.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/base/paths.h"
#include "core/base/tool_output.h"
#include "core/base/uuid.h"
#include "core/base/wire_bytes.h"
#include "core/command/command.h"
#include "core/convert/helper.h"
#include "core/convert/temp_files.h"
#include "core/jobs/conversion_jobs.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kResultPrefix = "MPH_RESULT:";

// The helper's scratch folder, removed with whatever is still in it on every way out.
class Scratch {
 public:
  explicit Scratch(fs::path path) : path_(std::move(path)) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

constexpr std::string_view kHelperProgram = "MorphelioHelper";

// The helper program beside the running executable: it binds only the converters' libraries at its start,
// where the application itself would bind its toolkit's and browser's too, several times the work of a
// small conversion. A folder without it (a program built on its own) starts the running executable, which
// serves the same request.
Result<fs::path> helper_program() {
  std::error_code error;
  auto own = fs::read_symlink("/proc/self/exe", error);
  if (error) return os_failure(error.value(), "Could not find the running executable: ");
  // A link is followed: the run's fence admits the folder the program itself lies in.
  const auto beside = fs::canonical(own.parent_path() / kHelperProgram, error);
  if (!error && ::access(beside.c_str(), X_OK) == 0) return beside;
  return own;
}

// Moves one file the helper made to a converter-owned name registered with the job; answers the new path.
Result<std::string> take_over(const std::string& label, const std::string& conversion_id, const Scratch& scratch,
                              const std::string& made, const std::string& extension) {
  // Only what the helper made in its own folder is ever moved.
  std::error_code error;
  const auto source = fs::weakly_canonical(made, error);
  if (error || !paths::is_inside(source, scratch.path())) {
    return fail("Native conversion helper returned a file outside its folder: " + made);
  }
  auto folder = paths::private_temp_dir();
  if (!folder) return folder.failure();
  const fs::path target = *folder / (std::string(kTempPrefix) + new_uuid_v4() + "." + extension);
  if (::rename(source.c_str(), target.c_str()) != 0) return os_failure(errno, "Could not move the helper's output: ");
  auto owned = conversion_jobs::own_temporary_output(label, conversion_id, target);
  if (!owned) return owned.failure();
  return utf8_lossy(target.string());
}

Result<json> take_over_outputs(const std::string& label, const std::string& conversion_id, const json& request,
                               const Scratch& scratch, json value) {
  if (value.is_array()) {
    for (auto& page : value) {
      if (!page.is_object() || !page.contains("tempFilePath") || !page["tempFilePath"].is_string()) continue;
      auto moved = take_over(label, conversion_id, scratch, page["tempFilePath"].get<std::string>(), "png");
      if (!moved) return moved.failure();
      page["tempFilePath"] = *moved;
    }
  }
  const auto kind = request.find("kind");
  if (kind != request.end() && *kind == "comic") {
    if (!value.is_object() || !value.contains("tempFilePath") || !value["tempFilePath"].is_string()) {
      return fail("Comic helper returned no output");
    }
    const auto format = request.find("format");
    if (format == request.end() || !format->is_string())
      return fail(FailureKind::InvalidArgument, "Missing comic format");
    auto moved =
        take_over(label, conversion_id, scratch, value["tempFilePath"].get<std::string>(), format->get<std::string>());
    if (!moved) return moved.failure();
    value["tempFilePath"] = *moved;
  }
  return value;
}

Failure reader_type(const json& value, std::string_view expected) {
  return fail("invalid type: " + command::describe_json(value) + ", expected " + std::string(expected));
}

Result<std::uint32_t> page_side(const json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return fail("invalid value: " + command::describe_json(value) + ", expected u32");
  return reader_type(value, "u32");
}

Result<RenderedPdfPage> rendered_page_from_json(const json& value) {
  const json* path = nullptr;
  const json* width = nullptr;
  const json* height = nullptr;
  if (value.is_object()) {
    for (const char* key : {"tempFilePath", "width", "height"}) {
      if (!value.contains(key)) return fail(std::string("missing field `") + key + "`");
    }
    path = &value["tempFilePath"];
    width = &value["width"];
    height = &value["height"];
  } else if (value.is_array()) {
    if (value.size() != 3) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct RenderedPdfPage with 3 elements");
    }
    path = &value[0];
    width = &value[1];
    height = &value[2];
  } else {
    return reader_type(value, "struct RenderedPdfPage");
  }
  if (!path->is_string()) return reader_type(*path, "a string");
  auto w = page_side(*width);
  if (!w) return w.failure();
  auto h = page_side(*height);
  if (!h) return h.failure();
  return RenderedPdfPage{path->get<std::string>(), *w, *h};
}

}  // namespace

Result<std::vector<RenderedPdfPage>> rendered_pages_from_json(const json& value) {
  if (!value.is_array()) return reader_type(value, "a sequence");
  std::vector<RenderedPdfPage> pages;
  for (const auto& element : value) {
    auto page = rendered_page_from_json(element);
    if (!page) return page.failure();
    pages.push_back(std::move(*page));
  }
  return pages;
}

json rendered_pages_json(const std::vector<RenderedPdfPage>& pages) {
  json list = json::array();
  for (const auto& page : pages) {
    list.push_back({{"tempFilePath", page.temp_file_path}, {"width", page.width}, {"height", page.height}});
  }
  return list;
}

Result<json> read_helper_outcome(std::string_view output) {
  const std::string text = utf8_lossy(output);
  const std::string_view all(text);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto feed = all.find('\n', start);
    if (feed == std::string_view::npos) {
      // Text after the last line feed is a line of its own, taken as it is.
      lines.push_back(all.substr(start));
      break;
    }
    auto line = all.substr(start, feed - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  std::optional<std::string_view> found;
  // The last result line counts, however many came before it; an earlier one is never tried.
  for (auto line = lines.rbegin(); line != lines.rend() && !found; ++line) {
    if (line->starts_with(kResultPrefix)) found = line->substr(kResultPrefix.size());
  }
  if (!found) return fail("Native conversion helper returned no result");
  json outcome;
  try {
    outcome = json::parse(*found);
    wire_bytes::decode_strings(outcome);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (!outcome.is_object() || outcome.size() != 1) {
    return fail("invalid type: " + command::describe_json(outcome) + ", expected a map with one key Ok or Err");
  }
  if (outcome.contains("Ok")) return outcome["Ok"];
  if (outcome.contains("Err")) {
    if (!outcome["Err"].is_string()) {
      return fail("invalid type: " + command::describe_json(outcome["Err"]) + ", expected a string");
    }
    return fail(outcome["Err"].get<std::string>());
  }
  return fail("unknown variant `" + outcome.begin().key() + "`, expected `Ok` or `Err`");
}

Result<json> run_conversion_helper(const std::string& label, const std::string& conversion_id, const json& request,
                                   const fs::path& program) {
  auto folder = paths::private_temp_dir();
  if (!folder) return folder.failure();
  const fs::path scratch_path = *folder / ("mph-helper-" + new_uuid_v4());
  if (::mkdir(scratch_path.c_str(), 0777) != 0) return os_failure(errno, "Could not create the helper's folder: ");
  const Scratch scratch(scratch_path);

  fs::path executable = program;
  if (executable.empty()) {
    auto helper = helper_program();
    if (!helper) return helper.failure();
    executable = std::move(*helper);
  }
  // The request's paths are the user's bytes, and its JSON must be UTF-8.
  json sent = request;
  wire_bytes::encode_strings(sent);
  conversion_jobs::Command command{executable.string(),
                                   {"--conversion-helper", sent.dump(-1, ' ', false, json::error_handler_t::replace)}};
  for (const char* name : {"TMPDIR", "TMP", "TEMP"})
    command.extra_environment.emplace_back(name, scratch_path.string());
  // The helper reads the request's input and writes in its folder, and in the output a request names.
  for (const auto& [field, into] :
       {std::pair{"input", &command.fence.reads}, std::pair{"output", &command.fence.writes}}) {
    if (const auto found = request.find(field); found != request.end() && found->is_string()) {
      into->emplace_back(found->get<std::string>());
    }
  }

  Result<conversion_jobs::Output> done = fail("");
  {
    auto child = conversion_jobs::Process::spawn(command, label, conversion_id);
    if (!child) return child.failure();
    // Standard error is drained while the helper runs, so that it never stalls on a full pipe, and dropped.
    done = conversion_jobs::wait_reading_stderr(std::move(*child));
  }
  if (!done) return done.failure();
  if (!done->status.success()) return fail("Native conversion helper failed");
  auto value = read_helper_outcome(done->stdout_bytes);
  if (!value) return value.failure();
  return take_over_outputs(label, conversion_id, request, scratch, std::move(*value));
}

}  // namespace mph::convert
