// The converter window's size presets and their memory.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/base/store.h"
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
// The capitalised name the log shows ("SmallSquare").
std::string_view display_name(Preset preset);

// The preset whose shape, then area, is closest; none for a size that is not finite and positive.
std::optional<Preset> nearest(double width, double height);

struct Fitted {
  Preset preset;
  double width, height;
  bool operator==(const Fitted&) const = default;
};
// The room a monitor leaves for the converter window, in logical points.
struct Area {
  double width, height;
};
std::optional<Area> available_area(const std::optional<desktop::Monitor>& monitor);
// The preset to use on a screen with that room: the preset itself when it fits or nothing is known,
// the closest that fits, or the preset scaled down when none does.
Fitted restored_size(Preset preset, std::optional<Area> available);

// "window-state.json", which saves itself 250 ms after the last change.
Result<store::DocumentPtr> store();
// The wire form: the name string, or an object whose one key names a preset with a null value.
Result<Preset> parse_preset(const nlohmann::json& value);

// Builds the converter window from its declaration. Main thread only.
Result<desktop::WindowPtr> create_main_window(desktop::AppHandle& app, const desktop::WindowConfig& declared);

// Resizes the converter window to the preset fitted to its monitor and remembers it at once; answers the
// inner size applied. Main thread only.
Result<std::pair<double, double>> apply_preset(desktop::AppHandle& app, desktop::Window& window, Preset preset);

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);

}  // namespace window_preferences
}  // namespace mph::shell
