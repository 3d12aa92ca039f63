// Ports for the editor's unit tests: a manual clock, a headless view factory whose views record what the
// editor shows, and media facts set by the test.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor/core/editor.h"
#include "editor/core/ports.h"

namespace mph::testing_support {

// Time stands still until the test moves it: timers run only inside `advance`, queued turns only
// inside `run_turns`, and neither runs the other's work. Nothing is locked, so use it from one
// thread.
class ManualScheduler final : public editor::Scheduler {
 public:
  // Wraps the work in a tick that returns false, so one-shot and repeating timers share the same
  // list and loop.
  TimerId after(double seconds, std::function<void()> work) override {
    return add(seconds, false, [work = std::move(work)] {
      work();
      return false;
    });
  }
  TimerId every(double seconds, std::function<bool()> tick) override { return add(seconds, true, std::move(tick)); }
  // An id that is unknown or has already run is ignored.
  void cancel(TimerId id) override {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }),
                  timers_.end());
  }
  void next_turn(std::function<void()> work) override { turns_.push_back(std::move(work)); }
  double now() override { return clock_; }

  // Moves the clock on, running every timer that falls due on the way, in time order.
  void advance(double seconds) {
    const double until = clock_ + seconds;
    for (;;) {
      // The search starts afresh each round because a tick may add or cancel timers. Among equal
      // times the one earliest in the list runs first.
      auto due =
          std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.at < b.at; });
      // The tolerance absorbs rounding: three steps of 0.1 add up to 0.30000000000000004, which
      // must still count as due within `advance(0.3)`.
      if (due == timers_.end() || due->at > until + 1e-9) break;
      // A timer whose time has already passed runs now and does not pull the clock back.
      clock_ = std::max(clock_, due->at);
      // The timer is copied and erased before its tick runs, because the tick may change the list
      // and so invalidate the iterator.
      Timer timer = *due;
      timers_.erase(due);
      // A repeating timer stops when its tick returns false. Otherwise it goes back under the same
      // id, so `cancel` still finds it, and its next time counts from the clock.
      if (timer.tick() && timer.repeats) {
        timer.at = clock_ + timer.interval;
        timers_.push_back(timer);
      }
    }
    clock_ = until;
  }
  // Work that queues more work has that run in the same call, first in, first out. Each item
  // leaves the queue before it runs, since running it may grow the vector.
  void run_turns() {
    while (!turns_.empty()) {
      auto work = std::move(turns_.front());
      turns_.erase(turns_.begin());
      work();
    }
  }
  std::size_t pending_timers() const { return timers_.size(); }

 private:
  struct Timer {
    TimerId id;
    double at;
    double interval;
    bool repeats;
    std::function<bool()> tick;
  };
  // Ids start at 1, so 0 is never handed out.
  TimerId add(double seconds, bool repeats, std::function<bool()> tick) {
    timers_.push_back({++last_, clock_ + seconds, seconds, repeats, std::move(tick)});
    return last_;
  }
  double clock_ = 0;
  TimerId last_ = 0;
  std::vector<Timer> timers_;
  std::vector<std::function<void()>> turns_;
};

struct ShownAfterView {
  editor::AfterViewKind kind;
  std::string path;
  std::optional<std::string> image;
};

// What one editor's window was told, in the order it was told.
class RecordingView final : public editor::EditorView {
 public:
  void present() override { events.push_back("present"); }
  void focus_slider() override { events.push_back("focus slider"); }
  void close() override { events.push_back("close"); }
  void set_after_label(const std::string& text, const std::optional<std::string>& tip) override {
    after_label = text;
    tooltip = tip;
  }
  void set_compress_enabled(bool enabled) override { compress_enabled = enabled; }
  void layout_comparison() override {}
  void set_reveal(bool on) override { reveal = on; }
  void set_slider(double value, bool enabled) override {
    slider = value;
    slider_enabled = enabled;
  }
  void set_reset_title(const std::string& title, bool visible) override {
    reset_title = title;
    reset_visible = visible;
  }
  void set_low_end_label(const std::string& text, const std::optional<std::string>& tooltip,
                         const std::optional<std::string>& spoken) override {
    low_end = text;
    low_end_tooltip = tooltip;
    spoken_value = spoken;
  }
  void show_after_view(std::uint64_t id, editor::AfterViewKind kind, const std::string& path,
                       const std::optional<std::string>& image) override {
    // Showing an id again replaces its earlier entry. Entries stay here after `remove_after_view`,
    // which only takes the id off `on_screen`, so a test can still see what a removed view showed.
    shown[id] = {kind, path, image};
    on_screen.insert(id);
    last_shown = id;
  }
  void blur_after_views() override { ++blurs; }
  // The test fills `ready` and `empty`; showing a view changes neither. An id in neither set is
  // not ready, yet counts as showing content.
  bool after_view_ready(std::uint64_t id) override { return ready.count(id) != 0; }
  bool after_view_shows_content(std::uint64_t id) override { return !empty.count(id); }
  // The fade never ends by itself: the test calls `fade_done` to finish it. A second fade
  // overwrites the first one's callback.
  void cross_fade(std::uint64_t current, std::uint64_t retiring, double seconds, std::function<void()> done) override {
    fades.push_back({current, retiring, seconds});
    fade_done = std::move(done);
  }
  void remove_after_view(std::uint64_t id) override { on_screen.erase(id); }
  double source_duration() override { return player_duration; }
  double source_frame_rate() override { return player_frame_rate; }
  bool source_player_hidden() override { return player_hidden; }
  double embedded_coordinate_height() override { return coordinate_height; }
  void place_embedded(const editor::EmbeddedFrames& frames) override { placements.push_back(frames); }
  void show_embedded(bool visible) override { shows.push_back(visible); }
  void cut_embedded(const editor::HostHoles& root, const editor::HostHoles& controls,
                    const editor::HostHoles& after) override {
    cuts.push_back({root, controls, after});
  }
  void set_input_panels(const std::vector<editor::InputPanel>& list) override { panels.push_back(list); }
  void set_dark_appearance(bool on) override { dark.push_back(on); }
  void set_primary(const std::string& title, bool enabled) override { primary.push_back({title, enabled}); }
  void set_page_drawn_label(std::size_t index, double width, double height) override {
    page_drawn.push_back({index, width, height});
  }
  void output_kind_changed() override { events.push_back("output kind"); }
  void audio_style_changed() override { events.push_back("audio style"); }
  void seek_source(double seconds, bool keep_playing) override { seeks.push_back({seconds, keep_playing}); }
  void edit_mode_changed() override { events.push_back("edit mode"); }
  void edit_mode_switched(bool animated) override { mode_switches.push_back(animated); }
  bool open_popout(const std::string& tool) override {
    events.push_back("popout " + tool);
    return popout_host;
  }
  void close_popout() override { events.push_back("popout closed"); }
  void show_saving(const std::string& title, const std::string& detail) override {
    events.push_back("saving " + title + " / " + detail);
  }
  void set_saving_progress(std::optional<double> fraction) override { saving_progress.push_back(fraction); }

