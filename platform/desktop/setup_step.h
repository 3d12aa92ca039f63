// The setup step runs once the event loop is ready; the application cannot go on half set up.
#pragma once

#include "platform/desktop/desktop.h"

namespace mph::desktop {

// Runs the step; a failure writes "Failed to setup app: " and its text, and ends the process with status 1.
void run_setup_step(const SetupHandler& setup, AppHandle& app);

}  // namespace mph::desktop
