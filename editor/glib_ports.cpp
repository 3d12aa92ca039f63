// The product's ports: GLib's default main context runs the timers and owns the main thread. Until the
// editor windows exist there is no view factory, so every opening completes at once as not opened.
#include <glib.h>

#include <cmath>
#include <memory>
#include <unordered_map>

#include "editor/core/ports.h"
#include "editor/main_loop.h"

namespace mph::editor {

// Queues the work even when called on the main thread, so it never runs inside the caller. GLib
// owns the heap copy and frees it through the last callback once the source is removed.
void post_to_main_loop(std::function<void()> work, int priority) {
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

class GlibScheduler final : public Scheduler {
 public:
  TimerId after(double seconds, std::function<void()> work) override {
    return add(seconds, [work = std::move(work)] {
      work();
      return false;
    });
  }
  TimerId every(double seconds, std::function<bool()> tick) override { return add(seconds, std::move(tick)); }
  // Entries leave the map when their timer ends, so an id that has finished or was never given is
  // ignored and g_source_remove is not called with a stale source id.
  void cancel(TimerId id) override {
    const auto it = sources_.find(id);
    if (it == sources_.end()) return;
    g_source_remove(it->second);
    sources_.erase(it);
  }
  void next_turn(std::function<void()> work) override { post_to_main_loop(std::move(work), G_PRIORITY_DEFAULT_IDLE); }
  double now() override { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

 private:
  // Owned by its GLib source, whose destroy callback deletes it, whether the timer ended by itself
  // or was cancelled.
  struct Timer {
    GlibScheduler* owner;
    TimerId id;
    std::function<bool()> tick;
  };

  TimerId add(double seconds, std::function<bool()> tick) {
    const auto id = ++last_;
    auto* timer = new Timer{this, id, std::move(tick)};
    // Seconds become whole milliseconds: 0.25 gives 250.
    const auto ms = static_cast<guint>(std::lround(seconds * 1000));
    sources_[id] = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Timer*>(data);
          if (t->tick()) return G_SOURCE_CONTINUE;
          t->owner->sources_.erase(t->id);
          return G_SOURCE_REMOVE;
        },
        timer, [](gpointer data) { delete static_cast<Timer*>(data); });
    return id;
  }

  TimerId last_ = 0;
  std::unordered_map<TimerId, guint> sources_;
};

}  // namespace

Ports product_ports() {
  // Never deleted, so the pointer handed out in Ports stays valid until the process ends.
  static auto* scheduler = new GlibScheduler();
  Ports p;
  p.scheduler = scheduler;
  // True only on a thread that has acquired the default context, by running its loop or
  // explicitly.
  p.on_main_thread = [] { return g_main_context_is_owner(g_main_context_default()) != FALSE; };
  return p;
}

}  // namespace mph::editor