  struct Fade {
    std::uint64_t current, retiring;
    double seconds;
  };
  // Only calls that add a line here can be ordered against one another; the other calls are kept
  // in fields of their own.
  std::vector<std::string> events;
  std::vector<std::optional<double>> saving_progress;
  std::string after_label;
  std::optional<std::string> tooltip;
  bool compress_enabled = false, reveal = false, slider_enabled = true, reset_visible = false;
  double slider = 0;
  std::string reset_title, low_end;
  std::optional<std::string> low_end_tooltip, spoken_value;
  std::map<std::uint64_t, ShownAfterView> shown;
  // The views on screen, those ready, and those ready with only a message.
  std::set<std::uint64_t> on_screen, ready, empty;
  std::uint64_t last_shown = 0;
  int blurs = 0;
  std::vector<Fade> fades;
  std::vector<bool> dark;
  std::vector<std::pair<std::string, bool>> primary;
  struct Drawn {
    std::size_t index;
    double width, height;
    bool operator==(const Drawn&) const = default;
  };
  std::vector<Drawn> page_drawn;
  std::vector<std::pair<double, bool>> seeks;
  std::function<void()> fade_done;
  double player_duration = 0, player_frame_rate = 0;
  bool player_hidden = false;
  // The embedded presentation.
  double coordinate_height = 0;
  std::vector<editor::EmbeddedFrames> placements;
  std::vector<bool> shows;
  struct Cut {
    editor::HostHoles root, controls, after;
  };
  std::vector<Cut> cuts;
  std::vector<std::vector<editor::InputPanel>> panels;
  std::vector<bool> mode_switches;  // animated or not
  // The answer `open_popout` gives; set it to false to have the popout refused.
  bool popout_host = true;
};

class HeadlessViews final : public editor::ViewFactory {
 public:
  // The caller owns the view, while `views` and `last` keep plain pointers that are valid only as
  // long as it lives. When `refuse` is set, null is returned and nothing is recorded.
  std::unique_ptr<editor::EditorView> create(editor::Editor& editor, void*) override {
    if (refuse) return nullptr;
    auto view = std::make_unique<RecordingView>();
    views[&editor] = view.get();
    last = view.get();
    return view;
  }
  bool refuse = false;
  std::map<const editor::Editor*, RecordingView*> views;
  RecordingView* last = nullptr;
};

// A path is unplayable, or an image does not load, until the test adds it to its set. Both
// playable questions read the same set, so they cannot differ for one path.
class FakeMedia final : public editor::MediaPort {
 public:
  bool playable(const std::string& path) override { return playable_paths.count(path) != 0; }
  bool video_playable(const std::string& path) override { return playable_paths.count(path) != 0; }
  bool image_loads(const std::string& path) override { return images.count(path) != 0; }
  bool reduce_motion() override { return reduced_motion; }
  std::set<std::string> playable_paths, images;
  bool reduced_motion = false;
};

// Installs the fakes for one test and puts the previous ports back after it; the editors left open are
// closed and their set emptied so no test sees another's.
class EditorPortsScope {
 public:
  // The ports point at this object's own members, so it must outlive their use. The constructing
  // thread counts as the main thread, and the number style is fixed so that results do not depend
  // on the locale.
  EditorPortsScope() {
    editor::Ports p;
    p.scheduler = &scheduler;
    p.views = &views;
    p.media = &media;
    p.beep = [this] { ++beeps; };
    const auto main = std::this_thread::get_id();
    p.on_main_thread = [main] { return std::this_thread::get_id() == main; };
    p.number_style = [] { return editor::NumberStyle{".", ","}; };
    previous_ = editor::install_ports(std::move(p));
  }
  // The order matters: editors are closed and their queued turns run while the fakes are still
  // installed, and only then do the previous ports return. The loop walks a copy, so closing an
  // editor may change the open set.
  ~EditorPortsScope() {
    const auto open = editor::open_editors();
    for (const auto& e : open) {
      e->dispose_embedded();
      e->window_will_close();
    }
    scheduler.run_turns();
    editor::open_editors().clear();
    editor::install_ports(std::move(previous_));
  }
  ManualScheduler scheduler;
  HeadlessViews views;
  FakeMedia media;
  int beeps = 0;

 private:
  editor::Ports previous_;
};

}  // namespace mph::testing_support
