// Work handed to the main loop (GLib's default main context) from any thread, run once on a later turn.
#pragma once

#include <functional>

namespace mph::editor {

// `priority` is a GLib source priority (G_PRIORITY_DEFAULT, G_PRIORITY_DEFAULT_IDLE, ...).
void post_to_main_loop(std::function<void()> work, int priority);

}  // namespace mph::editor
