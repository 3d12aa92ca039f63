/*
 * Maps times between the source file and its edited result, and runs two players against that map.
 * Seeking only records the wanted position and flags; the periodic tick then confirms that the
 * seek landed, starts the players at one clock time, jumps over removed sections, and stops at the
 * end. Player completions arrive later, so they carry a version number and do nothing once a newer
 * action has raised it. In the audio comparison, seeks and ticks take their own path, where the
 * source player's rate decides whether playback runs. Drift between the players is corrected in
 * one place, shared by the tick paths and the player notifications.
 */
#include "editor/media/playback.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace mph::editor::media {

namespace {

constexpr double kStartLead = 0.08;  // both players start this far ahead, on the same frame
// A position this close to an end counts as having reached it, both for stopping and for starting
// over. With an end of 9, playback stops from 8.99 on.
constexpr double kEndSlack = 0.01;

// Players report NaN while they have no position, and NaN must not reach position_ or the drift
// comparison.
bool finite(double t) { return std::isfinite(t); }

}  // namespace

// Kept within 0 and the file's duration, so a stored start before or beyond the file still gives a
// usable bound.
double Timeline::source_playback_start() const {
  return trim ? std::min(source_duration, std::max(trim->start, 0.0)) : 0;
}

// An end before the start is raised to the start, which gives an empty range rather than a
// reversed one.
double Timeline::source_playback_end() const {
  if (!trim || !trim->end) return source_duration;
  return std::min(source_duration, std::max(source_playback_start(), *trim->end));
}

