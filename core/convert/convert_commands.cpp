// The conversion commands the pages call: jobs, converter-owned temporary files, commits, outside tools
// and the native converters. Each checks every path a page sends before anything is touched.
#include "core/convert/convert_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "core/base/paths.h"
#include "core/base/tool_names.h"
#include "core/base/uuid.h"
#include "core/command/command.h"
#include "core/config/capabilities.h"
#include "core/convert/animated_image.h"
#include "core/convert/helper.h"
#include "core/convert/media_probe.h"
#include "core/convert/native_converters.h"
#include "core/convert/output_commit.h"
#include "core/convert/temp_files.h"
#include "core/convert/tool_args.h"
#include "core/convert/tool_runner.h"
#include "core/jobs/conversion_jobs.h"
#include "core/jobs/output_names.h"
#include "core/quick/file_progress.h"
#include "core/scope/path_access.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOutsideScope = "the file is outside the permitted scope";

// What the conversion commands may reach: the run-time additions and anything in the temporary folder.
constexpr scope::Reach kConversionReach{.runtime = true, .temp = true};
// Sources of the editors and previews: chosen files, or files the converter itself wrote.
constexpr scope::Reach kSourceReach{.runtime = true, .owned_temp = true};

std::optional<scope::CheckedPath> permitted(const Call& call, const std::string& path, const scope::Reach& reach) {
  return scope::check_path(call.app, call.label, path, reach);
}

bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The one path check for a file a native converter reads; the sentence names the path as the page sent it.
std::optional<std::string> readable(const Call& call, const std::string& path) {
  auto checked = permitted(call, path, kConversionReach);
  if (!checked) {
    call.fail(FailureKind::OutsideScope, "Could not read file " + path + ": " + kOutsideScope);
    return std::nullopt;
  }
  return checked->target.string();
}

std::optional<std::string> writable(const Call& call, const std::string& path) {
  auto checked = permitted(call, path, kConversionReach);
  if (!checked) {
    call.fail(FailureKind::OutsideScope, "Could not write file " + path + ": " + kOutsideScope);
    return std::nullopt;
  }
  return checked->target.string();
}

// A worker task that ends without an answer is the command's failure, named after the task.
template <class Work>
auto answer_of_task(std::string_view task, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(std::string(task) + " task failed: " + e.what());
  }
}

// What a tool reads of a folder it runs in only because a document there is in reach (the pictures beside
// it): the folder's entries but the hidden ones, where a home folder keeps its keys and settings.
std::vector<fs::path> unhidden_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.path().filename().native().starts_with('.')) entries.push_back(entry.path());
  }
  return entries;
}

}  // namespace

void begin_conversion(const Call& call) { call.answer(conversion_jobs::begin(call.label, *call.job)); }

void finish_conversion(const Call& call) { call.answer(conversion_jobs::finish(call.label, *call.job)); }

void cancel_conversion(const Call& call) { call.answer(conversion_jobs::cancel(call.label, *call.job)); }

void write_temp_file(const Call& call) {
  const auto bytes = call.bytes("fileBytes");
  auto written = convert::write_temp_file(bytes, call.opt_text("extension").value_or("tmp"));
  if (written) remember_window_temp_file(call.label, *written);
  call.answer(written);
}

void read_file_as_base64(const Call& call) {
  const auto path = call.text("filePath");
  auto checked = permitted(call, path, kConversionReach);
  if (!checked) return call.fail(FailureKind::OutsideScope, "Could not read file " + path + ": " + kOutsideScope);
  Fd fd;
  if (int error = scope::open_checked(*checked, O_RDONLY, fd)) {
    return call.fail(os_failure(error, "Could not read file " + path + ": "));
  }
  call.answer(convert::read_file_as_base64(path, std::move(fd)));
}

void remove_owned_temp_file(const Call& call) { call.answer(convert::remove_owned_temp_file(call.text("filePath"))); }

void conversion_test_temp_file_exists(const Call& call) {
  call.fail(FailureKind::Failed, "Conversion-test temp-file inspection is only available in debug builds");
}
void list_conversion_test_temp_files(const Call& call) {
  call.fail(FailureKind::Failed, "Conversion-test temp snapshots are only available in debug builds");
}
void remove_conversion_test_temp_file(const Call& call) {
  call.fail(FailureKind::Failed, "Conversion-test cleanup is only available in debug builds");
}

