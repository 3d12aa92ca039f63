// Application updates: the update window, the snapshot pages read, and the converter's busy report.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/base/result.h"

#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}
namespace mph::shell {
using command::Call;
}

namespace mph::shell::updater {

// {revision, phase, currentVersion, latestVersion, notes, downloaded, total, error}, every key written.
nlohmann::ordered_json snapshot(desktop::AppHandle& app);

// Asks the update endpoint unless a recent check or attempt makes that pointless (`force` asks anyway).
// Without `force` it is the start-up check, which the setting "check_updates_at_start" set to false turns
// off. A copy the package manager installed never asks: its snapshot stays in the "managed" phase. A failed
// request is a snapshot in the "error" phase, a failure is the store's sentence.
Result<nlohmann::ordered_json> check(desktop::AppHandle& app, bool force);
// Downloads, verifies and installs the update the last check found, then asks the application to exit;
// a failure is a refusal before anything started (always, in a copy the package manager installed).
Result<void> install(desktop::AppHandle& app);

// The mark the system package puts in the application folder's Resources: updates come from the package manager.
inline constexpr std::string_view kPackageMark = "updates-from-package-manager";
// Whether the application folder's `contents` carry that mark.
bool managed_by_package(const std::optional<std::filesystem::path>& contents);

// The bundle three levels above `executable` when its extension is ".app".
Result<std::filesystem::path> bundle_path(const std::filesystem::path& executable);
Result<std::filesystem::path> bundle_path();
// Starts the bundle's copy of `executable` in a session of its own, with nothing on its standard input,
// once this process has ended or `wait_for_exit` has passed.
Result<void> reopen(const std::filesystem::path& executable, std::chrono::milliseconds wait_for_exit);

void open_update_window(const Call& call);
void update_snapshot(const Call& call);
void check_for_updates(const Call& call);
void install_update(const Call& call);
void publish_update_activity(const Call& call);

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);
// Reopens the application after an installed update; nothing to do otherwise.
void relaunch_after_exit(desktop::AppHandle& app);

}  // namespace mph::shell::updater
