/*
 * Each player drives one playbin pipeline from the main loop: a request records its wishes in
 * flags and sends a state change or a flushing seek, then returns before the pipeline has
 * followed. The bus later reports that the pipeline has settled, and settled() finishes the work:
 * it sends a seek that waited for loading, queues the completions and starts playback if start_at_
 * holds a start. Playback position hangs on the base time, which is chosen here against the shared
 * system clock. The streaming thread touches only the frame counter; the other state belongs to
 * the main loop.
 */
#include "editor/media/player.h"

#include <gst/pbutils/pbutils.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace mph::editor::media {

namespace {

constexpr GstClockTime kAsSoonAsSettled = 1;  // a start time meaning "now, once the seek settles"

// Raised and lowered by the constructor and destructor, and read by live_players().
std::atomic<int> players{0};

void ensure_gstreamer() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
}

GstClockTime to_clock(double seconds) {
  // Clock times are unsigned, so negative seconds become 0. Rounding keeps frame times exact: 0.04
  // s gives 40,000,000 ns even where the product falls just short of it.
  return seconds <= 0 ? 0 : static_cast<GstClockTime>(std::llround(seconds * GST_SECOND));
}

double to_seconds(GstClockTime t) { return static_cast<double>(t) / GST_SECOND; }

// Runs a completion on a later turn of the main loop, unless its player is gone by then.
void later(PlayerPort::Done done, bool finished, const std::shared_ptr<char>& alive) {
  if (!done) return;
  struct Call {
    PlayerPort::Done done;
    bool finished;
    std::weak_ptr<char> alive;
  };
  // Default priority keeps completions from waiting behind redraws, as they would at idle
  // priority.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto* call = static_cast<Call*>(data);
        // The call holds only a weak reference, so it never prolongs alive_. The player's
        // destructor resets that pointer, and a completion still queued then is dropped.
        if (!call->alive.expired()) call->done(call->finished);
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(done), finished, alive}, [](gpointer data) { delete static_cast<Call*>(data); });
}

// Whether the machine has an audio output: autoaudiosink finds a real sink that opens. Asked once, as every
// try of the sinks behind it costs a moment.
bool has_audio_output() {
  static const bool found = [] {
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (!sink) return false;
    gst_object_ref_sink(sink);
    // Going to READY makes autoaudiosink choose its real sink and open the device.
    bool usable = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    if (usable && GST_IS_BIN(sink)) {
      // Success alone proves nothing, as autoaudiosink falls back to a fake sink when no device
      // opens. The child's factory name tells: "fakesink" starts with "fake" and counts as no
      // output.
      GstIterator* children = gst_bin_iterate_sinks(GST_BIN(sink));
      GValue child = G_VALUE_INIT;
      if (gst_iterator_next(children, &child) == GST_ITERATOR_OK) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&child)));
        const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
        usable = g_str_has_prefix(name, "fake") == FALSE;
        // The factory and its name are borrowed from the child, so the child is let go only after
        // the comparison.
        g_value_unset(&child);
      } else {
        usable = false;
      }
      gst_iterator_free(children);
    }
    // An element must be back in NULL before its last reference goes.
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return usable;
  }();
  return found;
}

// The machine's audio output, or a fake sink that keeps time like one where there is none; the caller owns
// the reference.
GstElement* audio_sink() {
  if (has_audio_output()) {
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    gst_object_ref_sink(sink);
    return sink;
  }
  GstElement* fake = gst_element_factory_make("fakesink", nullptr);
  gst_object_ref_sink(fake);
  g_object_set(fake, "sync", TRUE, nullptr);
  return fake;
}

}  // namespace