void copy_file_preserving_resources(const Call& call) {
  const auto source = call.text("source");
  const auto destination = call.text("destination");
  auto from = permitted(call, source, kConversionReach);
  auto to = permitted(call, destination, kConversionReach);
  if (!from || !to) return call.fail(FailureKind::OutsideScope, std::string("cp command failed: ") + kOutsideScope);
  call.answer(copy_file_preserving_resources_blocking(from->target, destination));
}

void commit_conversion_output(const Call& call) {
  const auto source = call.text("source");
  const auto destination = call.text("destination");
  auto from = permitted(call, source, {.temp = true});
  if (!from || !permitted(call, destination, kConversionReach)) {
    return call.fail(FailureKind::OutsideScope, "Converted file or destination is outside the permitted scope");
  }
  // A right-click output is saved over the placeholder its window holds for it, and only while that is
  // still there.
  const bool held = output_names::held_by(call.label, destination) == output_names::Held::Placeholder;
  std::string reason;
  auto committed = commit_completed_file(call.label, call.job, from->target, destination, &reason,
                                         held ? Placement::OverHeldPlaceholder : Placement::Anywhere);
  // Its placeholder taken away before the save: the job ends as it does when that happens earlier.
  if (held && !committed && committed.kind() == FailureKind::Cancelled) quick::progress::abandon(destination);
  // The user chose the destination and never saw the staging file beside it: the sentence names the one.
  if (!committed && committed.kind() == FailureKind::Io) {
    // A failure the system gave no words for keeps its own.
    return call.fail(FailureKind::Io, save_failure_sentence(destination, reason.empty() ? committed.error() : reason));
  }
  if (!committed) return call.fail(committed.failure());
  // Saved under another name than the one asked for: the page may show and open what it saved.
  if (*committed != fs::path(destination)) call.app.fs_scope().allow_file(committed->string());
  call.ok(committed->string());
}

void commit_conversion_outputs(const Call& call) {
  const auto sources = call.texts("sources");
  const auto destinations = call.texts("destinations");
  std::vector<fs::path> from, to;
  for (const auto& source : sources) {
    auto checked = permitted(call, source, {.temp = true});
    if (!checked) break;
    from.push_back(checked->target);
  }
  bool reachable = from.size() == sources.size();
  for (const auto& destination : destinations) {
    if (!reachable || !permitted(call, destination, kConversionReach)) {
      reachable = false;
      break;
    }
    to.emplace_back(destination);
  }
  if (!reachable) {
    return call.fail(FailureKind::OutsideScope, "Converted file or destination is outside the permitted scope");
  }
  const auto together = call.opt_text("together");
  // A name for a folder of their own is a name, never a path.
  if (together &&
      (together->empty() || together->find('/') != std::string::npos || *together == "." || *together == "..")) {
    return call.fail(FailureKind::InvalidArgument, "Invalid folder name for the converted files");
  }
  std::string reason;
  auto committed = commit_completed_files(call.label, call.job, from, to, together, &reason);
  if (!committed && committed.kind() == FailureKind::Io && !to.empty()) {
    return call.fail(FailureKind::Io, save_failure_sentence(to.front(), reason.empty() ? committed.error() : reason));
  }
  if (!committed) return call.fail(committed.failure());
  nlohmann::json landed = nlohmann::json::array();
  for (std::size_t i = 0; i < committed->size(); ++i) {
    // Saved under another name than the one asked for: the page may show and open what it saved.
    if ((*committed)[i] != to[i]) call.app.fs_scope().allow_file((*committed)[i].string());
    landed.push_back((*committed)[i].string());
  }
  call.ok(landed);
}

void hold_conversion_output(const Call& call) {
  const auto destination = call.text("destination");
  if (!permitted(call, destination, kConversionReach)) {
    return call.fail(FailureKind::OutsideScope, "The destination is outside the permitted scope");
  }
  auto held = hold_save_destination(call.label, *call.job, destination);
  if (!held) return call.fail(held.failure());
  // Held under another name than the one asked for: the page may save, show and open it there.
  if (*held != fs::path(destination)) call.app.fs_scope().allow_file(held->string());
  call.ok(held->string());
}

