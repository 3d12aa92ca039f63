// The converter window's size presets and their memory.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::shell {

enum class Preset {
  Original = 1,
  Square,
  SquareWide,
  SquareTall,
  SmallSquare,
  SmallSquareWide,
  SmallSquareTall,
  CompactLandscape,
  CompactPortrait,
};

struct PresetSize {
  Preset preset;
  std::string_view name;  // stored and wire name
  int width, height;      // inner size in logical pixels
};

struct WindowPreferences {
  std::mutex mutex;
  bool tracking = false;
  std::optional<Preset> current;  // nothing remembered at start
};

namespace window_preferences {

const PresetSize& size_of(Preset preset);
// The wire form: the name string, or an object whose one key names a preset with a null value.
Result<Preset> parse_preset(const nlohmann::json& value);

// Builds the converter window from its declaration. Main thread only.
Result<desktop::WindowPtr> create_main_window(desktop::AppHandle& app, const desktop::WindowConfig& declared);

// Resizes the converter window to the preset and remembers it. Main thread only.
Result<void> apply_preset(desktop::AppHandle& app, desktop::Window& window, Preset preset);

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);

}  // namespace window_preferences
}  // namespace mph::shell
