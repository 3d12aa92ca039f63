/*
 * Relays settings between the converter's window, labelled `main`, and the settings window. A
 * published snapshot is stored under a lock with a rising revision and sent to the settings
 * window, which can also fetch the stored one. Actions go the other way, straight to `main`
 * without being stored. When `main` is destroyed, the settings window is closed and the stored
 * data cleared.
 */
#include "core/shell/settings_window.h"

#include <fmt/format.h>

#include "core/shell/command_table.h"
#include "core/shell/relays.h"
#include "core/shell/windows.h"
#include "platform/desktop/main_thread.h"

namespace mph::shell::settings_window {
namespace {

using nlohmann::json;

desktop::WindowConfig window_config(std::string title) {
  desktop::WindowConfig config;
  // The other functions find and address the window by this label, so it must match theirs.
  config.label = "settings";
  config.title = std::move(title);
  config.width = 680;
  config.height = 740;
  config.min_width = 400;
  config.min_height = 360;
  config.center = true;
  return config;
}

// Doesn't lock; the caller must hold the state's mutex so that revision and data belong together.
json snapshot_of(const SettingsState& state) {
  json snapshot = json::object();
  snapshot["revision"] = state.revision;
  snapshot["data"] = state.data;
  return snapshot;
}

std::optional<std::string> missing_or_not_text(const json& action, const char* key) {
  auto found = action.find(key);
  if (found == action.end()) return fmt::format("missing field `{}`", key);
  if (!found->is_string()) return fmt::format("invalid type: {}, expected a string", describe_json(*found));
  return std::nullopt;
}

}  // namespace

// Checks `context`, then `kind`, then what that kind needs, and reports the first problem. `clear`
// and `install` need nothing more, and extra fields are let through.
Result<void> parse_action(const json& value) {
  if (!value.is_object()) {
    return fail(FailureKind::InvalidArgument,
                fmt::format("invalid type: {}, expected struct Action", describe_json(value)));
  }
  if (auto reason = missing_or_not_text(value, "context")) return fail(FailureKind::InvalidArgument, *reason);
  if (auto reason = missing_or_not_text(value, "kind")) return fail(FailureKind::InvalidArgument, *reason);
  const auto kind = value["kind"].get<std::string>();
  if (kind == "setting") {
    if (auto reason = missing_or_not_text(value, "key")) return fail(FailureKind::InvalidArgument, *reason);
    // A setting's value may be of any JSON type, null included, so only its presence is checked;
    // `arguments` needs text.
    if (!value.contains("value")) return fail(FailureKind::InvalidArgument, "missing field `value`");
  } else if (kind == "arguments") {
    if (auto reason = missing_or_not_text(value, "value")) return fail(FailureKind::InvalidArgument, *reason);
  } else if (kind != "clear" && kind != "install") {
    return fail(FailureKind::InvalidArgument,
                fmt::format("unknown variant `{}`, expected one of `setting`, `clear`, `install`, `arguments`", kind));
  }
  return {};
}

// Null data, a missing or non-text title and one of blanks alone all give the default; a usable
// title is returned untrimmed.
std::string title_for(const json& data) {
  if (data.is_object()) {
    auto found = data.find("windowTitle");
    if (found != data.end() && found->is_string()) {
      const auto& title = found->get_ref<const std::string&>();
      if (title.find_first_not_of(" \t\r\n\f\v") != std::string::npos) return title;
    }
  }
  return "Settings";
}

void open_settings_window(const Call& call) {
  auto& app = call.app;
  call.answer(desktop::on_main_thread_and_wait<void>(app, [&app]() -> Result<void> {
    // Read when the main thread gets to it, so the newest title is used, and the lock is released
    // before the window is built.
    std::string title;
    {
      auto& state = app.state<SettingsState>();
      std::lock_guard lock(state.mutex);
      title = title_for(state.data);
    }
    auto window = show_or_build(app, window_config(title));
    if (!window) return window.failure();
    return {};
  }));
}

void publish_settings_snapshot(const Call& call) {
  auto& state = call.app.state<SettingsState>();
  // Copied under the lock and sent after it, so the window calls below don't keep other users of
  // the state waiting.
  json snapshot;
  {
    std::lock_guard lock(state.mutex);
    ++state.revision;
    state.data = call.value("data");
    snapshot = snapshot_of(state);
  }
  if (auto window = call.app.get_window("settings")) {
    const std::string title = title_for(snapshot["data"]);
    if (window->title() != title) window->set_title(title);
  }
  call.app.emit_to("settings", "settings://snapshot", snapshot);
  call.ok();
}

void settings_snapshot(const Call& call) {
  auto& state = call.app.state<SettingsState>();
  std::lock_guard lock(state.mutex);
  call.ok(snapshot_of(state));
}

void send_settings_action(const Call& call) {
  // Without the converter nobody can carry out the action, so the caller gets a failure and not a
  // silent ok.
  if (!call.app.get_window("main")) return call.fail(FailureKind::Failed, "The converter is closed");
  call.app.emit_to("main", "settings://action", call.value("action"));
  call.ok();
}

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event) {
  if (window.label() != "main" || event.kind != desktop::WindowEventKind::Destroyed) return;
  if (auto settings = app.get_window("settings")) settings->close();
  auto& state = app.state<SettingsState>();
  std::lock_guard lock(state.mutex);
  // Null again, as before the first publish. The revision isn't reset, so a later snapshot still
  // counts as newer than those before it.
  state.data = nullptr;
}

}  // namespace mph::shell::settings_window
