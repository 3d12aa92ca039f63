// The log window relay: the converter publishes its whole log text; the log window shows the newest revision.
#pragma once

#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}
namespace mph::shell {
using command::Call;
}

namespace mph::shell::log_window {

void open_log_window(const Call& call);
void publish_log_snapshot(const Call& call);
void log_snapshot(const Call& call);

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);

}  // namespace mph::shell::log_window
