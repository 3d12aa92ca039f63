// Running an outside tool once for the editors' preview material (posters, playback movies, metadata,
// encoder formats, headers, precision): captured in full, bounded in time, leaving no process behind.
//
// Each run leads a process group of its own with standard input on the null device, so neither a tool that
// waits for input nor one that leaves children can outlive it: at the limit, or when the wait is abandoned,
// the whole group is killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/jobs/conversion_jobs.h"
#include "platform/desktop/desktop.h"

namespace mph::previews {

inline constexpr std::chrono::seconds kToolLimit{20};
inline constexpr std::string_view kTooLong = "Reading the preview took too long";

// A finished run, unjudged: a failure status is the caller's to interpret.
struct ToolOutput {
  conversion_jobs::Exit status;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The bytes read as UTF-8, invalid sequences as U+FFFD.
  std::string out() const;
  std::string err() const;
};

// The program (absolute, or a bare name found on the search path) with the arguments one by one.
Result<ToolOutput> editor_command(const std::string& program, const std::vector<std::string>& args);
// The same under a limit of the caller's own.
Result<ToolOutput> editor_command(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit);

// FFmpeg, after WebM and Matroska inputs with transparency were given the decoder that keeps it.
Result<ToolOutput> ffmpeg_editor_command(const std::string& program, const std::vector<std::string>& args);

// FFmpeg's description of a source as "ffmpeg -i" writes it (the text up to where an output would start):
// read with FFmpeg's libraries in this process when the program would open the file as they do, otherwise
// from `program` itself.
Result<std::string> ffmpeg_source_description(const std::string& program, const std::string& path);

// One lookup per tool and request: the memo keeps the first answer found and is asked before detection.
using ToolMemo = std::optional<std::string>;
Result<std::string> editor_tool(desktop::AppHandle& app, ToolMemo& memo, std::string_view tool);

// Tests shorten the limit; nothing restores it.
void set_tool_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

}  // namespace mph::previews
