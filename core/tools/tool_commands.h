// The outside tools as the pages ask about them: detection, tool paths, the older one-by-one checks and
// the installation state.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/tool_names.h"
#include "core/tools/tool_state.h"
#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}

namespace mph::tools {

// Tool identifiers, in the order they are listed everywhere.
inline constexpr const auto& kToolIds = tool_names::kManaged;

InstallState install_state(desktop::AppHandle& app);

// The program a chosen path stands for: the path itself, or for LibreOffice the program inside a chosen
// ".app" folder; "Unknown tool", "Choose an absolute executable path" or "Choose the tool's executable or
// LibreOffice application" otherwise.
Result<std::filesystem::path> selected_tool_path(const std::string& tool, const std::string& path);

// A chosen program probed and checked against its tool: {path, version, "custom"}, or the probe's failure
// text, or "The selected program is not the requested tool". Stores nothing and leaves the cache alone.
Result<DetectedTool> validated_tool_path(const std::string& tool, const std::string& path);

// The detected program of a tool, located again on the current PATH and shown in the file manager.
Result<void> reveal_tool(desktop::AppHandle& app, const std::string& label, const std::string& tool);

// The identifiers that detection found, in the detection map's order.
std::vector<std::string> installed_tool_ids(desktop::AppHandle& app, bool refresh);

// The five overview rows, filled from detection and the detection notes; the catalogue's fields stay empty.
nlohmann::json tool_rows(const DetectionMap& detected, const std::map<std::string, std::string>& notes);

using command::Call;
void check_ffmpeg_and_pandoc(const Call& call);
void check_libreoffice(const Call& call);
void check_tex(const Call& call);
void check_raw_support(const Call& call);
void clear_installation(const Call& call);
void download_dependencies(const Call& call);
void get_user_os(const Call& call);
void validate_tool_path(const Call& call);
void forget_detected_tools(const Call& call);
void tool_install_state(const Call& call);
void cancel_tool_install(const Call& call);
void install_tools(const Call& call);
void reveal_installed_tool(const Call& call);
void installed_tools(const Call& call);
void tools_overview(const Call& call);

}  // namespace mph::tools
