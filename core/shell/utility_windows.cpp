#include "core/shell/utility_windows.h"

#include <algorithm>
#include <cmath>

#include "core/shell/command_table.h"
#include "core/shell/windows.h"

namespace mph::shell::utility_windows {
namespace {

// Each utility window opens at its minimum height; fitting only ever makes it taller.
double minimum_height(std::string_view label) { return label == "update" ? 460 : 390; }

}  // namespace

void fit_utility_window(const Call& call) {
  const double height = call.number("height");
  if (!std::isfinite(height)) return call.fail(FailureKind::InvalidArgument, "Invalid window height");
  auto& app = call.app;
  const std::string label = call.label;
  auto window = app.get_window(label);
  if (!window) return call.fail(FailureKind::Failed, "The window is closed");
  const auto [width, current] = window->inner_size();
  (void)current;
  window->set_inner_size(width, std::max(std::ceil(height), minimum_height(label)));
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
