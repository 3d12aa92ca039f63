// Desktop notifications.
#pragma once

#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}
namespace mph::shell {
using command::Call;
}

namespace mph::shell::notify {

// Installs the handler that reveals a file when its notification is clicked.
void install(desktop::AppHandle& app);

void open_notification_settings(const Call& call);
void notification_permission(const Call& call);
void request_notification_permission(const Call& call);

}  // namespace mph::shell::notify
