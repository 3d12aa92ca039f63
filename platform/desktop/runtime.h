// The asynchronous runtime: a small pool for command tasks and a growing pool for blocking work
// (files, child processes, rendering, downloads), so a slow task never holds up the main thread.
#pragma once

#include <functional>

namespace asio {
class io_context;
}

namespace mph::desktop::runtime {

// A task on the runtime's workers. Tasks should hand blocking work to spawn_blocking.
void spawn(std::function<void()> task);

// The runtime's io_context, for timers.
asio::io_context& io();

// A task that may block; the pool grows so blocking tasks do not wait for each other.
void spawn_blocking(std::function<void()> task);

// Waits for queued tasks to finish; later spawns run on fresh threads. Used at exit and by tests.
void drain();

}  // namespace mph::desktop::runtime
