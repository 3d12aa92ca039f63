// The small utility windows: fitting their height to their content, and the right-click setup window.
#pragma once

namespace mph::command {
struct Call;
}
namespace mph::shell {
using command::Call;
}

namespace mph::shell::utility_windows {

void fit_utility_window(const Call& call);
void open_shell_menu_repair(const Call& call);

}  // namespace mph::shell::utility_windows
