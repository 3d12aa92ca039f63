/*
 * Decides whether a launch opens the converter window or submits quick requests, and brings that
 * window up for both launches and queued files. Window work runs on the main thread;
 * handle_launch() gathers its requests first and then waits for that thread.
 */
#include "core/quick/launch.h"

#include <spdlog/spdlog.h>

#include "core/base/window_labels.h"
#include "core/config/context.h"
#include "core/quick/quick_commands.h"
#include "core/quick/quick_state.h"
#include "platform/desktop/main_thread.h"

namespace mph::quick {

Result<desktop::WindowPtr> create_main_window(desktop::AppHandle& app) {
  spdlog::info("Opening the main converter window");
  app.state<QuickState>().background.store(false);
  app.set_activation_policy(desktop::ActivationPolicy::Regular);
  // An existing window is reused, so repeated launches do not build a second one.
  if (auto existing = app.get_window(labels::kMain)) {
    existing->show();
    existing->set_focus();
    return existing;
  }
  const desktop::WindowConfig* declared = app.context().config->window("main");
  if (!declared) return fail(FailureKind::Failed, "window not found");
  auto build = app.state<QuickState>().build_main_window;
  if (!build) return fail(FailureKind::Failed, "window not found");
  return build(app, *declared);
}

void open_in_main_window(desktop::AppHandle& app, const std::vector<std::string>& files) {
  auto& state = app.state<QuickState>();
  // Access is granted before the window is told of the files.
  for (const auto& file : files) app.fs_scope().allow_file(file);
  {
    std::lock_guard lock(state.mutex);
    // Queued before the window is opened, so the files are in place for a new page and stay queued
    // if opening fails. The event below carries no data.
    state.open_files.insert(state.open_files.end(), files.begin(), files.end());
  }
  auto opened = create_main_window(app);
  if (!opened) {
    spdlog::error("[app_lib::quick] Couldn't open the main window: {}", opened.error());
    return;
  }
  app.emit_to(labels::kMain, "main://open-files", nullptr);
}

Result<void> handle_launch(desktop::AppHandle& app, const std::vector<std::string>& argv,
                           const std::filesystem::path& cwd, bool initial) {
  auto claimed = claim_requests();
  // A later launch passes false here, whatever the application is doing.
  const bool already_started = initial && (is_background_launch(app) || is_busy(app));
  spdlog::info("[app_lib::quick] Handling launch: initial={}, queued={}, already_started={}", initial, claimed.size(),
               already_started);
  auto requests = launch_requests(argv, cwd, std::move(claimed), already_started);
  // Capturing locals by reference works because this call waits for the lambda to end.
  return desktop::on_main_thread_and_wait<void>(app, [&app, &requests]() -> Result<void> {
    // No value means the converter window is wanted; an empty list is a value and opens nothing.
    if (!requests) {
      auto window = create_main_window(app);
      if (!window) return window.failure();
      return {};
    }
    // Set before the first submit, and left alone when the converter window exists.
    if (!app.get_window(labels::kMain) && !is_background_launch(app)) set_background_launch(app, true);
    for (const auto& request : *requests) submit(app, request);
    return {};
  });
}

}  // namespace mph::quick
