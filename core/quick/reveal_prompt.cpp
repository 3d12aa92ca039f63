#include "core/quick/reveal_prompt.h"

#include <future>
#include <memory>

#include <spdlog/spdlog.h>

#include "core/command/command.h"
#include "core/quick/quick_commands.h"
#include "core/quick/quick_state.h"
#include "core/shell/notify.h"
#include "core/tools/reveal.h"
#include "platform/desktop/plugins/dialog_plugin.h"
#include "platform/desktop/runtime.h"

namespace mph::quick {

namespace fs = std::filesystem;

std::vector<fs::path> reveal_selection(const std::vector<std::string>& paths) {
  std::vector<fs::path> existing;
  for (const auto& text : paths) {
    const fs::path path(text);
    std::error_code error;
    if (path.is_absolute() && fs::exists(path, error)) existing.push_back(path);
  }
  if (existing.empty() || !existing.front().has_relative_path()) return {};
  const std::string folder = path_key(existing.front().parent_path());
  std::vector<fs::path> shown;
  for (const auto& path : existing) {
    if (shown.size() == kRevealLimit) break;
    if (path.has_relative_path() && path_key(path.parent_path()) == folder) shown.push_back(path);
  }
  return shown;
}

std::optional<std::size_t> chosen_button(const std::optional<std::string>& label,
                                         const std::vector<std::string>& buttons) {
  if (!label) return std::nullopt;
  for (std::size_t index = 0; index < buttons.size(); ++index) {
    if (buttons[index] == *label) return index;
  }
  return std::nullopt;
}

void quick_reveal(const Call& call) {
  auto shown = reveal_selection(call.texts("paths"));
  if (!shown.empty()) {
    spdlog::info("[app_lib::quick] Showing {} new file(s) in {}", shown.size(), shown.front().parent_path().string());
    // The file manager is asked off the main thread, and the page does not wait for it.
    desktop::runtime::spawn_blocking([shown = std::move(shown)] {
      if (auto revealed = tools::reveal_in_file_manager(shown); !revealed)
        spdlog::warn("[app_lib::quick] Couldn't show the new files: {}", revealed.error());
    });
  }
  call.ok();
}

void quick_prompt(const Call& call) {
  const auto buttons = call.texts("buttons");
  if (buttons.empty() || buttons.size() > 3)
    return call.fail(FailureKind::InvalidArgument, "A prompt needs one to three buttons");
  const desktop::Alert alert{call.text("title"), call.text("message"), buttons};
  spdlog::info("[app_lib::quick] Background conversion needs input: {}: {}", alert.title, alert.message);
  auto& app = call.app;
  if (!app.states().has<desktop::DialogHost>())
    return call.fail(FailureKind::Failed, "Dialogs are not available in this app");
  auto& host = app.state<desktop::DialogHost>();
  // The prompt comes before any editor: an empty editor window would stand behind it.
  if (app.states().has<QuickState>()) {
    if (auto closing = app.state<QuickState>().close_editor_window) closing(app, call.label);
  }
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto chosen = answer->get_future();
  // The alert brings itself to the front; this body waits on its blocking worker, never the main thread.
  if (!app.run_on_main_thread([&host, alert, answer] {
        host.alert(alert, [answer](std::optional<std::string> label) { answer->set_value(std::move(label)); });
      })) {
    return call.fail(FailureKind::Failed, "The app is shutting down");
  }
  // A background launch may have nobody to answer, and its home may be gone with the files the prompt is
  // about: once it has waited as long as a permission question may, the page goes on as if the prompt was
  // closed, so the launch can end when idle. An answer that comes later changes nothing.
  if (is_background_launch(app) && chosen.wait_for(shell::notify::kAskingLimit) == std::future_status::timeout) {
    spdlog::info("[app_lib::quick] Nobody answered \"{}\"; going on without an answer", alert.title);
    return call.ok(nlohmann::json(nullptr));
  }
  std::optional<std::string> label;
  try {
    label = chosen.get();
  } catch (const std::future_error& error) {
    return call.fail(FailureKind::Failed, error.what());
  }
  const auto index = chosen_button(label, buttons);
  call.ok(index ? nlohmann::json(*index) : nlohmann::json(nullptr));
}

}  // namespace mph::quick
