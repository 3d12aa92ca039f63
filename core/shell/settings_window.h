// The settings window: opened from the converter, it shows the converter's published settings.
#pragma once

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::shell::settings_window {

// Shows and focuses the settings window, building it when it does not exist. Any thread.
Result<void> open(desktop::AppHandle& app);

}  // namespace mph::shell::settings_window
