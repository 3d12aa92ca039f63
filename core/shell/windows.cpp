/*
 * Keeps one window per label by looking for an existing one before building. Either outcome passes
 * through `show_or_build`, which `open_window` runs on the main thread.
 */
#include "core/shell/windows.h"

#include "platform/desktop/main_thread.h"

namespace mph::shell {

void bring_forward(desktop::Window& window) {
  window.unminimize();
  window.show();
  window.set_focus();
}

Result<desktop::WindowPtr> show_or_build(desktop::AppHandle& app, const desktop::WindowConfig& config) {
  if (auto existing = app.get_window(config.label)) {
    bring_forward(*existing);
    return existing;
  }
  return app.build_window(config);
}

Result<void> open_window(desktop::AppHandle& app, desktop::WindowConfig config) {
  // `app` can be captured by reference because the caller waits until the work is done.
  return desktop::on_main_thread_and_wait<void>(app, [&app, config = std::move(config)]() -> Result<void> {
    auto window = show_or_build(app, config);
    if (!window) return window.failure();
    return {};
  });
}

}  // namespace mph::shell