Player::Player() {
  ++players;
  ensure_gstreamer();
  playbin_ = gst_element_factory_make("playbin", nullptr);
  // New elements carry a floating reference; sinking it makes it the player's own, to be released
  // in the destructor.
  gst_object_ref_sink(playbin_);
  video_sink_ = gst_element_factory_make("gtksink", nullptr);
  // Without gtksink the player still works, but widget_ stays null, no frames are counted and
  // shown_frame_time() gives NaN.
  if (video_sink_) {
    gst_object_ref_sink(video_sink_);
    g_object_get(video_sink_, "widget", &widget_, nullptr);
    g_object_set(playbin_, "video-sink", video_sink_, nullptr);
    if (GstPad* pad = gst_element_get_static_pad(video_sink_, "sink")) {
      // Runs on the streaming thread for each picture reaching the sink. The probe owns its own
      // shared pointer to the counter, so it needs nothing from the player itself.
      gst_pad_add_probe(
          pad, GST_PAD_PROBE_TYPE_BUFFER,
          [](GstPad*, GstPadProbeInfo*, gpointer counter) -> GstPadProbeReturn {
            ++**static_cast<std::shared_ptr<std::atomic<int>>*>(counter);
            return GST_PAD_PROBE_OK;
          },
          new std::shared_ptr<std::atomic<int>>(frames_since_seek_),
          [](gpointer counter) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(counter); });
      gst_object_unref(pad);
    }
  }
  GstElement* audio = audio_sink();
  g_object_set(playbin_, "audio-sink", audio, "audio-filter", gst_element_factory_make("scaletempo", nullptr), nullptr);
  gst_object_unref(audio);
  clock_ = gst_system_clock_obtain();
  // Left alone, the pipeline could choose the audio device's clock, and two players would then
  // drift apart.
  gst_pipeline_use_clock(GST_PIPELINE(playbin_), clock_);
  // The base time is ours: both players of an editor start at one moment on the shared clock.
  gst_element_set_start_time(playbin_, GST_CLOCK_TIME_NONE);
  GstBus* bus = gst_element_get_bus(playbin_);
  // The watch calls on_bus from the main loop with a bare pointer to this player, so it has to be
  // removed before the player goes.
  bus_watch_ = gst_bus_add_watch(bus, &Player::on_bus, this);
  gst_object_unref(bus);
}

Player::~Player() {
  // Order matters: first queued completions are disarmed, then the bus watch is removed, then NULL
  // stops the streaming threads, and only then are the references dropped.
  alive_.reset();
  if (bus_watch_) g_source_remove(bus_watch_);
  gst_element_set_state(playbin_, GST_STATE_NULL);
  gst_object_unref(playbin_);
  if (video_sink_) gst_object_unref(video_sink_);
  if (widget_) g_object_unref(widget_);
  gst_object_unref(clock_);
  --players;
}

