// The right-click workflow's shared state: job queue, reserved outputs and the background flag.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

namespace mph::quick {

struct QuickState {
  std::mutex mutex;
  std::vector<std::string> open_files;  // files queued for the converter window
  std::atomic<bool> background{false};
  std::optional<std::chrono::steady_clock::time_point> last_touch;
};

}  // namespace mph::quick
