// The small utility windows: fitting their height to their content, and the right-click setup window.
#pragma once

#include <optional>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}
namespace mph::shell {
using command::Call;
}

namespace mph::shell::utility_windows {

// The height a utility window takes for content of that height, between its minimum and what the screen
// holds.
Result<double> fitting_height(double height, double minimum, double maximum);
// The tallest inner height that fits on the monitor with the window's frame; 800 without a monitor.
double maximum_height(const std::optional<desktop::Monitor>& monitor, double frame_height);

void fit_utility_window(const Call& call);
void open_shell_menu_repair(const Call& call);

}  // namespace mph::shell::utility_windows
