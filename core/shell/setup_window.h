// The tool-setup window: opened from the converter or a conversion prompt, kept open while tools install.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}
namespace mph::shell {
using command::Call;
}

namespace mph::shell::setup_window {

// Where a new setup window goes on a monitor; nullopt without one (the window is then centred as it is).
struct Placement {
  double width, height, min_width, min_height, x, y;
};
std::optional<Placement> placement_of(const std::optional<desktop::Monitor>& monitor, bool complete);

struct Frame {
  double width, height;
};
// The setup window beside the converter window when both fit on the work area, else centred alone.
struct Arrangement {
  double setup_width, setup_height;
  std::pair<double, double> setup_at;
  std::optional<std::pair<double, double>> converter_at;  // nullopt: the converter stays where it is
};
Arrangement arrange(const desktop::Rect& area, Frame setup_frame, Frame converter_frame, double converter_width,
                    double converter_height);

// Opens or brings forward the tool-setup window on the anchor window's screen. Main thread only.
Result<void> open_setup(desktop::AppHandle& app, std::string_view anchor_label, bool first_run, bool auto_install,
                        bool complete);

// Whether the running version is missing from the versions that finished setup.
Result<bool> tool_setup_required(desktop::AppHandle& app);
// The stored list with the version appended once; anything but text entries is dropped.
nlohmann::json with_completed_version(const std::optional<nlohmann::json>& stored, std::string_view version);
Result<void> remember_setup_completed(desktop::AppHandle& app);

void open_tool_setup(const Call& call);
void open_window_sizes(const Call& call);
void preview_setup_window(const Call& call);
void finish_tool_setup(const Call& call);
void tool_setup_required(const Call& call);

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event);

}  // namespace mph::shell::setup_window
