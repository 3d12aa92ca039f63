// A window the user closes while its conversions run asks first: stopping them loses their results.
#pragma once

#include <cstddef>
#include <string>

#include "platform/desktop/desktop.h"

namespace mph::shell::close_question {

inline constexpr std::string_view kStopAndClose = "Stop and Close";
inline constexpr std::string_view kCancel = "Cancel";

std::string question(std::size_t running);

// On a request to close a window with running conversions (its title bar's, or its page's): keeps the
// window and asks. "Stop and Close"
// cancels them and closes it; any other answer leaves both as they are. Asks once at a time per window.
void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);

}  // namespace mph::shell::close_question