void check_save_destination(const Call& call) {
  const auto path = call.text("path");
  auto checked = permitted(call, path, kConversionReach);
  if (!checked) return call.fail(FailureKind::OutsideScope, "The destination is outside the permitted scope");
  std::error_code error;
  const bool folder = fs::is_directory(checked->target, error);
  const fs::path probed = folder ? checked->target : checked->target.parent_path();
  if (const int code = probe_folder_for_writing(probed); code != 0) {
    const std::string reason = std::strerror(code);
    // The folder as the user chose it, not as links resolve it.
    const fs::path shown(path);
    return call.fail(FailureKind::Io, folder ? "Could not save the converted files in " + shown.string() + ": " + reason
                                             : save_failure_sentence(shown, reason));
  }
  call.ok(nullptr);
}

void convert_vector_graphic(const Call& call) {
  static constexpr std::string_view kFormats[] = {"svg", "svgz", "jpg", "jpeg", "png", "webp", "pdf"};
  const auto format = call.text("outputFormat");
  if (std::find(std::begin(kFormats), std::end(kFormats), format) == std::end(kFormats)) {
    return call.fail(FailureKind::InvalidArgument, "Unsupported vector output format: " + format);
  }
  const auto input = readable(call, call.text("inputPath"));
  if (!input) return;
  const auto output = writable(call, call.text("outputPath"));
  if (!output) return;
  std::optional<std::vector<std::string>> extra;
  if (call.has("extraArgs")) extra = call.texts("extraArgs");
  if (!call.job) {
    return call.answer(answer_of_task("Vector conversion",
                                      [&] { return convert_vector_graphic_blocking(*input, *output, format, extra); }));
  }
  const nlohmann::json request{{"kind", "vector"},
                               {"input", *input},
                               {"output", *output},
                               {"format", format},
                               {"args", extra ? nlohmann::json(*extra) : nlohmann::json()}};
  auto done = run_conversion_helper(call.label, *call.job, request);
  if (!done) return call.fail(done.failure());
  call.ok(nullptr);
}

void probe_media_streams(const Call& call) {
  const auto path = call.text("filePath");
  // A missing file and one out of reach get one answer, so that a page learns nothing of what exists.
  if (!permitted(call, path, kConversionReach) || !regular_file(path)) {
    return call.fail(FailureKind::OutsideScope, "Could not read file " + path + ": " + kOutsideScope);
  }
  try {
    auto probe = probe_media_streams_blocking(path);
    if (!probe) return call.fail(probe.failure());
    // The wire form sorts keys; the order is the probe's own only where it is written out whole.
    call.ok(probe->to_json());
  } catch (const std::exception& e) {
    call.fail(FailureKind::Failed, std::string("Media probe task failed: ") + e.what());
  }
}

void render_pdf_pages(const Call& call) {
  const double scale = call.opt_number("scale").value_or(2.0);
  if (!std::isfinite(scale) || scale < 0.25 || scale > 600.0 / 72.0) {
    // The number as the page sent it: the shortest form that reads back the same.
    char shortest[32];
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, scale).ptr;
    return call.fail(FailureKind::InvalidArgument,
                     "PDF render scale must be between 0.25 and 600/72, received " + std::string(shortest, end));
  }
  const auto input = readable(call, call.text("filePath"));
  if (!input) return;
  std::optional<std::uint32_t> page;
  if (auto asked = call.opt_count("page")) {
    page = static_cast<std::uint32_t>(std::min<std::uint64_t>(*asked, std::numeric_limits<std::uint32_t>::max()));
  }
  const bool transparent = call.opt_flag("transparent").value_or(false);
  if (!call.job) {
    auto pages =
        answer_of_task("PDF render", [&] { return render_selected_pdf_pages(*input, page, scale, transparent); });
    if (!pages) return call.fail(pages.failure());
    // Pages rendered here belong to the window that asked: they go when it closes, if it has not used them.
    for (const auto& one : *pages) remember_window_temp_file(call.label, one.temp_file_path);
    return call.ok(rendered_pages_json(*pages));
  }
  const nlohmann::json request{{"kind", "pdf"},
                               {"input", *input},
                               {"scale", scale},
                               {"page", page ? nlohmann::json(*page) : nlohmann::json()},
                               {"transparent", transparent}};
  auto value = run_conversion_helper(call.label, *call.job, request);
  if (!value) return call.fail(value.failure());
  auto pages = rendered_pages_from_json(*value);
  if (!pages) return call.fail(pages.failure());
  call.ok(rendered_pages_json(*pages));
}

