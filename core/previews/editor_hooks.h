// Hooks of the native editor commands that the shell registers at start-up.
#pragma once

#include "platform/desktop/desktop.h"

namespace mph::previews {

// When the converter window starts loading a page, editors embedded in it are detached.
void on_page_load(desktop::AppHandle& app, desktop::Window& window, const desktop::PageLoadEvent& event);

// Hands the embedded editors {"action":"detachAll"}; runs on the main thread.
void detach_all(desktop::AppHandle& app);

}  // namespace mph::previews
