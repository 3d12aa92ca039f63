#include "core/shell/close_question.h"

#include <set>

#include "core/jobs/conversion_jobs.h"
#include "platform/desktop/plugins/dialog_plugin.h"

namespace mph::shell::close_question {
namespace {

// The question and its answers, asked on the main thread; `confirmed` runs only on the stopping answer.
void ask(desktop::AppHandle& app, std::size_t running, Ending ending, std::function<void()> confirmed,
         std::function<void()> answered) {
  const std::string asked = question(running, ending);
  const std::string stop(ending == Ending::Quit ? kStopAndQuit : kStopAndClose);
  const desktop::Alert alert{asked, asked, {stop, std::string(kCancel)}};
  app.state<desktop::DialogHost>().alert(alert,
                                         [stop, confirmed = std::move(confirmed),
                                          answered = std::move(answered)](const std::optional<std::string>& chosen) {
                                           answered();
                                           if (chosen == stop) confirmed();
                                         });
}

}  // namespace

std::string question(std::size_t running, Ending ending) {
  const char* verb = ending == Ending::Quit ? "quit" : "close";
  if (running == 1) return std::string("Stop 1 conversion and ") + verb + "?";
  return "Stop " + std::to_string(running) + " conversions and " + verb + "?";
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
  ask(
      app, running, Ending::Close,
      [&app, label] {
        conversion_jobs::cancel_window(label);
        if (auto closing = app.get_window(label)) closing->destroy();
      },
      [label] { asking.erase(label); });
}

void on_quit_requested(desktop::AppHandle& app) {
  std::size_t running = 0;
  for (const auto& window : app.windows()) running += conversion_jobs::running_count(window->label());
  // No child process outlives the quit: every window's jobs are cancelled before the loop ends.
  const auto quit = [&app] {
    for (const auto& window : app.windows()) conversion_jobs::cancel_window(window->label());
    app.exit(0);
  };
  if (running == 0 || !app.states().has<desktop::DialogHost>()) return quit();
  // The quit request comes on the main thread only, as the answer does.
  static bool asking = false;
  if (std::exchange(asking, true)) return;
  ask(app, running, Ending::Quit, quit, [] { asking = false; });
}

}  // namespace mph::shell::close_question
