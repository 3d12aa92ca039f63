// The file-manager menu, its requests and the worker windows come with the right-click workflow; until
// then there are no requests and no menu, and these commands answer with the shapes the pages rely on.
#include "core/quick/quick_commands.h"

#include <chrono>
#include <filesystem>

#include "core/command/command.h"
#include "core/config/capabilities.h"
#include "core/quick/launch.h"
#include "core/quick/quick_state.h"
#include "platform/desktop/main_thread.h"

namespace mph::quick {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json unsupported_status() {
  return json{{"platform", "linux"}, {"supported", false}, {"enabled", false}, {"reason", "menu_unavailable"}};
}

void touch(desktop::AppHandle& app) {
  auto& state = app.state<QuickState>();
  std::lock_guard lock(state.mutex);
  state.last_touch = std::chrono::steady_clock::now();
}

}  // namespace

std::vector<Request> claim_requests() { return {}; }

void submit(desktop::AppHandle& app, const Request&) { touch(app); }

void reopen(desktop::AppHandle& app) {
  if (claim_requests().empty() && !app.state<QuickState>().background.load()) {
    (void)desktop::on_main_thread_and_wait<desktop::WindowPtr>(app, [&app] { return create_main_window(app); });
  }
}

void on_window_destroyed(desktop::AppHandle&, const std::string&) {}

void update_shell_menu(const Call& call) { call.ok(); }

void ensure_shell_menu(const Call& call) {
  if (!call.value("menu").is_object()) return call.fail(FailureKind::InvalidArgument, "Invalid right-click menu");
  call.ok(unsupported_status());
}

void set_shell_menu(const Call& call) { call.ok(unsupported_status()); }
void shell_menu_status(const Call& call) { call.ok(unsupported_status()); }

void take_open_files(const Call& call) {
  auto& state = call.app.state<QuickState>();
  std::lock_guard lock(state.mutex);
  json files = state.open_files;
  state.open_files.clear();
  call.ok(files);
}

void open_files_in_main_window(const Call& call) {
  std::vector<std::string> regular;
  for (const auto& file : call.texts("files")) {
    std::error_code error;
    if (fs::path(file).is_absolute() && fs::is_regular_file(file, error)) regular.push_back(file);
  }
  auto& app = call.app;
  {
    auto& state = app.state<QuickState>();
    std::lock_guard lock(state.mutex);
    for (const auto& file : regular) {
      app.fs_scope().allow_file(file);
      state.open_files.push_back(file);
    }
  }
  auto opened = desktop::on_main_thread_and_wait<desktop::WindowPtr>(app, [&app] { return create_main_window(app); });
  if (!opened) return call.fail(opened.failure());
  app.emit_to("main", "main://open-files", nullptr);
  call.ok();
}

void quick_reserve_output(const Call& call) { call.fail(FailureKind::InvalidArgument, "Unsupported output format"); }
void quick_release_output(const Call& call) { call.ok(); }
void quick_discard_output(const Call& call) { call.ok(); }
void quick_reveal(const Call& call) { call.ok(); }

void quick_prepare_file_access(const Call& call) {
  for (const auto& file : call.texts("files")) {
    if (!fs::path(file).is_absolute())
      return call.fail(FailureKind::InvalidArgument, "The conversion needs absolute file paths");
  }
  call.ok(true);
}

void quick_prompt(const Call& call) {
  const auto buttons = call.texts("buttons");
  if (buttons.empty() || buttons.size() > 3)
    return call.fail(FailureKind::InvalidArgument, "A prompt needs one to three buttons");
  call.ok(nullptr);
}

void quick_notify(const Call& call) { call.ok(); }
void quick_update_progress(const Call& call) { call.ok(); }

void quick_set_busy(const Call& call) {
  touch(call.app);
  call.ok();
}

void take_quick_jobs(const Call& call) { call.ok(json::array()); }

void quick_workflow_started(const Call& call) {
  call.fail(FailureKind::Failed, "Only the real test worker may report a job");
}
void quick_workflow_finished(const Call& call) {
  call.fail(FailureKind::Failed, "Only the real test worker may finish a job");
}
void quick_workflow_cleanup(const Call& call) {
  call.fail(FailureKind::Failed, "Right-click workflow testing is not enabled");
}

void quick_workflow_run(const Call& call) {
  call.fail(FailureKind::Failed, "Right-click workflow testing is not enabled");
}

}  // namespace mph::quick
