// The right-click workflow's shared state: job queue, reserved outputs and the background flag.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::quick {

// Builds the converter window from its declaration; the shell hands its own in, since the window's size
// memory is the shell's.
using MainWindowBuilder = Result<desktop::WindowPtr> (*)(desktop::AppHandle& app,
                                                         const desktop::WindowConfig& declared);

struct QuickState {
  MainWindowBuilder build_main_window = nullptr;
  std::mutex mutex;
  std::vector<std::string> open_files;  // files queued for the converter window
  std::atomic<bool> background{false};
  std::optional<std::chrono::steady_clock::time_point> last_touch;
};

}  // namespace mph::quick
