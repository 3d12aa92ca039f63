// The tool installer's shared state.
#pragma once

#include <atomic>
#include <mutex>

namespace mph::tools {

struct ToolState {
  // Asks a running installation to stop; the installer clears it when an installation starts.
  std::atomic<bool> cancel{false};
  // One refresh or installation at a time.
  std::mutex refresh;
};

}  // namespace mph::tools
