// Application and window events as the shell handles them.
#pragma once

#include "platform/desktop/desktop.h"

namespace mph::shell {

void on_run_event(desktop::AppHandle& app, desktop::RunEvent& event);
void route_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);

}  // namespace mph::shell
