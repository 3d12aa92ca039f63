// The outside-tool runner behind `call_local_tool`: resolves the program, rewrites FFmpeg argument lists so
// that transparency survives, starts the tool as a process of the page's conversion job inside its fence
// (it reads what its arguments name, writes only in the private temporary folder, where its home, caches and
// temporary files go too), relays every diagnostic line as a log event while it runs, and repairs a
// generated 7.1 header afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/jobs/conversion_jobs.h"

namespace mph::convert {

struct ToolRun {
  std::string tool;  // identifier or program name, as the page sent it
  std::vector<std::string> args;
  std::string manual_tool_path;  // "" for none
  std::optional<std::string> working_dir;
  std::optional<std::string> conversion_id;
  std::string label;  // the calling window
  // What the run may read besides what its arguments name (its working folder's files, say).
  std::vector<std::filesystem::path> reads = {};
};

// Sends one log line (or one of the runner's notices) to every window.
using ToolLog = std::function<void(std::string_view event, const std::string& line)>;

// Watches one FFmpeg run's diagnostic lines, on the thread that reads them.
using LineWatcher = std::function<void(const std::string& line)>;
// Given the calling window and FFmpeg's arguments, a watcher for that run, or nothing.
using FfmpegWatch = std::function<LineWatcher(const std::string& label, const std::vector<std::string>& args)>;
// Installed once at start-up, before any tool runs.
void set_ffmpeg_watch(FfmpegWatch watch);

// "sips-log", "magick-log", "iconutil-log", "libreoffice-log", else "ffmpeg-log".
std::string tool_log_event(std::string_view tool);

// The program a tool identifier runs when the page names no path of its own.
std::string resolve_tool_program(const std::string& tool);

// The argument list as that program needs it (older ImageMagick and Pandoc spell some options apart).
std::vector<std::string> adapted_args(const std::string& tool, const std::string& program,
                                      std::vector<std::string> args);

// The failure of a run that ended without success: the tool's exit code with what it printed, or why the
// system stopped it (a ceiling of the run, the kernel for want of memory, another signal).
Failure exit_failure(const std::string& tool, const conversion_jobs::Exit& status, const std::string& diagnostics);

// Blocks until the tool has ended; answers its standard output decoded as UTF-8.
Result<std::string> run_local_tool(const ToolRun& run, const ToolLog& log);

}  // namespace mph::convert
