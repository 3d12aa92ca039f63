// Playback of the edited timeline: the source ("before") player and the rendered preview ("after") player
// side by side, the preview mapped onto the source's time through the trim edit (removed sections left out,
// speed segments faster or slower), removed sections jumped over while the source plays, the segment speed put
// on the source player and the after player kept in step. Toolkit-free: it drives two players and reads a
// clock through the ports below; the window runs `tick` every 0.05 s while a playable file is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "editor/core/trim_model.h"

namespace mph::editor::media {

// One player as the controller sees it. Completions run later on the main thread, each exactly once: a seek
// or preroll replaced or cancelled before it lands completes with false.
class PlayerPort {
 public:
  using Done = std::function<void(bool finished)>;
  virtual ~PlayerPort() = default;
  // The shown position in seconds; NaN while the player cannot tell (nothing loaded yet).
  virtual double current_time() = 0;
  // 0 while paused; the playback speed otherwise.
  virtual double rate() = 0;
  virtual bool ready_to_play() = 0;
  // Playing and not waiting for data.
  virtual bool running() = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void set_rate(double rate) = 0;
  // An exact seek (no tolerance either way).
  virtual void seek(double seconds, Done done) = 0;
  virtual void cancel_pending_seeks() = 0;
  // Readies playback at `rate` from the current position.
  virtual void preroll(double rate, Done done) = 0;
  virtual void cancel_pending_prerolls() = 0;
  // Where forward playback stops, and where playback backwards does.
  virtual double forward_end() = 0;
  virtual void set_forward_end(double seconds) = 0;
  virtual void set_reverse_end(double seconds) = 0;
  // Plays at `rate` from `position` beginning at `clock_time` on the shared clock.
  virtual void start_at(double rate, double position, double clock_time) = 0;
  virtual void set_muted(bool muted) = 0;
};

// Seconds on the clock both players run on.
class ClockPort {
 public:
  virtual ~ClockPort() = default;
  virtual double now() = 0;
};

// One file's trim edit as stored: "end" may be missing (the file then plays to its end).
struct TrimEdit {
  double start = 0;
  std::optional<double> end;
  std::vector<double> cuts;
  std::vector<TimeRange> removed;
  std::vector<SpeedSegment> speeds;
  bool operator==(const TrimEdit&) const = default;
};

// The source's time under the edit and the preview's place in it. Everything is derived on each call.
struct Timeline {
  std::optional<TrimEdit> trim;
  double source_duration = 0.001;
  // Where the preview begins in source time, and its length in output time.
  double output_start = 0;
  double output_duration = 0;

  double source_playback_start() const;
  double source_playback_end() const;
  std::vector<TimeRange> removed_sections() const;
  double segment_rate_at(double t) const;
  std::vector<SpeedSegment> timed_segments() const;
  double output_time_for_source(double t) const;
  double source_time_for_output(double x) const;
  // Where the preview runs out, in source time.
  double playback_end() const;
};

class PlaybackController {
 public:
  explicit PlaybackController(ClockPort& clock);
  PlaybackController(const PlaybackController&) = delete;
  PlaybackController& operator=(const PlaybackController&) = delete;

  // The window's side: a new preview to ask for (a user seek left the preview's range), and the play button
  // to show playing or paused.
  std::function<void()> schedule_preview;
  std::function<void(bool playing)> playing_shown;

  Timeline timeline;
  // In trim mode the trim control gives the bounds and follows the position.
  bool trim_mode = false;
  TrimModel* trim_control = nullptr;
  bool suspended = false;
  bool preview_updating = false;
  bool active = true;
  double output_frame_duration = 1.0 / 30;

  // The audio comparison: plots instead of pictures, and the listener hears the source, or the result while
  // the after side is auditioned. `audio_seeked` moves the plots' playhead (and their window) to a seek's
  // position; `audio_ticked` gives each tick's position and whether playback runs.
  bool uses_audio_preview = false;
  std::function<void(double position)> audio_seeked;
  std::function<void(double position, bool playing)> audio_ticked;
  bool audition_after() const { return audition_after_; }
  void set_audition_after(bool after);
  // Whether the result can be auditioned at the current position (as of the last tick).
  bool after_auditionable() const { return after_auditionable_; }

  // Either may be none; the players must outlive their use here. A new source abandons a pending audio seek.
  void set_source(PlayerPort* player);
  void set_after(PlayerPort* player);
  PlayerPort* source() const { return source_; }
  PlayerPort* after() const { return after_; }

  void seek_to_position(double x, bool resume);
  void pause_playback();
  // The play buttons and Space: pauses while playing, else plays from the current position.
  void toggle_playback();
  void tick();
  // The source player's rate changed (paused at its end, or by someone else).
  void source_rate_changed();
  // The source player's time jumped (a seek landed).
  void native_seek_changed();
  // Takes a trim edit from outside; true when playback moved to the new start.
  bool apply_external_trim(const std::optional<TrimEdit>& edit);

  bool playing() const { return playing_; }
  bool needs_start() const { return needs_start_; }
  bool jumping() const { return cut_seeking_; }
  // A seek of the source is in flight: the tick has not yet seen the player land.
  bool seek_pending() const { return source_seek_pending_; }
  bool after_synchronizing() const { return after_syncing_; }
  double position() const { return position_; }

 private:
  class Mutating;
  bool skip_deleted_section(double t);
  void apply_segment_rate();
  void sync_after();
  void synchronize_after(double target);
  void cancel_after_sync();
  void tick_trim();
  void tick_other();
  void seek_audio(double x, bool resume);
  void tick_audio();
  void show_position();
  double source_time() const;

  ClockPort& clock_;
  PlayerPort* source_ = nullptr;
  PlayerPort* after_ = nullptr;
  std::shared_ptr<char> alive_ = std::make_shared<char>();

  bool playing_ = false, needs_start_ = false, source_seek_pending_ = false, mutating_ = false;
  double position_ = 0, expected_seek_ = 0, anchor_ = 0;
  bool cut_seeking_ = false, after_syncing_ = false, rate_applied_ = false;
  std::uint64_t cut_version_ = 0, after_version_ = 0;
  double settles_at_ = 0;
  bool audio_seeking_ = false, audition_after_ = false, after_auditionable_ = false;
  std::uint64_t audio_seek_version_ = 0;
};

}  // namespace mph::editor::media
