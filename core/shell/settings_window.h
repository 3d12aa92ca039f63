// The settings window relay: the converter publishes its settings, the settings window shows the latest
// snapshot and sends edits back as actions. The window owns no data of its own.
#pragma once

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}
namespace mph::shell {
using command::Call;
}

namespace mph::shell::settings_window {

// An action: {"context", "kind", ...} with "kind" one of setting {key, value}, clear, install,
// arguments {value}. The native side checks its shape and passes it on unread.
Result<void> parse_action(const nlohmann::json& value);

// The window title the published data asks for: "windowTitle" when it has text, else "Settings".
std::string title_for(const nlohmann::json& data);

void open_settings_window(const Call& call);
void publish_settings_snapshot(const Call& call);
void settings_snapshot(const Call& call);
void send_settings_action(const Call& call);

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);

}  // namespace mph::shell::settings_window
