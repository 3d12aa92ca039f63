#include "core/convert/tool_runner.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/base/tool_names.h"
#include "core/base/tool_output.h"
#include "core/convert/caf_layout.h"
#include "core/convert/tool_dialect.h"
#include "core/convert/vpx_alpha.h"
#include "core/jobs/conversion_jobs.h"
#include "core/tools/locations.h"

extern char** environ;

namespace mph::convert {
namespace {

namespace fs = std::filesystem;
using conversion_jobs::Command;
using conversion_jobs::Process;

bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<fs::path> home() { return tools::home_dir(); }

// The per-user tool folder's copy of a tool, when there is one.
std::optional<std::string> managed(const std::string& tool) {
  auto folder = home();
  if (!folder) return std::nullopt;
  for (const auto& candidate : {*folder / ".morphelio" / tool / tool, *folder / ".morphelio" / tool / "bin" / tool}) {
    if (path_exists(candidate)) return candidate.string();
  }
  return std::nullopt;
}

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    values.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return values;
}

// TeX Live's binary folders for every year from 2023 down to 2000, for this processor.
std::string tex_search_path() {
  const std::string arch = tools::texlive_platform();
  std::string path;
  if (auto bundled = tools::bundled_tex_bin_dir()) path = bundled->string() + ":";
  for (int year = 2023; year >= 2000; --year) {
    path += "/usr/local/texlive/" + std::to_string(year) + "/bin/" + arch;
    if (year > 2000) path += ":";
  }
  return path;
}

std::string exit_sentence(const std::string& tool, const conversion_jobs::Exit& status,
                          const std::string& diagnostics) {
  if (status.code) return tool + " exited with code " + std::to_string(*status.code) + ": " + diagnostics;
  return tool + " was stopped by signal " + std::to_string(status.signal.value_or(0)) + ": " + diagnostics;
}

}  // namespace

std::vector<std::string> adapted_args(const std::string& tool, const std::string& program,
                                      std::vector<std::string> args) {
  if (tool != "magick" && tool != "pandoc") return args;
  return tool_dialect::adapt(tool, tool_dialect::version_line_of(tool, program), std::move(args));
}

std::string tool_log_event(std::string_view tool) { return tool_names::log_event(tool); }

std::string resolve_tool_program(const std::string& tool) {
  if (tool == "ffmpeg") return tools::default_ffmpeg_executable();
  if (tool == "magick") return managed("magick").value_or(tools::magick_executable());
  if (tool == "pandoc") return managed("pandoc").value_or("pandoc");
  if (tool == "libreoffice") {
    if (path_exists(tools::system_libreoffice())) return tools::system_libreoffice();
    if (auto bundled = tools::bundled_libreoffice()) return bundled->string();
    return "soffice";
  }
  return tool;
}

Result<std::string> run_local_tool(const ToolRun& run, const ToolLog& log) {
  std::string program = run.manual_tool_path.empty() ? resolve_tool_program(run.tool) : run.manual_tool_path;
  std::vector<std::string> args = adapted_args(run.tool, program, run.args);
  if (run.tool == "ffmpeg") {
    auto rewritten = vpx_alpha::preserve_alpha(program, args);
    if (!rewritten) return rewritten.failure();
    args = std::move(*rewritten);
  }
  const std::string event = tool_log_event(run.tool);

  Command command{program, args};
  if (run.working_dir) command.working_dir = fs::path(*run.working_dir);
  tools::Environment magick_environment;
  if (run.tool == "magick") {
    magick_environment = tools::bundled_magick_environment(program);
    command.extra_environment = magick_environment;
  } else if (run.tool == "pandoc") {
    auto environment = current_environment();
    environment["PATH"] = tex_search_path() + ":" + environment["PATH"];
    command.environment = std::move(environment);
  }

  auto child = Process::spawn(command, run.label, run.conversion_id);
  if (!child && run.tool == "magick" && !magick_environment.empty() && child.kind() != FailureKind::Cancelled) {
    log(event, "Local magick failed: " + child.error() + ". Trying global magick...");
    Command global{"magick", adapted_args(run.tool, "magick", run.args)};
    global.working_dir = command.working_dir;
    child = Process::spawn(global, run.label, run.conversion_id);
  }
  if (!child) return child.failure();

  auto done = conversion_jobs::wait_reading_stderr(std::move(*child),
                                                   [&log, event](const std::string& line) { log(event, line); });
  if (!done) return done.failure();

  if (done->status.success()) {
    if (run.tool == "ffmpeg" && !args.empty()) {
      auto fixed = caf_layout::normalize_generated_audio_layout(args.back());
      if (!fixed) return fail(fixed.kind(), "Could not finalize audio channel layout: " + fixed.error());
      if (*fixed) log(event, "Preserved native 7.1 channel order in the output header");
    }
    return utf8_lossy(done->stdout_bytes);
  }
  return fail(FailureKind::ToolFailed, exit_sentence(run.tool, done->status, utf8_lossy(done->stderr_bytes)));
}

}  // namespace mph::convert
