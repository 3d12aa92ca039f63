// What an outside tool's argument list makes the tool reach. A page names the arguments, so every file or
// folder they can make the tool read or write is listed here for the one path check: whole arguments,
// values inside options ("--include-in-header=<file>", "-A<file>"), names inside filter graphs and picture
// coders, names relative to the working folder, and file addresses. What no path check can make harmless
// is refused outright: addresses of the network, FFmpeg's protocols and list readers, and filter sources
// that open files of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mph::convert {

struct ToolReach {
  std::vector<std::filesystem::path> paths;  // absolute, each to pass the path check
  std::optional<std::string> refused;        // the first argument that can never run, as the page sent it
};

// `working_dir` is the folder the tool runs in, for names given relative to it.
ToolReach tool_reach(std::string_view tool, const std::vector<std::string>& args,
                     const std::filesystem::path& working_dir);

}  // namespace mph::convert
