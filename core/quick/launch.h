// Launch handling: what the application does with its launch arguments.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::quick {

// Claims pending right-click requests and interprets the launch arguments (program path first; relative
// paths among them taken from `cwd`, the launching process's working folder): with no request it opens the
// converter window. Safe to call from any thread.
Result<void> handle_launch(desktop::AppHandle& app, const std::vector<std::string>& argv,
                           const std::filesystem::path& cwd, bool initial);

// Shows and focuses the converter window, building it from its declaration when it does not exist.
// Main thread only.
Result<desktop::WindowPtr> create_main_window(desktop::AppHandle& app);

// Queues files for the converter window and opens it; the files wait when it cannot open. Main thread only.
void open_in_main_window(desktop::AppHandle& app, const std::vector<std::string>& files);

}  // namespace mph::quick
