// Application and window events as the shell handles them.
#pragma once

#include <string_view>

#include "platform/desktop/desktop.h"

namespace mph::shell {

// A URL whose scheme (case-insensitive, as URL parsing lower-cases it) is "morphelio" and whose host is
// exactly "quick".
bool is_quick_link(std::string_view url);

void on_run_event(desktop::AppHandle& app, desktop::RunEvent& event);

// Hands every window event to the window modules in a fixed order, then cleans up after a destroyed window.
void route_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);

}  // namespace mph::shell
