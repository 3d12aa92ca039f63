#include "core/shell/events.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/convert/temp_files.h"
#include "core/jobs/conversion_jobs.h"
#include "core/previews/editor_hooks.h"
#include "core/quick/quick_commands.h"
#include "core/shell/close_question.h"
#include "core/shell/log_window.h"
#include "core/shell/settings_window.h"
#include "core/shell/setup_window.h"
#include "core/shell/updater.h"
#include "core/shell/window_preferences.h"

namespace mph::shell {

bool is_quick_link(std::string_view url) {
  // URL parsing drops leading and trailing controls and spaces first.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return false;
  }
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme != "morphelio") return false;
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (auto port = authority.find(':'); port != std::string_view::npos) authority = authority.substr(0, port);
  return authority == "quick";
}

namespace {

// A window's conversions and temporary files go with it, whether it closes or the application ends under it.
void let_go_of(const std::string& label) {
  conversion_jobs::cancel_window(label);
  // After the cancel, so no tool of the window still writes into what is removed.
  convert::remove_window_temp_files(label);
}

}  // namespace

void on_run_event(desktop::AppHandle& app, desktop::RunEvent& event) {
  switch (event.kind) {
    case desktop::RunEventKind::Exit:
      for (const auto& window : app.windows()) let_go_of(window->label());
      updater::relaunch_after_exit(app);
      break;
    case desktop::RunEventKind::Opened:
      // One claim covers every pending request, however many links the event carries.
      if (std::any_of(event.urls.begin(), event.urls.end(), [](const auto& url) { return is_quick_link(url); })) {
        for (const auto& request : quick::claim_requests()) quick::submit(app, request);
      }
      break;
    case desktop::RunEventKind::Reopen:
      if (!event.has_visible_windows) quick::reopen(app);
      break;
    case desktop::RunEventKind::QuitRequested: close_question::on_quit_requested(app); break;
    case desktop::RunEventKind::ExitRequested:
      // A background launch outlives its worker windows: a request arriving soon after finds it running, and
      // the idle watcher ends it once nothing came for a while.
      if (quick::is_background_launch(app)) *event.prevent_exit = true;
      break;
    default: break;
  }
}

void route_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event) {
  window_preferences::on_window_event(app, window, event);
  setup_window::on_window_event(app, window, event);
  settings_window::on_window_event(app, window, event);
  log_window::on_window_event(app, window, event);
  updater::on_window_event(app, window, event);
  // After the windows' own rules, which may already keep the window.
  close_question::on_window_event(app, window, event);
  if (event.kind != desktop::WindowEventKind::Destroyed) return;
  const std::string label = window.label();
  if (label == "main") {
    // After this event: the editors embedded in the converter window let go of it.
    (void)app.run_on_main_thread([&app] { previews::detach_all(app); });
  }
  let_go_of(label);
  quick::on_window_destroyed(app, label);
}

}  // namespace mph::shell
