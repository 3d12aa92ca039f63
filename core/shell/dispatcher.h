// The dispatcher through which every page call reaches the native side.
#pragma once

#include "platform/desktop/desktop.h"

namespace mph::shell {

// Takes the command when its name is in the table; a taken command is answered exactly once: its arguments
// are read in order, its window rule applied, and its body run on the main thread or as a runtime task.
bool dispatch_command(desktop::AppHandle& app, desktop::Invocation& invocation);

}  // namespace mph::shell
