/*
 * Keeps an editor window informed while a worker writes its output. A GLib timer on the main loop
 * polls the worker's reserved placeholders and their progress counts, SavingWatch::step reduces
 * them to a fraction or a finished state, and the result goes to the window as JSON. Polling ends
 * when the step is done or the window no longer takes updates.
 */
#include "core/quick/saving_window.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/jobs/output_names.h"
#include "core/previews/editor_windows.h"
#include "core/quick/file_progress.h"
#include "core/quick/quick_state.h"

namespace mph::quick {
namespace {

// Often enough for a bar that moves smoothly, seldom enough to cost nothing.
constexpr guint kLookMs = 250;

struct Follow {
  desktop::AppHandle* app;
  std::string label, editor_id;
  std::uint64_t made_before = 0;  // the worker's reservations before the choice
};

bool worker_has_job(desktop::AppHandle& app, const std::string& label) {
  auto& state = app.state<QuickState>();
  std::lock_guard lock(state.workers_mutex);
  return state.workers.busy.contains(label);
}

gboolean look(gpointer data) {
  auto& follow = *static_cast<Follow*>(data);
  const auto update_editor = previews::current_editor_windows().update_editor_saving;
  // The window closed by the user (or one that never stayed) needs nothing more.
  nlohmann::json update{{"editorId", follow.editor_id}};
  // An update with the id alone serves as a probe: false ends the timer before any progress is
  // read.
  if (!update_editor(update.dump().c_str())) return G_SOURCE_REMOVE;
  std::vector<std::optional<double>> held;
  for (const auto& path : output_names::placeholders_of(follow.label)) {
    const auto counts = progress::counts(path.string());
    held.push_back(counts && counts->total > 0
                       ? std::optional<double>(double(counts->completed) / double(counts->total))
                       : std::nullopt);
  }
  const bool working = worker_has_job(*follow.app, follow.label) && follow.app->get_window(follow.label) != nullptr;
  const auto made = output_names::placeholders_made(follow.label) - follow.made_before;
  const auto step = SavingWatch::step(held, made, working);
  if (step.done)
    update["done"] = true;
  else
    update["fraction"] = step.fraction ? nlohmann::json(*step.fraction) : nlohmann::json(nullptr);
  (void)update_editor(update.dump().c_str());
  return step.done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

SavingStep SavingWatch::step(const std::vector<std::optional<double>>& held, std::uint64_t made, bool working) {
  if (!working) return {.fraction = std::nullopt, .done = true};
  if (held.empty()) return {.fraction = made > 0 ? std::optional<double>(1.0) : std::nullopt, .done = made > 0};
  // made can be smaller than held when a placeholder from before the choice is still there; the
  // maximum keeps the unsigned subtraction below from wrapping.
  const std::uint64_t all = std::max<std::uint64_t>(made, held.size());
  const std::uint64_t left = all - held.size();
  // Placeholders no longer held count as fully written. With made 3 and held {0.5, unknown}, left
  // is 1 and written becomes 1.5, giving 0.5; the unknown share adds nothing but still counts in
  // the divisor.
  double written = double(left);
  bool known = left > 0;
  for (const auto& share : held) {
    if (!share) continue;
    written += std::clamp(*share, 0.0, 1.0);
    known = true;
  }
  if (!known) return {};
  return {.fraction = written / double(all), .done = false};
}

void follow_saving(desktop::AppHandle& app, const std::string& label, const std::string& editor_id) {
  // Counted before the page hears the choice, so every reservation of its job comes after.
  auto follow = std::make_unique<Follow>(Follow{&app, label, editor_id, output_names::placeholders_made(label)});
  (void)app.run_on_main_thread([follow = std::shared_ptr<Follow>(std::move(follow))]() mutable {
    // The timer owns its own heap object and frees it through the destroy callback, whichever way
    // look ends it. app is kept as a plain pointer, so it must outlive the timer.
    g_timeout_add_full(G_PRIORITY_DEFAULT, kLookMs, look, new Follow(std::move(*follow)),
                       [](gpointer data) { delete static_cast<Follow*>(data); });
  });
}

}  // namespace mph::quick
