// A window the user closes, or the application the user quits, while conversions run asks first: stopping
// them loses their results.
#pragma once

#include <cstddef>
#include <string>

#include "platform/desktop/desktop.h"

namespace mph::shell::close_question {

inline constexpr std::string_view kStopAndClose = "Stop and Close";
inline constexpr std::string_view kStopAndQuit = "Stop and Quit";
inline constexpr std::string_view kCancel = "Cancel";

enum class Ending { Close, Quit };
std::string question(std::size_t running, Ending ending = Ending::Close);

// On a request to close a window with running conversions (its title bar's, or its page's): keeps the
// window and asks. "Stop and Close"
// cancels them and closes it; any other answer leaves both as they are. Asks once at a time per window.
void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);

// The user's quit: with no conversion running in any window the application ends at once; otherwise it
// asks, and "Stop and Quit" cancels every window's conversions and ends it. Asks once at a time.
void on_quit_requested(desktop::AppHandle& app);

}  // namespace mph::shell::close_question
