#include "core/shell/close_question.h"

#include <set>

#include "core/jobs/conversion_jobs.h"
#include "platform/desktop/plugins/dialog_plugin.h"

namespace mph::shell::close_question {

std::string question(std::size_t running) {
  if (running == 1) return "Stop 1 conversion and close?";
  return "Stop " + std::to_string(running) + " conversions and close?";
}

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event) {
  if (event.kind != desktop::WindowEventKind::CloseRequested || !event.prevent_close || *event.prevent_close) return;
  const std::string& label = window.label();
  const std::size_t running = conversion_jobs::running_count(label);
  if (running == 0 || !app.states().has<desktop::DialogHost>()) return;
  *event.prevent_close = true;
  // Window events and the answers come on the main thread only.
  static std::set<std::string> asking;
  if (!asking.insert(label).second) return;
  const std::string asked = question(running);
  const desktop::Alert alert{asked, asked, {std::string(kStopAndClose), std::string(kCancel)}};
  app.state<desktop::DialogHost>().alert(alert, [&app, label](const std::optional<std::string>& chosen) {
    asking.erase(label);
    if (chosen != kStopAndClose) return;
    conversion_jobs::cancel_window(label);
    if (auto closing = app.get_window(label)) closing->destroy();
  });
}

}  // namespace mph::shell::close_question
