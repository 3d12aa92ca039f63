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

// How wide the utility windows' pages are laid out, in the page's own pixels.
constexpr double kPageWidth = 420;

}  // namespace

double page_scale(double window_width, std::optional<double> page_width) {
  if (!page_width || !std::isfinite(*page_width) || *page_width <= 0 || !std::isfinite(window_width) ||
      window_width <= 0) {
    return 1;
  }
  return window_width / *page_width;
}

double fitting_width(double current, double scale, const std::optional<desktop::Monitor>& monitor) {
  const double wanted = std::ceil(kPageWidth * scale);
  if (wanted <= current) return current;
  return monitor ? std::max(current, std::min(wanted, monitor->work_area.width)) : wanted;
}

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
  // The web view zooms the page by the desktop's text size, so a page pixel is `scale` window pixels: the
  // page's measures become the window's through it, and the window widens to give the page its own width.
  const double scale = page_scale(width, call.opt_number("width"));
  const double height = call.number("height");
  if (!std::isfinite(height) || height < 0) return call.fail(FailureKind::InvalidArgument, kInvalidHeight);
  auto fitted = fitting_height(height * scale, *minimum * scale, maximum_height(*monitor, frame));
  if (!fitted) return call.fail(FailureKind::InvalidArgument, kInvalidHeight);
  const double wide = fitting_width(width, scale, *monitor);
  if (std::abs(*fitted - current) <= 1 && wide == width) return call.ok();
  window->set_inner_size(wide, *fitted);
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
