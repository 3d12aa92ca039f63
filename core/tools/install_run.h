// An install run: the tools the user chose, one after the other in the background, one overall
// percentage for the whole run, and an end that tells every window and empties the detection cache.
// Only one run exists at a time; a cancel request stops the current download and skips the rest.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/tools/installer.h"
#include "core/tools/tool_state.h"
#include "platform/desktop/desktop.h"

namespace mph::tools {

// The requested tools in the fixed tool order, unknown identifiers and repeats dropped.
std::vector<std::string> install_queue(const std::vector<std::string>& requested);

// Starts a run: nothing when it started or nothing was to be installed, "Tools are already being
// installed" while one runs, or the catalogue's sentence (after ending the run with every tool failed).
// The tools are installed by `install` (install_one in the program) on a worker of the runtime.
using ToolInstaller = std::function<Result<void>(const Manifest&, const std::string& tool, const InstallProgress&)>;
Result<void> start_install_run(desktop::AppHandle& app, const InstallerSource& source,
                               const std::vector<std::string>& requested, ToolInstaller install = {});

// Ends a run: the detection cache goes, the outcome is recorded and "tools://install-finished" and
// "tools://changed" are sent.
void finish_install(desktop::AppHandle& app, std::vector<InstallFailure> failed, std::vector<std::string> completed);

// The catalogue as the tools' commands load it; a background refresh that changes it tells every window
// "tools://catalogue-changed".
Result<Manifest> load_tool_catalogue(desktop::AppHandle& app, const InstallerSource& source, bool refresh);

// What the overview shows, from its sources.
struct OverviewInputs {
  DetectionMap detected;
  std::map<std::string, std::string> notes;
  std::optional<Manifest> manifest;
  std::optional<std::string> bundle_error;
  std::map<std::string, std::optional<std::string>> receipt_digests;  // by tool: the receipt's sha256
  std::optional<std::string> os_version;
  InstallState install;
};
nlohmann::ordered_json overview_value(const OverviewInputs& inputs);

// The overview with detection and the catalogue loaded side by side.
nlohmann::ordered_json tools_overview_now(desktop::AppHandle& app, const InstallerSource& source, bool refresh);

}  // namespace mph::tools
