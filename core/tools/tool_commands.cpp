// Until detection and the installer stand, these answer fixed values of the shapes the pages rely on:
// no tool detected, nothing installing, no catalogue.
#include "core/tools/tool_commands.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/shell/command_table.h"
#include "core/tools/tool_state.h"

namespace mph::tools {
namespace {

using nlohmann::json;

bool known_tool(const std::string& tool) {
  return std::any_of(std::begin(kToolIds), std::end(kToolIds), [&](const char* id) { return tool == id; });
}

// An absolute path to an existing executable regular file.
bool absolute_executable(const std::string& path) {
  if (!std::filesystem::path(path).is_absolute()) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

json InstallState::to_json() const {
  json failures = json::array();
  for (const auto& failure : failed) failures.push_back(failure);
  return json{{"running", running},   {"queue", queue},         {"overallPercent", overall_percent},
              {"current", current},   {"completed", completed}, {"failed", failures}};
}

InstallState install_state(desktop::AppHandle&) { return InstallState{}; }

std::string platform_key() {
  utsname name{};
  uname(&name);
  return std::string(name.machine) == "aarch64" ? "linux_arm64" : "linux_x86_64";
}

void check_ffmpeg_and_pandoc(const Call& call) { call.ok("FFmpeg: not found; Pandoc: not found; Magick not found"); }
void check_libreoffice(const Call& call) { call.ok("Libreoffice: not found"); }
void check_tex(const Call& call) { call.ok("TeX/LaTeX: not found"); }
void check_raw_support(const Call& call) { call.ok("ImageMagick was not found, so camera raw files cannot be read"); }

void clear_installation(const Call& call) {
  const auto tool = call.text("tool");
  if (tool != "tex" && tool != "raw" && tool != "libreoffice" && tool != "ffmpeg") {
    return call.fail("Invalid tool specified");
  }
  call.ok();
}

void download_dependencies(const Call& call) { call.fail("Tool downloads are not available in this build"); }

void get_user_os(const Call& call) { call.ok(platform_key()); }

void validate_tool_path(const Call& call) {
  const auto tool = call.text("tool");
  if (!known_tool(tool)) return call.fail("Unknown tool");
  if (!absolute_executable(call.text("path"))) return call.fail("Choose an absolute executable path");
  call.fail("The selected program is not the requested tool");
}

void forget_detected_tools(const Call& call) {
  call.app.emit("tools://changed", nullptr);
  call.ok();
}

void tool_install_state(const Call& call) { call.ok(install_state(call.app).to_json()); }

void cancel_tool_install(const Call& call) {
  call.app.state<ToolState>().cancel.store(true, std::memory_order_release);
  call.ok();
}

void install_tools(const Call& call) {
  call.fail("Couldn't load tool downloads (the tool catalogue is not available in this build)");
}

void reveal_installed_tool(const Call& call) { call.fail("Tool is unavailable"); }

void installed_tools(const Call& call) { call.ok(json::array()); }

void tools_overview(const Call& call) {
  json rows = json::array();
  for (const char* id : kToolIds) rows.push_back(json{{"id", id}, {"installed", false}});
  call.ok(json{{"platform", platform_key()},
               {"bundle", "tools-2026.11.0"},
               {"bundleError", "The tool catalogue is not available in this build"},
               {"releaseUrl", nullptr},
               {"sourcesUrl", nullptr},
               {"tools", rows},
               {"install", install_state(call.app).to_json()}});
}

}  // namespace mph::tools
