// The editor's player: playbin showing its video in a GTK widget, its audio through scaletempo so that other
// speeds keep the pitch, its speed set by seeking, the end of playback as the segment's stop. Every player
// runs on the system clock, so two players given one start time on it begin on the same frame. Seeks and
// prerolls complete on the main loop when the pipeline reports it has settled (asynchronous state done); a
// seek replaced by a newer one completes unfinished.
#pragma once

#include <gst/gst.h>
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/core/ports.h"
#include "editor/media/playback.h"

namespace mph::editor::media {

class Player : public PlayerPort {
 public:
  Player();
  ~Player() override;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // The video, for the window to place; owned by the player.
  GtkWidget* widget() const { return widget_; }
  // Loads a file and readies its first frame; a failure shows in `failed`.
  void load(const std::string& path);
  void unload();
  void set_muted(bool muted) override;
  // The loaded file's length in seconds; 0 while unknown.
  double duration();
  bool failed() const { return failed_; }
  // The presentation time of the frame on screen, in seconds; NaN before the first.
  double shown_frame_time() const;
  GstElement* pipeline() const { return playbin_; }

  // The rate changed by itself (the end reached), and a seek landed (not the ones behind starts, speed
  // changes and prerolls).
  std::function<void()> rate_changed, time_jumped;

  double current_time() override;
  double rate() override { return playing_ ? rate_ : 0; }
  bool ready_to_play() override { return ready_; }
  bool running() override;
  void play() override;
  void pause() override;
  void set_rate(double rate) override;
  void seek(double seconds, Done done) override;
  void cancel_pending_seeks() override;
  void preroll(double rate, Done done) override;
  void cancel_pending_prerolls() override;
  double forward_end() override { return forward_end_; }
  void set_forward_end(double seconds) override;
  void set_reverse_end(double seconds) override { reverse_end_ = seconds; }
  void start_at(double rate, double position, double clock_time) override;

 private:
  static gboolean on_bus(GstBus* bus, GstMessage* message, gpointer self);
  void settled();
  void ended();
  // Whether the pipeline stands at the pending seek's target.
  bool landed();
  // A flushing, exact seek to `seconds` at `rate` up to the forward end (once the file has loaded).
  void send_seek(double seconds, double rate);
  // A paused seek past the last picture (a sound track that runs longer) brings no frame: the picture shown
  // is then the last one before the target, found by playing backwards up to it. True when that was asked.
  bool show_last_frame_before_target();
  void go_playing(GstClockTime base_time);
  void complete_seek(bool finished);
  GstClockTime clock_now() const;

  GstElement* playbin_ = nullptr;
  GstElement* video_sink_ = nullptr;
  GstClock* clock_ = nullptr;
  GtkWidget* widget_ = nullptr;
  guint bus_watch_ = 0;
  bool jumps_ = false;  // the pending seek was asked for as one
  bool ready_ = false, failed_ = false, playing_ = false, seeking_ = false, deferred_seek_ = false;
  // Pictures that reached the video sink since the last seek was sent (from the streaming thread), whether
  // the file has shown any picture at all, and whether the pipeline stands on a backwards segment.
  std::shared_ptr<std::atomic<int>> frames_since_seek_ = std::make_shared<std::atomic<int>>(0);
  bool has_pictures_ = false, backwards_ = false;
  double rate_ = 1, segment_rate_ = 1, forward_end_ = -1, reverse_end_ = 0, seek_target_ = 0;
  Done seek_done_;
  std::vector<Done> preroll_done_;
  // Once the pending seek settles: start at this clock time (none: stay paused, or play now when playing).
  GstClockTime start_at_ = GST_CLOCK_TIME_NONE;
  // The running time reached when last paused; playing goes on from it.
  GstClockTime paused_running_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// The shared clock of the players, in seconds.
class SystemClock : public ClockPort {
 public:
  double now() override;
};

// What the players make of a file: whether its streams decode, which there are, and its length and frame rate
// (0 when unknown).
struct MediaFacts {
  bool ok = false, audio = false, video = false;
  double duration = 0, frame_rate = 0;
  bool playable() const { return ok && (audio || video); }
};
MediaFacts describe(const std::string& path);

// Whether the players can play a file (its streams decode) and show its video from the first frame.
bool playable(const std::string& path);
bool video_playable(const std::string& path);

// How many players (each one pipeline) exist in the process.
int live_players();

}  // namespace mph::editor::media
