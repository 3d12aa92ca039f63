#include "core/shell/events.h"

namespace mph::shell {

// Exit, opened addresses and reopen get their handling with the right-click workflow and the updater;
// every other event takes the framework's default course.
void on_run_event(desktop::AppHandle&, desktop::RunEvent&) {}

// The window modules hook in here, in a fixed order, as they arrive.
void route_window_event(desktop::AppHandle&, desktop::Window&, const desktop::WindowEvent&) {}

}  // namespace mph::shell