void Player::load(const std::string& path) {
  unload();
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  if (!uri) {
    failed_ = true;
    return;
  }
  g_object_set(playbin_, "uri", uri, nullptr);
  g_free(uri);
  // Zeroed before the pipeline starts, since pictures may arrive from then on. settled() reads the
  // count to learn whether the file has pictures.
  frames_since_seek_->store(0);
  failed_ = false;
  // Catches only an immediate refusal. Loading goes on in the background, and a later failure
  // arrives as an error on the bus.
  if (gst_element_set_state(playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) failed_ = true;
}

void Player::unload() {
  // Whoever waits for a seek or a preroll is told that it did not finish, as the pipeline will not
  // settle for them any more.
  complete_seek(false);
  cancel_pending_prerolls();
  gst_element_set_state(playbin_, GST_STATE_NULL);
  ready_ = seeking_ = playing_ = deferred_seek_ = has_pictures_ = backwards_ = false;
  rate_ = 1;
  forward_end_ = -1;
  reverse_end_ = 0;
  start_at_ = GST_CLOCK_TIME_NONE;
  paused_running_ = 0;
}

void Player::set_muted(bool muted) { g_object_set(playbin_, "mute", muted ? TRUE : FALSE, nullptr); }

double Player::shown_frame_time() const {
  if (!video_sink_) return std::numeric_limits<double>::quiet_NaN();
  GstSample* sample = nullptr;
  g_object_get(video_sink_, "last-sample", &sample, nullptr);
  if (!sample) return std::numeric_limits<double>::quiet_NaN();
  double t = std::numeric_limits<double>::quiet_NaN();
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstSegment* segment = gst_sample_get_segment(sample);
  if (buffer && segment && GST_BUFFER_PTS_IS_VALID(buffer)) {
    // Buffer time stamps count within their segment; stream time is the position in the file,
    // comparable with current_time().
    const guint64 stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (stream != GST_CLOCK_TIME_NONE) t = to_seconds(stream);
  }
  gst_sample_unref(sample);
  return t;
}

GstClockTime Player::clock_now() const { return gst_clock_get_time(clock_); }

double Player::current_time() {
  if (!ready_ && !deferred_seek_) return std::numeric_limits<double>::quiet_NaN();
  // The pipeline's own position is not the wanted one here: before a seek lands it may be the old
  // one, and on a backwards segment it follows the picture. With pictures ending at 4 s, a paused
  // seek to 4.3 s shows the one at 3.96 s but still reports 4.3.
  if (seeking_ || deferred_seek_ || backwards_) return seek_target_;
  gint64 position = 0;
  if (!gst_element_query_position(playbin_, GST_FORMAT_TIME, &position) || position < 0)
    return std::numeric_limits<double>::quiet_NaN();
  return to_seconds(static_cast<GstClockTime>(position));
}

double Player::duration() {
  gint64 length = 0;
  if (!ready_ || !gst_element_query_duration(playbin_, GST_FORMAT_TIME, &length) || length <= 0) return 0;
  return to_seconds(static_cast<GstClockTime>(length));
}

// Tests the state reached, not the one asked for, so it stays false while the pipeline is still on
// its way to PLAYING.
bool Player::running() { return playing_ && !seeking_ && GST_STATE(playbin_) == GST_STATE_PLAYING; }

void Player::go_playing(GstClockTime base_time) {
  // Running time is the clock minus this base, so it must be set before PLAYING. A base in the
  // future makes the sinks wait for that moment.
  gst_element_set_base_time(playbin_, base_time);
  gst_element_set_state(playbin_, GST_STATE_PLAYING);
}

void Player::play() {
  playing_ = true;
  if (seeking_ || deferred_seek_ || !ready_) {
    start_at_ = kAsSoonAsSettled;
    return;
  }
  const GstClockTime now = clock_now();
  // Moves the base so that running time goes on where it paused: paused after 3 s and resumed at
  // clock 100 s, the base becomes 97 s.
  go_playing(now > paused_running_ ? now - paused_running_ : 0);
}

void Player::pause() {
  // Cleared even when not playing, so that a planned start cannot fire after a pause.
  start_at_ = GST_CLOCK_TIME_NONE;
  if (!playing_) return;
  playing_ = false;
  // If the start had not happened yet, there is no new running time to note. A base still ahead of
  // the clock counts as 0.
  if (GST_STATE(playbin_) == GST_STATE_PLAYING) {
    const GstClockTime now = clock_now(), base = gst_element_get_base_time(playbin_);
    paused_running_ = now > base ? now - base : 0;
  }
  gst_element_set_state(playbin_, GST_STATE_PAUSED);
}

void Player::send_seek(double seconds, double rate) {
  seek_target_ = std::max(seconds, 0.0);
  segment_rate_ = rate;
  // Cleared for every seek; seek() sets it again afterwards, so that starts, speed changes and
  // prerolls do not report a jump.
  jumps_ = false;
  if (!ready_) {  // sent once the file has loaded
    deferred_seek_ = true;
    return;
  }
  // Held in PAUSED, the pipeline prerolls at the target and waits there until settled() gives it a
  // new base time.
  if (GST_STATE(playbin_) == GST_STATE_PLAYING || GST_STATE_PENDING(playbin_) == GST_STATE_PLAYING)
    gst_element_set_state(playbin_, GST_STATE_PAUSED);
  frames_since_seek_->store(0);
  backwards_ = false;
  // Without a forward end the stream plays to its end: the stop of a backwards segment does not stay.
  const bool ends = forward_end_ >= 0;
  GstEvent* event =
      gst_event_new_seek(rate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                         GST_SEEK_TYPE_SET, static_cast<gint64>(to_clock(seek_target_)), GST_SEEK_TYPE_SET,
                         ends ? static_cast<gint64>(to_clock(forward_end_)) : static_cast<gint64>(GST_CLOCK_TIME_NONE));
  seeking_ = true;
  if (!gst_element_send_event(playbin_, event)) {
    seeking_ = false;
    complete_seek(false);
  }
}

bool Player::show_last_frame_before_target() {
  // Asked only when paused in a file known to have pictures, and when the seek brought none. The
  // backwards_ test stops a second attempt when this seek settles in turn.
  if (!has_pictures_ || playing_ || backwards_ || frames_since_seek_->load() > 0 || seek_target_ <= 0) return false;
  frames_since_seek_->store(0);
  // A backwards segment from 0 to the target starts at its stop, so the first picture to arrive is
  // the last one before the target. seeking_ stays set, and the completion waits for this second
  // seek.
  GstEvent* event =
      gst_event_new_seek(-1.0, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                         GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, static_cast<gint64>(to_clock(seek_target_)));
  if (!gst_element_send_event(playbin_, event)) return false;
  backwards_ = true;
  // Playing on from here starts with a seek of its own, forwards.
  segment_rate_ = -1;
  return true;
}

void Player::complete_seek(bool finished) {
  // The member is emptied first, so a completion runs at most once, and on a later turn, where it
  // may freely ask for another seek.
  if (seek_done_) later(std::exchange(seek_done_, nullptr), finished, alive_);
}

void Player::seek(double seconds, Done done) {
  complete_seek(false);  // superseded
  seek_done_ = std::move(done);
  // send_seek pauses the pipeline, so a playing player needs a start noted to go on afterwards.
  if (playing_) start_at_ = kAsSoonAsSettled;
  send_seek(seconds, rate_);
  jumps_ = true;
}

// Only the completion is ended; the pipeline still carries out its seek, and settled() still
// handles it.
void Player::cancel_pending_seeks() { complete_seek(false); }

void Player::preroll(double rate, Done done) {
  rate_ = rate;
  preroll_done_.push_back(std::move(done));
  // The seek under way will settle, and settled() completes the prerolls along with it.
  if (seeking_ || deferred_seek_) return;
  if (ready_ && rate == segment_rate_) {
    for (auto& d : std::exchange(preroll_done_, {})) later(std::move(d), true, alive_);
    return;
  }
  // With nothing loaded yet the position is NaN, and the seek goes to 0 once the file is ready.
  const double at = current_time();
  send_seek(std::isfinite(at) ? at : 0, rate);
}

void Player::cancel_pending_prerolls() {
  for (auto& d : std::exchange(preroll_done_, {})) later(std::move(d), false, alive_);
}

void Player::set_rate(double rate) {
  // segment_rate_ is the speed the last seek really set; it is -1 after a backwards picture
  // search, so playing on then seeks again.
  if (playing_ && rate == rate_ && rate == segment_rate_) return;
  const double at = current_time();
  // The start time is taken now, not when the seek settles, so the time the seek takes counts as
  // played: 0.1 s at rate 2 puts the position 0.2 s further on.
  start_at(rate, std::isfinite(at) ? at : 0, to_seconds(clock_now()));
}

void Player::set_forward_end(double seconds) {
  // Taken by the next seek or start: a seek without a flush would wait on the streaming thread, which a
  // paused pipeline holds in its preroll.
  forward_end_ = seconds;
}

void Player::start_at(double rate, double position, double clock_time) {
  playing_ = true;
  rate_ = rate;
  send_seek(position, rate);
  // Kept above the marker, so that a clock time of 0 or 1 ns is not read as "once settled".
  start_at_ = std::max<GstClockTime>(to_clock(clock_time), kAsSoonAsSettled + 1);
}

gboolean Player::on_bus(GstBus*, GstMessage* message, gpointer self) {
  auto* player = static_cast<Player*>(self);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(player->playbin_)) player->settled();
      break;
    case GST_MESSAGE_EOS: player->ended(); break;
    case GST_MESSAGE_ERROR:
      player->failed_ = true;
      // No settling will follow for the pending seek, so its flags are cleared and everyone
      // waiting is told it did not finish.
      player->seeking_ = player->deferred_seek_ = false;
      player->complete_seek(false);
      player->cancel_pending_prerolls();
      break;
    default: break;
  }
  return G_SOURCE_CONTINUE;
}

