#include "core/shell/settings_window.h"

#include "platform/desktop/main_thread.h"

namespace mph::shell::settings_window {
namespace {

desktop::WindowConfig settings_config() {
  desktop::WindowConfig config;
  config.label = "settings";
  config.title = "Settings";
  config.width = 720;
  config.height = 640;
  config.min_width = 560;
  config.min_height = 420;
  return config;
}

Result<void> open_on_main(desktop::AppHandle& app) {
  if (auto existing = app.get_window("settings")) {
    existing->show();
    existing->set_focus();
    return {};
  }
  auto built = app.build_window(settings_config());
  if (!built) return fail(built.error());
  return {};
}

}  // namespace

Result<void> open(desktop::AppHandle& app) {
  return desktop::on_main_thread_and_wait<void>(app, [&app] { return open_on_main(app); });
}

}  // namespace mph::shell::settings_window
