// The toolkit's alert for work with no window in view: a message box of no window's own, brought to the
// front, that reports the label of the button chosen.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/desktop/plugins/dialog_plugin.h"

namespace mph::desktop::gtk {

// Main thread; `done` runs there once, when the box goes.
void show_alert(const Alert& alert, std::function<void(std::optional<std::string> label)> done);

}  // namespace mph::desktop::gtk