// Returns the sections sorted, clipped to the kept range and without overlaps. The jump code
// relies on this: the end of a returned section is never inside another one, so one seek gets past
// the whole cut.
std::vector<TimeRange> Timeline::removed_sections() const {
  std::vector<TimeRange> merged;
  if (!trim) return merged;
  auto sections = trim->removed;
  std::stable_sort(sections.begin(), sections.end(),
                   [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
  const double lo = source_playback_start(), hi = source_playback_end();
  for (const auto& section : sections) {
    const double s = std::max(lo, section.start), e = std::min(hi, section.end);
    // Clipping leaves nothing of a section that lies wholly outside the kept range, and such a
    // section is dropped.
    if (s >= e) continue;
    // Sections that touch, or miss each other by up to a microsecond, become one. {1, 3} and
    // {3.0000005, 4} give {1, 4}, so no sliver is played between them.
    if (!merged.empty() && s <= merged.back().end + 0.000001)
      merged.back().end = std::max(e, merged.back().end);
    else
      merged.push_back({s, e});
  }
  return merged;
}

double Timeline::segment_rate_at(double t) const {
  if (!trim) return 1;
  // Searched from the back, so where segments overlap the later one in the list wins. Ranges are
  // half-open: at exactly the end of a segment its rate no longer applies.
  for (auto it = trim->speeds.rbegin(); it != trim->speeds.rend(); ++it)
    if (it->start <= t && t < it->end) return std::clamp(it->rate, 0.25, 4.0);
  return 1;
}

// Cuts the timeline at each place where something changes, then keeps the pieces that are played,
// each with one constant rate. The two conversions between source and output time walk this list,
// so they agree with each other. Removing 2 to 4 and doubling 6 to 8 in a 10 s file gives 0-2,
// 4-6, 6-8 at rate 2, and 8-10.
std::vector<SpeedSegment> Timeline::timed_segments() const {
  const double lo = source_playback_start(), hi = source_playback_end();
  const auto removed = removed_sections();
  // A set sorts the bounds and drops duplicates. It holds at least one value, so taking the
  // element after the first is valid; with a single value the loop below does not run.
  std::set<double> bounds{lo, hi, output_start};
  for (const auto& r : removed) bounds.insert({r.start, r.end});
  if (trim)
    for (const auto& v : trim->speeds) bounds.insert({v.start, v.end});
  std::vector<SpeedSegment> segments;
  for (auto a = bounds.begin(), b = std::next(a); b != bounds.end(); ++a, ++b) {
    // Bounds from the edit may lie outside the kept range or before the preview's start. Clamping
    // turns those pieces empty and the next line drops them.
    const double s = std::max(output_start, std::max(lo, *a)), e = std::min(hi, *b);
    if (s >= e) continue;
    if (std::any_of(removed.begin(), removed.end(), [s](const TimeRange& r) { return r.start <= s && s < r.end; }))
      continue;
    // The rate is read in the middle of the piece because no bound lies there, which keeps it
    // clear of the half-open edges.
    segments.push_back({s, e, segment_rate_at((s + e) / 2)});
  }
  return segments;
}

double Timeline::output_time_for_source(double t) const {
  double x = 0;
  // Adds the part of each segment that lies before t, divided by its rate. With 2-4 removed and
  // 6-8 doubled, source 7 gives 2 + 2 + 1/2 = 4.5. A time inside a removed section adds nothing
  // beyond the cut's start.
  for (const auto& seg : timed_segments()) x += std::max(std::min(t, seg.end) - seg.start, 0.0) / seg.rate;
  return x;
}

double Timeline::source_time_for_output(double x) const {
  for (const auto& seg : timed_segments()) {
    const double length = (seg.end - seg.start) / seg.rate;
    // A time exactly at the end of a segment belongs to the next one, so output 2 with 2-4 removed
    // maps to 4 and not to 2. Negative times map to the first segment's start.
    if (x < length) return seg.start + std::max(x, 0.0) * seg.rate;
    x -= length;
  }
  return source_playback_end();
}

double Timeline::playback_end() const {
  // A preview longer than the remaining edit ends where the source does, since the conversion
  // returns the source's end once the segments run out.
  return std::min(source_playback_end(), source_time_for_output(std::max(output_duration, 0.0)));
}

// Marks the controller's own changes of the source's rate, so that the rate observer does not take them for
// the user's; the previous value comes back afterwards.
class PlaybackController::Mutating {
 public:
  // The flag also keeps native_seek_changed quiet. Saving the old value lets scopes nest without
  // the inner one clearing the flag too early.
  explicit Mutating(PlaybackController& c) : c_(c), was_(c.mutating_) { c.mutating_ = true; }
  ~Mutating() { c_.mutating_ = was_; }
  Mutating(const Mutating&) = delete;
  Mutating& operator=(const Mutating&) = delete;

 private:
  PlaybackController& c_;
  bool was_;
};

PlaybackController::PlaybackController(ClockPort& clock) : clock_(clock) {}

void PlaybackController::set_source(PlayerPort* player) {
  // The old player may still complete its seek. Raising the version makes that completion a no-op,
  // so the flag must be cleared here because the completion no longer will.
  ++audio_seek_version_;
  audio_seeking_ = false;
  source_ = player;
  if (source_) source_->set_muted(audition_after_);
}

void PlaybackController::set_after(PlayerPort* player) {
  // Must come before after_ changes, since the cancelling calls have to reach the player that
  // holds the pending seek or preroll.
  cancel_after_sync();
  after_ = player;
  if (after_) after_->set_muted(!audition_after_);
}

void PlaybackController::set_audition_after(bool after) {
  audition_after_ = after;
  if (source_) source_->set_muted(after);
  if (after_) after_->set_muted(!after);
  // Brings the after player into step at once instead of waiting for the next tick.
  if (after) sync_after();
}

double PlaybackController::source_time() const { return source_ ? source_->current_time() : 0; }

void PlaybackController::show_position() {
  if (trim_control) trim_control->set_position(position_);
}

// Moves to x and, with resume, asks for playback. Starting is left to the tick: needs_start_ stays
// set until the players are ready, so a player that is still loading starts on a later tick.
void PlaybackController::seek_to_position(double x, bool resume) {
  if (uses_audio_preview) {
    seek_audio(x, resume);
    return;
  }
  // Comes first because it clears the flags that are set below and drops an unfinished jump over a
  // cut.
  pause_playback();
  const double s = timeline.source_playback_start(), e = timeline.source_playback_end();
  if (resume && (x >= e - kEndSlack || x < s)) x = s;
  position_ = std::min(std::max(x, s), e);
  show_position();
  playing_ = needs_start_ = resume;
  expected_seek_ = position_;
  source_seek_pending_ = source_ != nullptr;
  const auto prepare = [&](PlayerPort* player, double forward, double reverse, double at) {
    player->cancel_pending_seeks();
    player->set_forward_end(std::max(forward, 0.0));
    player->set_reverse_end(std::max(reverse, 0.0));
    // When playback resumes, no seek is made here, because the start itself puts the player at its
    // position.
    if (!resume) player->seek(at, nullptr);
  };
  if (source_) prepare(source_, e, s, position_);
  // A preview that is being updated is left alone. Otherwise its limits and position are the
  // source's, converted to output time.
  if (after_ && !preview_updating)
    prepare(after_, timeline.output_time_for_source(e), timeline.output_time_for_source(s),
            timeline.output_time_for_source(position_));
  tick();
}

void PlaybackController::pause_playback() {
  // Makes the completion of a jump in flight stale, so it cannot start the source again after this
  // pause.
  ++cut_version_;
  cut_seeking_ = false;
  cancel_after_sync();
  source_seek_pending_ = playing_ = needs_start_ = false;
  const Mutating mutating(*this);
  if (source_ && source_->rate() != 0) source_->pause();
  if (after_ && after_->rate() != 0) after_->pause();
}

void PlaybackController::toggle_playback() {
  if (suspended) return;
  if (playing_)
    pause_playback();
  else
    seek_to_position(position_, true);
  tick();
}

// Runs one step of playback and can be called at any time. During a jump it does nothing; that
// jump's completion calls it again.
void PlaybackController::tick() {
  if (suspended || cut_seeking_) return;
  if (uses_audio_preview) {
    tick_audio();
    return;
  }
  apply_segment_rate();
  if (playing_shown) playing_shown(playing_);
  if (source_seek_pending_ && !needs_start_) {
    const double t = source_time();
    // A started player moves on from the target before it is first seen. With a target of 5 and a
    // start 0.5 s ago, 5.5 also counts as landed. The start may lie slightly ahead, hence the
    // lower limit of 0.
    const double elapsed = playing_ ? std::max(clock_.now() - anchor_, 0.0) : 0;
    if (!finite(t)) return;
    const bool landed =
        std::abs(t - expected_seek_) < 0.1 || (playing_ && std::abs(t - expected_seek_ - elapsed) < 0.1);
    if (!landed) return;
    source_seek_pending_ = false;
  }
  if (trim_mode)
    tick_trim();
  else
    tick_other();
}

void PlaybackController::tick_trim() {
  const double lo = trim_control ? trim_control->start : timeline.source_playback_start();
  const double hi = trim_control ? trim_control->end : timeline.source_playback_end();
  // Until the start, the player may still show its old place, so position_ keeps the requested
  // one.
  if (playing_ && !needs_start_ && finite(source_time())) position_ = source_time();
  // Checked before starting, so that playback requested inside a removed section jumps out of it
  // first.
  if (skip_deleted_section(position_)) return;
  const double output_end = timeline.playback_end();
  if (playing_ && needs_start_ && source_ && source_->ready_to_play()) {
    if (position_ < lo || position_ >= hi - kEndSlack) position_ = lo;
    expected_seek_ = position_;
    source_->set_forward_end(hi);
    const Mutating mutating(*this);
    const double at = clock_.now() + kStartLead;
    anchor_ = at;
    source_->start_at(1, position_, at);
    // The source does not wait for the after player here. If the preview is not ready or does not
    // cover this position, the source starts alone and sync_after brings the other in later.
    if (after_ && after_->ready_to_play() && !preview_updating && timeline.output_start <= position_ &&
        position_ < output_end)
      after_->start_at(1, timeline.output_time_for_source(position_), at);
    needs_start_ = false;
  }
  if (playing_ && position_ >= hi - kEndSlack) pause_playback();
  if (preview_updating || position_ < timeline.output_start || position_ >= output_end) {
    if (after_) after_->pause();
  } else if (playing_ && !needs_start_) {
    sync_after();
  }
  show_position();
}

void PlaybackController::tick_other() {
  if (!playing_) return;
  if (skip_deleted_section(needs_start_ ? position_ : source_time())) return;
  const double end = timeline.playback_end();
  if (!needs_start_ && finite(source_time())) position_ = source_time();
  // Without a usable preview the source plays alone, up to its own end rather than the preview's.
  if (!after_ || preview_updating) {
    if (after_) after_->pause();
    if (position_ >= timeline.source_playback_end() - kEndSlack) {
      pause_playback();
    } else if (needs_start_ && source_ && source_->ready_to_play()) {
      const Mutating mutating(*this);
      source_->seek(position_, nullptr);
      anchor_ = clock_.now();
      source_->play();
      needs_start_ = false;
    }
    return;
  }
  // Both sides must have something to show, so a start outside the preview moves to the preview's
  // beginning.
  if (needs_start_ && (position_ < timeline.output_start || position_ >= end - kEndSlack))
    position_ = timeline.output_start;
  if (position_ >= end - kEndSlack) {
    pause_playback();
    return;
  }
  if (!needs_start_) {
    sync_after();
    return;
  }
  if (!source_ || !source_->ready_to_play() || !after_->ready_to_play()) return;  // the next tick tries again
  source_->set_forward_end(end);
  after_->set_forward_end(timeline.output_time_for_source(end));
  const double at = clock_.now() + kStartLead;
  expected_seek_ = position_;
  anchor_ = at;
  const Mutating mutating(*this);
  source_->start_at(1, position_, at);
  after_->start_at(1, timeline.output_time_for_source(position_), at);
  needs_start_ = false;
}

void PlaybackController::seek_audio(double x, bool resume) {
  const double s = timeline.source_playback_start(), e = timeline.source_playback_end();
  // Written as a negation so that NaN also starts over. With a range of 2 to 8, 7.995 is past 7.99
  // and becomes 2.
  if (resume && !(x >= s && x < e - kEndSlack)) x = s;  // resuming at or past the end starts over
  pause_playback();
  audio_seeking_ = true;
  // Raised before the pending seeks are cancelled below, so the completion of the replaced seek
  // finds itself out of date and leaves the new state alone.
  const auto version = ++audio_seek_version_;
  playing_ = needs_start_ = resume;
  position_ = expected_seek_ = std::min(std::max(x, s), e);
  if (audio_seeked) audio_seeked(position_);
  if (!source_) {
    audio_seeking_ = needs_start_ = false;
    return;
  }
  source_->cancel_pending_seeks();
  source_->set_forward_end(e);
  source_->set_reverse_end(s);
  source_->seek(position_, [this, alive = std::weak_ptr<char>(alive_), version, resume](bool finished) {
    if (alive.expired() || version != audio_seek_version_) return;
    // Cleared even when the seek failed, otherwise tick_audio would return early from then on.
    audio_seeking_ = needs_start_ = false;
    if (finished && resume && !suspended && source_) {
      const Mutating mutating(*this);
      source_->play();
    }
    tick_audio();
  });
}

void PlaybackController::tick_audio() {
  if (audio_seeking_ || cut_seeking_ || suspended) return;
  apply_segment_rate();
  const double t = source_time();
  if (!finite(t)) return;
  position_ = t;
  // Here the player decides whether playback runs. This must precede the jump check, which acts
  // only while playing_ is set.
  playing_ = source_ && source_->rate() != 0;
  if (skip_deleted_section(t)) return;
  const double output_end = timeline.playback_end();
  after_auditionable_ = after_ && after_->ready_to_play() && !preview_updating && timeline.output_start - 0.01 <= t &&
                        t < output_end - 0.01;
  double end = timeline.source_playback_end();
  // While the result is heard, playback ends with the preview; while the source is heard, it goes
  // on to the trim's end.
  if (audition_after_ && after_) end = std::min(end, output_end);
  if (playing_ && t >= end - 0.001) pause_playback();
  if (after_auditionable_) sync_after();
  show_position();
  if (audio_ticked) audio_ticked(t, playing_);
  if (playing_shown) playing_shown(playing_);
}

void PlaybackController::apply_segment_rate() {
  if (!playing_ || !source_ || cut_seeking_ || audio_seeking_ || source_seek_pending_ || needs_start_ ||
      source_->rate() == 0)
    return;
  const bool has_speeds = timeline.trim && !timeline.trim->speeds.empty();
  // rate_applied_ remembers that segment speeds were in use. When they are removed, one more pass
  // runs and sets the rate back to 1; without speeds before or now, the player's own rate is left
  // as it is.
  if (!has_speeds && !rate_applied_) return;
  rate_applied_ = has_speeds;
  const double r = timeline.segment_rate_at(source_->current_time());
  if (std::abs(source_->rate() - r) > 0.001) {
    const Mutating mutating(*this);
    source_->set_rate(r);
  }
}

// Returns true when the caller's tick must end, because a jump is under way or playback has
// stopped.
bool PlaybackController::skip_deleted_section(double t) {
  if (!playing_ || cut_seeking_ || !source_) return cut_seeking_;
  const auto removed = timeline.removed_sections();
  const auto hit = std::find_if(removed.begin(), removed.end(),
                                [t](const TimeRange& r) { return r.start - 0.001 <= t && t < r.end - 0.001; });
  if (hit == removed.end()) return false;
  if (hit->end >= timeline.source_playback_end() - 0.001) {  // the rest of the file is removed
    pause_playback();
    return true;
  }
  cancel_after_sync();
  cut_seeking_ = true;
  // pause_playback raises the same number, so a pause during the jump wins over the jump's
  // completion.
  const auto version = ++cut_version_;
  position_ = expected_seek_ = hit->end;
  show_position();
  {
    const Mutating mutating(*this);
    source_->pause();
  }
  source_->seek(hit->end, [this, alive = std::weak_ptr<char>(alive_), version](bool finished) {
    if (alive.expired() || version != cut_version_) return;
    if (finished) {
      source_seek_pending_ = needs_start_ = false;
      anchor_ = clock_.now();
      if (playing_ && !suspended && source_) {
        const Mutating mutating(*this);
        source_->play();
      }
      // Stays set during play() so that rate notifications are ignored, and must be cleared before
      // tick(), which otherwise returns at once.
      cut_seeking_ = false;
      tick();
    } else {
      cut_seeking_ = false;
    }
  });
  return true;
}

// Compares the after player with where the source is and corrects it. While the source runs, a
// correction is a full restart through synchronize_after; while it stands still, a plain seek is
// enough.
void PlaybackController::sync_after() {
  // A restart takes several ticks, and measuring in the middle of it would begin another one.
  if (after_syncing_) return;
  const double t = source_time();
  const double output_end = timeline.playback_end();
  if (suspended || !finite(t) || preview_updating || !after_ || !source_ || !after_->ready_to_play() ||
      !source_->ready_to_play() || t < timeline.output_start - 0.01 || t > output_end + 0.01) {
    cancel_after_sync();
    if (after_ && after_->rate() != 0) after_->pause();
    return;
  }
  const double target = std::max(timeline.output_time_for_source(t), 0.0);
  const double a = after_->current_time();
  const double source_rate = source_->rate();
  if (source_rate != 0 && source_->running()) {
    // Listening to the source in the audio comparison, it plays on past the preview to the trim's end.
    double source_end = trim_mode && trim_control ? trim_control->end : output_end;
    if (uses_audio_preview && !audition_after_)
      source_end = timeline.trim && timeline.trim->end ? *timeline.trim->end : timeline.source_duration;
    if (source_->forward_end() != source_end) source_->set_forward_end(source_end);
    const double after_end = timeline.output_time_for_source(output_end);
    if (after_->forward_end() != after_end) after_->set_forward_end(after_end);
    if (clock_.now() < settles_at_) return;  // the last start is still settling
    // The preview already contains the segment speeds. A source at rate 2 in a doubled section
    // therefore needs the after player at rate 1.
    const double expected = source_rate / timeline.segment_rate_at(t);
    // At 30 frames a second and rate 1 this allows 1/30 + 1/60 = 0.05 s. Faster playback widens
    // it, since the source covers more time per frame.
    const double allowed = std::max(output_frame_duration * std::max(std::abs(source_rate), 1.0), 0.015) + 1.0 / 60;
    if (std::abs(after_->rate() - expected) > 0.001 || !finite(a) || std::abs(a - target) > allowed)
      synchronize_after(target);
    return;
  }
  cancel_after_sync();
  if (after_->rate() != 0) after_->pause();
  if (!finite(a) || std::abs(a - target) > 0.0005) after_->seek(target, nullptr);
}

// Pauses, seeks, prerolls and then starts the after player slightly ahead of now. Each stage
// rechecks that the request is still current, as the source may have stopped or the player may
// have been replaced meanwhile.
void PlaybackController::synchronize_after(double target) {
  after_syncing_ = true;
  const auto version = ++after_version_;
  PlayerPort* after = after_;
  after->pause();
  // alive is tested first because the controller's members may not be read after it is gone.
  const auto current = [this, alive = std::weak_ptr<char>(alive_), version, after] {
    return !alive.expired() && version == after_version_ && after_ == after && source_;
  };
  after->seek(target, [this, current, after](bool finished) {
    if (!current()) return;
    if (!finished || source_->rate() == 0) {
      after_syncing_ = false;
      return;
    }
    after->preroll(source_->rate() / timeline.segment_rate_at(source_->current_time()),
                   [this, current, after](bool prerolled) {
                     if (!current()) return;
                     after_syncing_ = false;
                     if (!prerolled || suspended || preview_updating || source_->rate() == 0 || !source_->running())
                       return;
                     const double at = clock_.now() + kStartLead;
                     const double s = source_->current_time();
                     const double r = source_->rate() / timeline.segment_rate_at(s);
                     settles_at_ = clock_.now() + 0.2;
                     // The source moves on during the lead, so the after player starts where it
                     // will be by then. At source 3 and rate 1, that is 3.08.
                     after->start_at(r, std::max(timeline.output_time_for_source(s) + r * kStartLead, 0.0), at);
                   });
  });
}

void PlaybackController::cancel_after_sync() {
  if (!after_syncing_) return;
  // The flag and version change before the cancelling calls, since these may complete the old
  // requests immediately.
  after_syncing_ = false;
  ++after_version_;
  if (after_) {
    after_->cancel_pending_prerolls();
    after_->cancel_pending_seeks();
  }
}

void PlaybackController::source_rate_changed() {
  if (mutating_ || cut_seeking_ || suspended || needs_start_ || source_seek_pending_ || !source_) return;
  if (uses_audio_preview && audio_seeking_) return;
  const double r = source_->rate();
  if (r == 0) cancel_after_sync();
  // Only a change between playing and paused matters here; a change from one speed to another
  // returns.
  if ((r != 0) == playing_) return;
  if (finite(source_->current_time())) position_ = source_->current_time();
  playing_ = r != 0;
  needs_start_ = false;
  sync_after();
}

void PlaybackController::native_seek_changed() {
  if (mutating_ || cut_seeking_ || suspended || audio_seeking_ || source_seek_pending_ || !active) return;
  const double t = source_time();
  if (!finite(t)) return;
  if (finite(expected_seek_) && std::abs(t - expected_seek_) < 0.03) return;  // the echo of our own seek
  const bool preview_in_step = !preview_updating && after_;
  if (!preview_in_step && std::abs(t - position_) < 0.003) return;
  // Forgets the controller's own target. Otherwise a later user seek close to it would be taken
  // for an echo and ignored.
  expected_seek_ = std::numeric_limits<double>::quiet_NaN();
  position_ = t;
  show_position();
  if (preview_in_step && timeline.output_start - 0.01 <= t && t <= timeline.playback_end() + 0.01) {
    playing_ = source_ && source_->rate() != 0;
    needs_start_ = false;
    sync_after();
  } else if (schedule_preview) {
    schedule_preview();
  }
}

bool PlaybackController::apply_external_trim(const std::optional<TrimEdit>& edit) {
  if (edit == timeline.trim) return false;
  const double old_start = timeline.source_playback_start(), old_end = timeline.source_playback_end();
  const auto old = timeline.trim;
  timeline.trim = edit;
  const auto removed = [](const std::optional<TrimEdit>& e) { return e ? e->removed : std::vector<TimeRange>{}; };
  const auto speeds = [](const std::optional<TrimEdit>& e) { return e ? e->speeds : std::vector<SpeedSegment>{}; };
  // Compares the effective bounds, not the stored ones. A missing end and an end equal to the
  // file's duration count as the same.
  if (std::abs(timeline.source_playback_start() - old_start) < 0.000001 &&
      std::abs(timeline.source_playback_end() - old_end) < 0.000001 && removed(old) == removed(edit) &&
      speeds(old) == speeds(edit))
    return false;  // only the cuts changed: playback goes on untouched
  // Read before seeking, because the seek pauses the players and clears these flags.
  const bool was_running = playing_ || needs_start_ || (source_ && source_->rate() != 0);
  seek_to_position(timeline.source_playback_start(), was_running);
  return true;
}

}  // namespace mph::editor::media
