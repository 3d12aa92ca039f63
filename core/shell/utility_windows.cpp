#include "core/shell/utility_windows.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/shell/command_table.h"
#include "core/shell/windows.h"

namespace mph::shell::utility_windows {
namespace {

constexpr const char* kInvalidHeight = "Invalid window height";

// Each utility window opens at its minimum height; fitting only ever makes it taller.
std::optional<double> minimum_height(std::string_view label) {
  if (label == "update") return 460;
  if (label == "right-click-setup") return 390;
  return std::nullopt;
}

}  // namespace

Result<double> fitting_height(double height, double minimum, double maximum) {
  if (!std::isfinite(height) || height < 0) return fail(FailureKind::InvalidArgument, kInvalidHeight);
  // A screen too small for the minimum still gets a window that fits it.
  const double lower = std::min(minimum, maximum);
  return std::min(std::max(std::ceil(height), lower), maximum);
}

double maximum_height(const std::optional<desktop::Monitor>& monitor, double frame_height) {
  if (!monitor) return 800;
  return std::max(monitor->work_area.height - std::max(frame_height, 0.0) - 32, 100.0);
}

void fit_utility_window(const Call& call) {
  auto window = call.app.get_window(call.label);
  const auto minimum = minimum_height(call.label);
  if (!window || !minimum) return call.fail(FailureKind::Failed, "Only utility windows can fit their content");
  auto monitor = window->current_monitor();
  if (!monitor) return call.fail(monitor.failure());
  const auto [width, current] = window->inner_size();
  const double frame = window->outer_size().second - current;
  auto fitted = fitting_height(call.number("height"), *minimum, maximum_height(*monitor, frame));
  if (!fitted) return call.fail(FailureKind::InvalidArgument, kInvalidHeight);
  if (std::abs(*fitted - current) <= 1) return call.ok();
  window->set_inner_size(width, *fitted);
  window->center();
  call.ok();
}

void open_shell_menu_repair(const Call& call) {
  desktop::WindowConfig config;
  config.label = "right-click-setup";
  config.title = "Right-click menu";
  config.width = 420;
  config.height = 390;
  config.min_width = 360;
  config.min_height = 330;
  config.center = true;
  config.background_throttling_disabled = false;
  call.answer(open_window(call.app, std::move(config)));
}

}  // namespace mph::shell::utility_windows
