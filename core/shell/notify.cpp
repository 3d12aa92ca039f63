#include "core/shell/notify.h"

namespace mph::shell::notify {

// Nothing is posted yet, so there is nothing to hear back from.
void install(desktop::AppHandle&) {}

}  // namespace mph::shell::notify