void Player::settled() {
  if (frames_since_seek_->load() > 0) has_pictures_ = true;
  if (!ready_) {
    ready_ = true;
    if (deferred_seek_) {
      deferred_seek_ = false;
      // send_seek clears the mark, so it is carried over by hand for a seek that was asked for
      // while loading.
      const bool jumps = jumps_;
      send_seek(seek_target_, segment_rate_);
      jumps_ = jumps;
      return;
    }
  } else if (!seeking_ || (!backwards_ && !landed())) {
    return;  // a pause settling before the seek was sent
  }
  // The backwards seek settles separately and comes through here again, so nothing is completed
  // yet.
  if (seeking_ && show_last_frame_before_target()) return;
  const bool was_seek = seeking_;
  seeking_ = false;
  if (was_seek) paused_running_ = 0;  // a flushing seek starts the running time again
  complete_seek(true);
  for (auto& d : std::exchange(preroll_done_, {})) later(std::move(d), true, alive_);
  if (std::exchange(jumps_, false) && time_jumped) time_jumped();
  // Read after time_jumped has run, so a start or pause made by that handler takes effect.
  const GstClockTime start = std::exchange(start_at_, GST_CLOCK_TIME_NONE);
  if (playing_ && start != GST_CLOCK_TIME_NONE) go_playing(start == kAsSoonAsSettled ? clock_now() : start);
}

