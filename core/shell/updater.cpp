#include "core/shell/updater.h"

#include "core/config/context.h"
#include "core/shell/command_table.h"
#include "core/shell/relays.h"
#include "core/shell/windows.h"

namespace mph::shell::updater {

nlohmann::json snapshot(desktop::AppHandle& app) {
  auto& state = app.state<UpdateState>();
  std::lock_guard lock(state.mutex);
  nlohmann::ordered_json out;
  out["revision"] = state.revision;
  out["phase"] = state.phase;
  out["currentVersion"] = std::string(app.context().config->version);
  out["latestVersion"] = nullptr;
  out["notes"] = nullptr;
  out["downloaded"] = nullptr;
  out["total"] = nullptr;
  out["error"] = state.error.empty() ? nlohmann::json() : nlohmann::json(state.error);
  return nlohmann::json::parse(out.dump());
}

void open_update_window(const Call& call) {
  desktop::WindowConfig config;
  config.label = "update";
  config.title = "Software update";
  config.width = 420;
  config.height = 460;
  config.resizable = false;
  config.center = true;
  call.answer(open_window(call.app, std::move(config)));
}

void update_snapshot(const Call& call) { call.ok(snapshot(call.app)); }

// The update service is not reachable from this build, so a check ends in the error phase.
void check_for_updates(const Call& call) {
  auto& state = call.app.state<UpdateState>();
  {
    std::lock_guard lock(state.mutex);
    ++state.revision;
    state.phase = "error";
    state.error = "Updates are not available in this build";
  }
  auto current = snapshot(call.app);
  call.app.emit("update://state", current);
  call.ok(current);
}

void install_update(const Call& call) { call.fail(FailureKind::Failed, "No update is available"); }

void publish_update_activity(const Call& call) {
  call.app.state<UpdateState>().converter_busy.store(call.flag("busy"));
  call.ok();
}

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event) {
  if (window.label() == "update" && event.kind == desktop::WindowEventKind::Destroyed) {
    app.emit_to("main", "update-window://closed", nullptr);
  }
  if (window.label() == "main" && event.kind == desktop::WindowEventKind::Destroyed) {
    app.state<UpdateState>().converter_busy.store(false);
  }
}

void relaunch_after_exit(desktop::AppHandle&) {}

}  // namespace mph::shell::updater
