#include "core/shell/notify.h"

#include "core/shell/command_table.h"

namespace mph::shell::notify {

// Notifications are posted over the session bus once that service stands; until then nothing is posted,
// so there is nothing to hear back from and no permission to ask for.
void install(desktop::AppHandle&) {}

void open_notification_settings(const Call& call) { call.ok(); }
void notification_permission(const Call& call) { call.ok("unavailable"); }
void request_notification_permission(const Call& call) { call.ok(); }

}  // namespace mph::shell::notify
