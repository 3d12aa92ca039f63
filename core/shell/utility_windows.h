// The small utility windows: fitting their size to their content, and the right-click setup window.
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

// Window pixels per page pixel: the window's inner width over the page's own measure of it; 1 without one.
double page_scale(double window_width, std::optional<double> page_width);
// The inner width a utility window takes so its page is laid out as wide as it was made for, at `scale`
// window pixels per page pixel, within the monitor; never narrower than it is.
double fitting_width(double current, double scale, const std::optional<desktop::Monitor>& monitor);

void fit_utility_window(const Call& call);
void open_shell_menu_repair(const Call& call);

}  // namespace mph::shell::utility_windows