void call_local_tool(const Call& call) {
  const auto tool = call.text("tool");
  if (std::find(std::begin(tool_names::kRunnable), std::end(tool_names::kRunnable), tool) ==
      std::end(tool_names::kRunnable)) {
    return call.fail(FailureKind::InvalidArgument, "Unknown tool: " + tool);
  }
  // The tool runs in the page's working folder, or else in the private temporary folder. Whatever its
  // arguments make it read or write must be in reach, names relative to that folder included. The folder
  // itself is in reach, or it holds a file the arguments name that is (a document beside its pictures).
  std::optional<std::string> working_dir = call.opt_text("workingDir");
  std::optional<fs::path> unanchored;
  std::vector<fs::path> folder_reads;
  if (working_dir) {
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(fs::path(*working_dir), error);
    if (error || !fs::path(*working_dir).is_absolute() || !fs::is_directory(folder, error)) {
      return call.fail(FailureKind::OutsideScope,
                       "Could not run " + tool + ": " + *working_dir + " is outside the permitted scope");
    }
    if (permitted(call, *working_dir, kConversionReach)) {
      folder_reads.push_back(folder);
    } else {
      unanchored = folder;
    }
  } else if (auto temp = paths::private_temp_dir()) {
    working_dir = temp->string();
  }
  auto args = call.texts("args");
  const auto reach = tool_reach(tool, args, working_dir.value_or("/"));
  if (reach.refused) {
    return call.fail(FailureKind::OutsideScope, "Could not run " + tool + ": " + *reach.refused + " is not allowed");
  }
  for (const auto& path : reach.paths) {
    auto checked = permitted(call, path.string(), kConversionReach);
    if (!checked) {
      return call.fail(FailureKind::OutsideScope,
                       "Could not run " + tool + ": " + path.string() + " is outside the permitted scope");
    }
    if (unanchored && checked->target.parent_path() == *unanchored && regular_file(checked->target)) {
      unanchored.reset();
    }
  }
  if (unanchored) {
    return call.fail(FailureKind::OutsideScope,
                     "Could not run " + tool + ": " + *working_dir + " is outside the permitted scope");
  }
  if (working_dir && folder_reads.empty()) folder_reads = unhidden_entries(*working_dir);
  ToolRun run{tool,     std::move(args), call.text("manualToolPath"), working_dir,
              call.job, call.label,      std::move(folder_reads)};
  desktop::AppHandle& app = call.app;
  call.answer(run_local_tool(
      run, [&app](std::string_view event, const std::string& line) { app.emit(event, nlohmann::json(line)); }));
}

void prepare_animated_image(const Call& call) {
  const auto input = call.text("inputPath");
  if (!regular_file(input) || !permitted(call, input, kSourceReach)) return call.refuse();
  desktop::AppHandle& app = call.app;
  auto prepared =
      animated_image::prepare(input, call.label, call.job, [&app] { return animated_image::detected_tools(app); });
  if (!prepared) return call.fail(prepared.failure());
  call.ok(*prepared ? nlohmann::json(**prepared) : nlohmann::json());
}

void convert_cbr_archive(const Call& call) {
  const auto format = call.text("format");
  if (format != "cbz" && format != "cbt")
    return call.fail(FailureKind::InvalidArgument, "Unsupported native comic output");
  const auto input = readable(call, call.text("filePath"));
  if (!input) return;
  // Comics always run in the helper, so a cancel can stop them; without a job of the page's, one of our own.
  const bool own_job = !call.job;
  const std::string job = own_job ? new_uuid_v4() : *call.job;
  if (own_job) {
    if (auto begun = conversion_jobs::begin(call.label, job); !begun) return call.fail(begun.failure());
  }
  auto value = run_conversion_helper(call.label, job, {{"kind", "comic"}, {"input", *input}, {"format", format}});
  if (own_job) {
    if (auto finished = conversion_jobs::finish(call.label, job); !finished) return call.fail(finished.failure());
    if (value) remember_window_temp_file(call.label, (*value)["tempFilePath"].get<std::string>());
  }
  call.answer(value);
}

void allow_portable_preview(const Call& call) { call.fail(FailureKind::Failed, "macOS uses the native preview"); }

}  // namespace mph::convert
