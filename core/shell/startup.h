// The program's start-up: the search path every outside tool inherits, the framework's plugins, the shared
// state objects, the shell's handlers and the event loop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/config/context.h"
#include "platform/desktop/desktop.h"

namespace mph::shell {

// The 27 fixed folders put in front of PATH, newest TeX Live year first.
std::vector<std::string> search_path_folders();

// The new PATH: the bundle's shim folder (when running from a bundle), the fixed folders, then the old
// value. An unset or non-UTF-8 PATH counts as empty. Nothing is removed or de-duplicated.
std::string extended_path(std::optional<std::string_view> old_path, std::optional<std::string_view> shim_dir);

// The bundle's shim folder when the executable lies in "<bundle>/Contents/MacOS".
std::optional<std::string> bundle_shim_dir();

// Builds and runs the application; returns the process's exit status.
int run(desktop::Platform& platform, const std::vector<std::string>& argv);

// Runs once the event loop is ready: notification handling, then the launch arguments.
Result<void> setup_app(desktop::AppHandle& app, const std::vector<std::string>& argv);

// A later launch of the executable handed its arguments over; runs on a runtime worker.
void on_second_instance(desktop::AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd);

// Runs work on a thread of its own with the given stack size, and waits for it.
void run_on_dedicated_thread(std::size_t stack_bytes, const char* name, void (*work)());

// Builds the generated context on a thread with an 8 MiB stack, as its size needs.
const config::Context& build_context_on_large_stack();

}  // namespace mph::shell
