#include "core/shell/log_window.h"

#include "core/base/native_log.h"
#include "core/shell/command_table.h"
#include "core/shell/relays.h"
#include "core/shell/windows.h"
#include "platform/desktop/main_thread.h"

namespace mph::shell::log_window {
namespace {

nlohmann::json snapshot_of(const LogState& state) {
  nlohmann::json snapshot = nlohmann::json::object();
  snapshot["revision"] = state.revision;
  snapshot["text"] = state.text;
  // Where the native side's own lines go, for a support case; empty when they reach standard error only.
  const auto native = native_log::file();
  snapshot["nativeLog"] = native ? native->string() : std::string();
  return snapshot;
}

}  // namespace

void open_log_window(const Call& call) {
  auto& app = call.app;
  const std::string title = call.text("title");
  call.answer(desktop::on_main_thread_and_wait<void>(app, [&app, title]() -> Result<void> {
    // An open log window takes the new title too.
    if (auto existing = app.get_window("log")) existing->set_title(title);
    desktop::WindowConfig config;
    config.label = "log";
    config.title = title;
    config.width = 640;
    config.height = 420;
    config.min_width = 320;
    config.min_height = 220;
    config.center = true;
    auto window = show_or_build(app, config);
    if (!window) return window.failure();
    return {};
  }));
}

void publish_log_snapshot(const Call& call) {
  auto& state = call.app.state<LogState>();
  std::lock_guard lock(state.mutex);
  ++state.revision;
  state.text = call.text("text");
  // Emitted under the lock so snapshots leave in revision order.
  call.app.emit_to("log", "log://snapshot", snapshot_of(state));
  call.ok();
}

void log_snapshot(const Call& call) {
  auto& state = call.app.state<LogState>();
  std::lock_guard lock(state.mutex);
  call.ok(snapshot_of(state));
}

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event) {
  if (window.label() != "main" || event.kind != desktop::WindowEventKind::Destroyed) return;
  if (auto log = app.get_window("log")) log->close();
  auto& state = app.state<LogState>();
  std::lock_guard lock(state.mutex);
  state.text.clear();
}

}  // namespace mph::shell::log_window
