// Application updates: the update window, the snapshot pages read, and the converter's busy report.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}
namespace mph::shell {
using command::Call;
}

namespace mph::shell::updater {

// {revision, phase, currentVersion, latestVersion, notes, downloaded, total, error}, every key written.
nlohmann::json snapshot(desktop::AppHandle& app);

void open_update_window(const Call& call);
void update_snapshot(const Call& call);
void check_for_updates(const Call& call);
void install_update(const Call& call);
void publish_update_activity(const Call& call);

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);
// Reopens the application after an installed update; nothing to do otherwise.
void relaunch_after_exit(desktop::AppHandle& app);

}  // namespace mph::shell::updater
