// Utility windows exist at most once: opening one that exists brings it forward.
#pragma once

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::shell {

// Unminimises, shows and focuses a window that exists, in that order. Main thread only.
void bring_forward(desktop::Window& window);

// Brings the window with the config's label forward, or builds it. Main thread only.
Result<desktop::WindowPtr> show_or_build(desktop::AppHandle& app, const desktop::WindowConfig& config);

// The same from any thread: the window work runs on the main thread while the caller waits.
Result<void> open_window(desktop::AppHandle& app, desktop::WindowConfig config);

}  // namespace mph::shell
