/*
 * Checks the timeline arithmetic on its own, then the controller with two fake players and a clock
 * that the tests move by hand. Nothing runs in real time: a test sets a player's time, calls tick
 * or a notification, and completes pending seeks and prerolls itself. That makes it possible to
 * deliver completions late, unfinished or out of order. The fixtures start without an after
 * player, and tests that need one attach it.
 */
#include "editor/media/playback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace mph::editor::media {
namespace {

using Ranges = std::vector<TimeRange>;
using Speeds = std::vector<SpeedSegment>;

// The default end equals the 10 s duration set by timeline() below. Passing nullopt as the end
// gives an edit without one.
TrimEdit edit(Ranges removed, Speeds speeds = {}, double start = 0, std::optional<double> end = 10) {
  TrimEdit e;
  e.start = start;
  e.end = end;
  e.removed = std::move(removed);
  e.speeds = std::move(speeds);
  return e;
}

// The default output length exceeds the file, so the preview runs as far as the source unless a
// test shortens it.
Timeline timeline(std::optional<TrimEdit> trim, double output_start = 0, double output_duration = 100) {
  Timeline t;
  t.trim = std::move(trim);
  t.source_duration = 10;
  t.output_start = output_start;
  t.output_duration = output_duration;
  return t;
}

TEST(EditedTimeline, MapsSourceAndOutputTimeThroughTheEdit) {
  // The kept pieces last 2, 2, 1 and 2 s in the output, 7 s in total; the doubled piece 6-8 takes
  // only 1 s.
  const auto edited = timeline(edit({{2, 4}}, {{6, 8, 2}}));
  EXPECT_EQ(edited.timed_segments(), (Speeds{{0, 2, 1}, {4, 6, 1}, {6, 8, 2}, {8, 10, 1}}));
  struct Case {
    Timeline line;
    double source, output;
  };
  // Source 9 gives 2 + 2 + 1 + 1 = 6. Without an edit but with the preview starting at 3, source 5
  // is 2 s in, and source 1 lies before it and gives 0.
  const Case cases[] = {
      {edited, 5, 3},
      {edited, 7, 4.5},
      {edited, 9, 6},
      {edited, 3, 2},  // inside the removed section: its end
      {timeline(std::nullopt, 3), 5, 2},
      {timeline(std::nullopt, 3), 1, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.line.output_time_for_source(c.source), c.output) << c.source;
  // The way back: 4.5 less the first two pieces leaves 0.5 s, which at rate 2 is 1 s past 6.
  EXPECT_DOUBLE_EQ(edited.source_time_for_output(4.5), 7);
  EXPECT_DOUBLE_EQ(timeline(std::nullopt, 3).source_time_for_output(0), 3);
  EXPECT_EQ(timeline(std::nullopt, 3).timed_segments(), (Speeds{{3, 10, 1}}));
  EXPECT_DOUBLE_EQ(timeline(edit({{2, 4}}, {{6, 8, 2}}), 0, 7).playback_end(), 10);
  // Five seconds of output use up 0-2, 4-6 and the doubled 6-8 exactly, so the preview runs out at
  // 8.
  EXPECT_DOUBLE_EQ(timeline(edit({{2, 4}}, {{6, 8, 2}}), 0, 5).playback_end(), 8);
  EXPECT_DOUBLE_EQ(timeline(edit({}, {}, 2, std::nullopt)).source_playback_end(), 10);  // no "end": the whole file
}

TEST(EditedTimeline, MergesRemovedSectionsInsideTheKeptRange) {
  struct Case {
    Ranges removed;
    double start;
    Ranges merged;
  };
  // The cases cover overlap given in the wrong order, a gap too small to keep, and clipping. In
  // the last one, 0-1.5 lies before the start at 2 and vanishes, while 6-12 is cut off at 10.
  const Case cases[] = {
      {{{2.5, 5}, {1, 3}}, 0, {{1, 5}}},
      {{{1, 3}, {3.0000005, 4}}, 0, {{1, 4}}},
      {{{0, 1.5}, {6, 12}}, 2, {{6, 10}}},
  };
  for (const auto& c : cases) EXPECT_EQ(timeline(edit(c.removed, {}, c.start)).removed_sections(), c.merged);
}

TEST(EditedTimeline, LaterSpeedsWinAndRatesAreClamped) {
  // The first segment spans the whole file, so 5 lies in two segments and shows that the later one
  // wins. The rates 8 and 0.1 lie beyond the limits and come back as 4 and 0.25.
  const auto line = timeline(edit({}, {{0, 10, 2}, {4, 6, 0.5}, {8, 9, 8}, {9, 10, 0.1}}));
  EXPECT_DOUBLE_EQ(line.segment_rate_at(5), 0.5);
  EXPECT_DOUBLE_EQ(line.segment_rate_at(3), 2);
  EXPECT_DOUBLE_EQ(line.segment_rate_at(8.5), 4);
  EXPECT_DOUBLE_EQ(line.segment_rate_at(9.5), 0.25);
  EXPECT_DOUBLE_EQ(timeline(std::nullopt).segment_rate_at(5), 1);
}

struct ManualClock : ClockPort {
  double t = 100;
  double now() override { return t; }
};

// A player that records what it is told and lands its seeks and prerolls when the test says so.
struct FakePlayer : PlayerPort {
  // The large end differs from any limit the tests expect, so a check on it shows that the
  // controller has set one.
  double time = 0, speed = 0, end = 1e9;
  bool ready = true, muted = false;
  std::vector<std::string> calls;
  std::vector<Done> seeks, prerolls;
  struct Start {
    double rate, position, at;
  };
  std::vector<Start> starts;

  double current_time() override { return time; }
  double rate() override { return speed; }
  bool ready_to_play() override { return ready; }
  bool running() override { return speed != 0; }
  void play() override {
    calls.push_back("play");
    // Playing resumes at rate 1, so a segment speed appears only if the controller applies it.
    speed = 1;
  }
  void pause() override {
    calls.push_back("pause");
    speed = 0;
  }
  void set_rate(double r) override {
    calls.push_back("rate " + std::to_string(r));
    speed = r;
  }
  void seek(double seconds, Done done) override {
    calls.push_back("seek " + std::to_string(seconds));
    // The position changes at once and only the completion waits. Seeks made without a callback
    // are recorded in calls but leave nothing to land.
    time = seconds;
    if (done) seeks.push_back(std::move(done));
  }
  // Cancelled requests complete with false during the call itself, which exercises the
  // controller's rule of raising its version before cancelling.
  void cancel_pending_seeks() override { finish(seeks, false); }
  void preroll(double r, Done done) override {
    calls.push_back("preroll " + std::to_string(r));
    prerolls.push_back(std::move(done));
  }
  void cancel_pending_prerolls() override { finish(prerolls, false); }
  double forward_end() override { return end; }
  void set_forward_end(double seconds) override { end = seconds; }
  void set_reverse_end(double) override {}
  // Takes effect immediately and only records the clock time, so tests can compare the start times
  // of the two players.
  void start_at(double r, double position, double at) override {
    starts.push_back({r, position, at});
    speed = r;
    time = position;
  }
  void set_muted(bool m) override { muted = m; }
  static void finish(std::vector<Done>& pending, bool finished) {
    // The list is emptied before the callbacks run, because a completion may lead to a new seek
    // that is added to the same list. That one has to wait for the next landing.
    auto done = std::move(pending);
    pending.clear();
    for (auto& d : done) d(finished);
  }
  void land(bool finished = true) { finish(seeks, finished); }
};

struct Playback : ::testing::Test {
  ManualClock clock;
  FakePlayer source, after;
  // Declared after the clock and the players, so it is built after them and destroyed before them.
  PlaybackController controller{clock};
  int previews = 0;

  void SetUp() override {
    controller.timeline = timeline(std::nullopt);
    controller.set_source(&source);
    controller.schedule_preview = [this] { ++previews; };
  }
  // Plays from `from`, then lets the players report `at`.
  void play(double from, double at) {
    // The seek already ticks once and starts the source if it is ready; the tick at the end sees
    // the reported time.
    controller.seek_to_position(from, true);
    source.time = at;
    // Moves the clock by as much as the source, so the tick accepts the new time as a landed start
    // that has been playing since.
    clock.t += at - from;
    controller.tick();
  }
};

TEST_F(Playback, JumpsOverRemovedSectionsAndStopsWhereTheRestIsRemoved) {
  controller.timeline = timeline(edit({{2, 4}, {8, 10}}));
  // 1.9995 is within a millisecond of the cut at 2, which is close enough to jump.
  play(1, 1.9995);
  EXPECT_TRUE(controller.jumping());
  EXPECT_EQ(source.calls.back(), "seek 4.000000");
  EXPECT_DOUBLE_EQ(controller.position(), 4);
  source.land();
  EXPECT_FALSE(controller.jumping());
  EXPECT_EQ(source.speed, 1);  // plays on from 4
  // The section from 8 reaches the end of the file, so playback stops instead of seeking to 10.
  source.time = 7.9995;
  controller.tick();
  EXPECT_FALSE(controller.playing());
  EXPECT_EQ(source.speed, 0);
}

TEST_F(Playback, AJumpThatDoesNotLandOrIsAbandonedStartsNothing) {
  controller.timeline = timeline(edit({{2, 4}}));
  play(1, 2);
  // A jump that fails leaves the source paused, as it was for the jump, and ends the jumping
  // state.
  source.land(false);
  EXPECT_FALSE(controller.jumping());
  EXPECT_EQ(source.speed, 0);

  play(1, 2);
  // Taken out of the player so that it can be delivered after the pause, like a completion that
  // was already on its way.
  auto stale = std::move(source.seeks.back());
  controller.pause_playback();
  stale(true);
  EXPECT_EQ(source.speed, 0);
  EXPECT_FALSE(controller.playing());
}

TEST_F(Playback, StartsBothPlayersTogetherAndPutsTheSegmentSpeedOnTheSource) {
  controller.set_after(&after);
  controller.timeline = timeline(edit({{2, 4}}, {{6, 8, 2}}));
  // Source 5 is output 3, because two seconds before it are removed.
  play(5, 5);
  ASSERT_EQ(source.starts.size(), 1U);
  ASSERT_EQ(after.starts.size(), 1U);
  EXPECT_DOUBLE_EQ(source.starts[0].position, 5);
  EXPECT_DOUBLE_EQ(after.starts[0].position, 3);
  EXPECT_DOUBLE_EQ(source.starts[0].at, clock.t + 0.08);
  EXPECT_DOUBLE_EQ(after.starts[0].at, source.starts[0].at);
  struct Step {
    double at, rate;
  };
  for (const Step step : {Step{6.5, 2}, Step{7.9, 2}, Step{8.5, 1}}) {
    source.time = step.at;
    // Keeps the after player exactly in step, so no resynchronisation interferes with the speeds
    // being checked.
    after.time = controller.timeline.output_time_for_source(step.at);
    controller.tick();
    EXPECT_DOUBLE_EQ(source.speed, step.rate) << step.at;
    EXPECT_TRUE(controller.playing());
  }
  // Within 0.01 s of the end at 10.
  source.time = 9.995;
  controller.tick();
  EXPECT_FALSE(controller.playing());  // the end
}

TEST_F(Playback, ResumingAtTheEndStartsOver) {
  controller.timeline = timeline(edit({}, {}, 1, 9));
  controller.seek_to_position(8.995, true);
  // 8.995 is past 8.99, so resuming goes back to the start of the trim at 1. The same position
  // without resuming is kept.
  EXPECT_DOUBLE_EQ(controller.position(), 1);
  EXPECT_TRUE(controller.playing());
  controller.seek_to_position(8.995, false);
  EXPECT_DOUBLE_EQ(controller.position(), 8.995);
  EXPECT_FALSE(controller.playing());
  EXPECT_EQ(source.calls.back(), "seek 8.995000");
}

TEST_F(Playback, ThePlayButtonTogglesFromThePosition) {
  controller.seek_to_position(3, false);
  controller.toggle_playback();
  EXPECT_TRUE(controller.playing());
  ASSERT_EQ(source.starts.size(), 0U);  // no after player: the source alone plays on from 3
  EXPECT_EQ(source.calls.back(), "play");
  EXPECT_DOUBLE_EQ(source.time, 3);
  controller.toggle_playback();
  EXPECT_FALSE(controller.playing());
  // While suspended, the button must not start anything.
  controller.suspended = true;
  controller.toggle_playback();
  EXPECT_FALSE(controller.playing());
}

TEST_F(Playback, TrimModeStopsAtTheControlsEnd) {
  TrimModel control;
  control.duration = 10;
  control.start = 1;
  control.end = 5;
  controller.trim_mode = true;
  controller.trim_control = &control;
  play(0, 1);  // before the control's start: starts there
  ASSERT_EQ(source.starts.size(), 1U);
  EXPECT_DOUBLE_EQ(source.starts[0].position, 1);
  // The source's stopping point comes from the control; the timeline has no trim and would give
  // 10.
  EXPECT_DOUBLE_EQ(source.end, 5);
  source.time = 4.995;
  controller.tick();
  EXPECT_FALSE(controller.playing());
  EXPECT_DOUBLE_EQ(control.position(), 4.995);
}

TEST_F(Playback, ResynchronisesTheAfterPlayerOnlyBeyondAFrame) {
  controller.set_after(&after);
  play(2, 2);
  clock.t += 1;  // past the settling
  struct Case {
    double lag;
    bool resync;
  };
  // The allowed drift at 30 frames a second is 0.05 s, so these lags lie on either side of it.
  for (const Case c : {Case{0.04, false}, Case{0.06, true}}) {
    source.time = 3;
    after.time = 3 - c.lag;
    // The rate must match as well, since a wrong rate alone would also cause a resynchronisation.
    after.speed = 1;
    after.calls.clear();
    controller.tick();
    EXPECT_EQ(controller.after_synchronizing(), c.resync) << c.lag;
  }
  // Seek, preroll at the source's rate, then a start 0.08 s ahead where the source will be by then.
  EXPECT_EQ(after.calls, (std::vector<std::string>{"pause", "seek 3.000000"}));
  // Finishing the seek leads to the preroll, and finishing that leads to the start.
  after.land();
  EXPECT_EQ(after.calls.back(), "preroll 1.000000");
  FakePlayer::finish(after.prerolls, true);
  EXPECT_FALSE(controller.after_synchronizing());
  EXPECT_DOUBLE_EQ(after.starts.back().position, 3.08);
  EXPECT_DOUBLE_EQ(after.starts.back().at, clock.t + 0.08);
  // Within the settling time nothing is measured.
  after.time = 1;
  // The after player is now two seconds off, yet no new attempt begins, because the clock has not
  // moved since the last start.
  controller.tick();
  EXPECT_FALSE(controller.after_synchronizing());
}

TEST_F(Playback, APauseAbandonsAResynchronisation) {
  controller.set_after(&after);
  play(2, 2);
  clock.t += 1;
  after.time = 2.5;
  controller.tick();
  ASSERT_TRUE(controller.after_synchronizing());
  controller.pause_playback();  // the pending seek completes unfinished
  EXPECT_FALSE(controller.after_synchronizing());
  // The cancelled seek must not go on to the preroll, and the single recorded start is the one
  // from the beginning of playback.
  EXPECT_TRUE(after.prerolls.empty());
  EXPECT_EQ(after.starts.size(), 1U);
}

TEST_F(Playback, UserSeeksIgnoreTheirEchoAndAskForAPreviewOutsideIt) {
  controller.set_after(&after);
  controller.timeline = timeline(std::nullopt, 0, 5);
  controller.seek_to_position(2, false);
  controller.tick();  // the seek has landed
  // 0.02 s from the requested position is under the 0.03 s limit, so the position stays at 2.
  source.time = 2.02;
  controller.native_seek_changed();
  EXPECT_DOUBLE_EQ(controller.position(), 2);
  // Inside the preview from 0 to 5, so the after player follows and no new preview is needed.
  source.time = 4;
  controller.native_seek_changed();
  EXPECT_DOUBLE_EQ(controller.position(), 4);
  EXPECT_EQ(previews, 0);
  // Beyond the preview's end, where the after player has nothing to show.
  source.time = 8;
  controller.native_seek_changed();
  EXPECT_EQ(previews, 1);
}

TEST_F(Playback, TheSourcePausingByItselfStopsPlayback) {
  play(2, 2);
  controller.tick();
  // Changed directly, without a call from the controller, as when a player stops at its end.
  source.speed = 0;
  source.time = 10;
  controller.source_rate_changed();
  EXPECT_FALSE(controller.playing());
  EXPECT_DOUBLE_EQ(controller.position(), 10);
}

TEST_F(Playback, AnOutsideTrimMovesPlaybackOnlyWhenMoreThanTheCutsChanged) {
  controller.timeline = timeline(edit({}));
  play(3, 3);
  auto cuts_only = edit({});
  // Cuts alone change neither the bounds, the removed sections nor the speeds, so the source
  // player must not be touched.
  cuts_only.cuts = {4, 5};
  source.calls.clear();
  EXPECT_FALSE(controller.apply_external_trim(cuts_only));
  EXPECT_TRUE(source.calls.empty());
  auto shorter = cuts_only;
  shorter.start = 1;
  shorter.end = 6;
  EXPECT_TRUE(controller.apply_external_trim(shorter));
  EXPECT_DOUBLE_EQ(controller.position(), 1);
  EXPECT_TRUE(controller.playing());
  // The same edit again equals the stored one and does not move playback a second time.
  EXPECT_FALSE(controller.apply_external_trim(shorter));
}

struct AudioPlayback : Playback {
  std::vector<double> seeked;
  void SetUp() override {
    // Runs first because it sets a timeline of its own, which is replaced below by a trim from 2
    // to 8 and a preview that ends at 5.
    Playback::SetUp();
    controller.uses_audio_preview = true;
    controller.timeline = timeline(edit({}, {}, 2, 8), 2, 3);
    controller.audio_seeked = [this](double t) { seeked.push_back(t); };
  }
};

TEST_F(AudioPlayback, OnlyTheNewestSeekStartsPlayback) {
  controller.seek_to_position(3, true);
  auto first = std::move(source.seeks.back());
  // Without this, the second seek would cancel the first and complete it early, leaving no late
  // completion to test.
  source.seeks.clear();
  controller.seek_to_position(5, true);
  first(true);
  EXPECT_EQ(source.speed, 0);
  source.land();
  EXPECT_EQ(source.speed, 1);
  EXPECT_TRUE(controller.playing());
  EXPECT_EQ(seeked, (std::vector<double>{3, 5}));
}

TEST_F(AudioPlayback, SeeksKeepToTheTrimRange) {
  struct Case {
    double to;
    bool resume;
    double lands;
  };
  for (const Case c :
       {Case{7.995, true, 2}, Case{9, true, 2}, Case{1, false, 2}, Case{9, false, 8}, Case{4, true, 4}}) {
    controller.seek_to_position(c.to, c.resume);
    EXPECT_DOUBLE_EQ(controller.position(), c.lands) << c.to;
    EXPECT_DOUBLE_EQ(source.time, c.lands) << c.to;
  }
}

TEST_F(AudioPlayback, AuditioningTheResultMutesTheSourceAndEndsWithThePreview) {
  controller.set_after(&after);
  EXPECT_TRUE(after.muted);
  EXPECT_FALSE(source.muted);
  controller.set_audition_after(true);
  EXPECT_TRUE(source.muted);
  EXPECT_FALSE(after.muted);
  controller.seek_to_position(3, true);
  source.land();
  std::vector<std::pair<double, bool>> ticks;
  controller.audio_ticked = [&](double t, bool playing) { ticks.emplace_back(t, playing); };
  // The preview covers 2 to 5, so 4 can be auditioned until the preview is marked as updating.
  source.time = 4;
  controller.tick();
  EXPECT_TRUE(controller.after_auditionable());
  controller.preview_updating = true;
  source.time = 4.5;
  controller.tick();
  EXPECT_FALSE(controller.after_auditionable());
  controller.preview_updating = false;
  source.time = 4.9995;  // the preview (3 s from 2) runs out before the trim's end
  controller.tick();
  EXPECT_FALSE(controller.playing());
  controller.set_audition_after(false);
  // The same position no longer ends playback once the source is heard, because the end is then
  // the trim's.
  controller.seek_to_position(4.9995, true);
  source.land();
  controller.tick();
  EXPECT_TRUE(controller.playing());  // the source plays on to 8
  EXPECT_EQ(ticks.front(), std::make_pair(4.0, true));
}

}  // namespace
}  // namespace mph::editor::media
