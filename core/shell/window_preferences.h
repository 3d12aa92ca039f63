// The converter window's size memory.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::shell {

struct WindowPreferences {
  std::mutex mutex;
  std::optional<std::string> preset;  // nothing remembered at start
};

namespace window_preferences {

// Builds the converter window from its declaration. Main thread only.
Result<desktop::WindowPtr> create_main_window(desktop::AppHandle& app, const desktop::WindowConfig& declared);

}  // namespace window_preferences
}  // namespace mph::shell
