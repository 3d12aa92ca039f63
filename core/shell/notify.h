// Desktop notifications.
#pragma once

#include "platform/desktop/desktop.h"

namespace mph::shell::notify {

// Installs the handler that reveals a file when its notification is clicked.
void install(desktop::AppHandle& app);

}  // namespace mph::shell::notify
