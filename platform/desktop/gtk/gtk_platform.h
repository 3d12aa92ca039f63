// The GTK + WebKitGTK implementation of the desktop framework.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace mph::desktop::gtk {

// argv is the process's own: the launch arguments and the single-instance forwarding use it.
std::unique_ptr<Platform> make_platform(std::vector<std::string> argv);

}  // namespace mph::desktop::gtk