bool Player::landed() {
  gint64 position = 0;
  // A pipeline that cannot tell its position counts as landed; otherwise the seek could wait
  // forever.
  if (!gst_element_query_position(playbin_, GST_FORMAT_TIME, &position) || position < 0) return true;
  // Leaves room for a position slightly off the target. With a seek to 6 s pending, an older pause
  // settling at 3 s is 3 s away and is ignored.
  return std::abs(to_seconds(static_cast<GstClockTime>(position)) - seek_target_) < 0.25;
}

void Player::ended() {
  // The end of a stream can also be reached while paused, and then changes nothing.
  if (!playing_) return;
  // Pausing first means that rate() already gives 0 when rate_changed is called.
  pause();
  if (rate_changed) rate_changed();
}

double SystemClock::now() {
  ensure_gstreamer();
  // This is the same process-wide clock the players use, so its times can be passed to start_at().
  GstClock* clock = gst_system_clock_obtain();
  const double t = to_seconds(gst_clock_get_time(clock));
  gst_object_unref(clock);
  return t;
}

int live_players() { return players.load(); }

MediaFacts describe(const std::string& path) {
  ensure_gstreamer();
  MediaFacts p;
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  if (!uri) return p;
  GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, nullptr);
  // Blocks the caller while the file is examined, for up to 10 s.
  GstDiscovererInfo* info = discoverer ? gst_discoverer_discover_uri(discoverer, uri, nullptr) : nullptr;
  g_free(uri);
  if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
    p.ok = true;
    GList* audio = gst_discoverer_info_get_audio_streams(info);
    p.audio = audio != nullptr;
    gst_discoverer_stream_info_list_free(audio);
    GList* video = gst_discoverer_info_get_video_streams(info);
    for (GList* s = video; s; s = s->next) {
      auto* stream = GST_DISCOVERER_VIDEO_INFO(s->data);
      // Still images, such as cover art in a sound file, do not make it a video.
      if (gst_discoverer_video_info_is_image(stream)) continue;
      p.video = true;
      const guint num = gst_discoverer_video_info_get_framerate_num(stream);
      const guint den = gst_discoverer_video_info_get_framerate_denom(stream);
      // The first stream with a known rate decides: 30000/1001 gives about 29.97. A numerator of 0
      // leaves the rate unknown.
      if (p.frame_rate <= 0 && num > 0 && den > 0) p.frame_rate = double(num) / den;
    }
    gst_discoverer_stream_info_list_free(video);
    const GstClockTime length = gst_discoverer_info_get_duration(info);
    if (GST_CLOCK_TIME_IS_VALID(length)) p.duration = to_seconds(length);
  }
  // The discoverer can return an info object for a failed file too, so it is released whatever the
  // result.
  if (info) g_object_unref(info);
  if (discoverer) g_object_unref(discoverer);
  return p;
}

bool playable(const std::string& path) { return describe(path).playable(); }

bool video_playable(const std::string& path) {
  // Examines the file afresh on each call. A file with only sound is playable but fails here.
  const auto p = describe(path);
  return p.ok && p.video;
}

}  // namespace mph::editor::media
