// The outside tools as the pages ask about them: detection, installation state and tool paths.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop/desktop.h"

namespace mph::shell {
struct Call;
}

namespace mph::tools {

// Tool identifiers, in the order they are listed everywhere.
inline constexpr const char* kToolIds[] = {"ffmpeg", "magick", "pandoc", "libreoffice", "tex"};

struct InstallState {
  bool running = false;
  std::vector<std::string> queue;
  double overall_percent = 0;
  nlohmann::json current;  // the last progress report of the run, or null
  std::vector<std::string> completed;
  std::vector<nlohmann::json> failed;  // {tool, error}
  nlohmann::json to_json() const;
};

InstallState install_state(desktop::AppHandle& app);

// The platform key: "linux_x86_64" on x86_64, "linux_arm64" on aarch64.
std::string platform_key();

using shell::Call;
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
