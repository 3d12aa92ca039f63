#include "core/quick/launch.h"

#include <spdlog/spdlog.h>

#include "core/config/context.h"
#include "core/quick/quick_state.h"
#include "platform/desktop/main_thread.h"

namespace mph::quick {

Result<desktop::WindowPtr> create_main_window(desktop::AppHandle& app) {
  spdlog::info("Opening the main converter window");
  app.set_activation_policy(desktop::ActivationPolicy::Regular);
  if (auto existing = app.get_window("main")) {
    existing->show();
    existing->set_focus();
    return existing;
  }
  const desktop::WindowConfig* declared = app.context().config->window("main");
  if (!declared) return fail(FailureKind::Failed, "The converter window is not declared");
  auto build = app.state<QuickState>().build_main_window;
  if (!build) return fail(FailureKind::Failed, "The converter window is not declared");
  return build(app, *declared);
}

Result<void> handle_launch(desktop::AppHandle& app, const std::vector<std::string>&, bool) {
  // Right-click requests and arguments join here once that workflow exists; until then every launch
  // opens the converter window, which is built on the main thread.
  return desktop::on_main_thread_and_wait<void>(app, [&app]() -> Result<void> {
    auto window = create_main_window(app);
    if (!window) return window.failure();
    return {};
  });
}

}  // namespace mph::quick
