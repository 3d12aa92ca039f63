// The media side of an editor window: what each pane shows and the playback behind it. For the shown file
// the before pane gets a player (playable media, or the movie a GIF plays as), or the document preview
// (images, documents, and the poster of media the players cannot play); audio files get the audio comparison
// over the preview. The after pane holds the views the editor builds for its results: a player, the document
// preview or an output frame; a stale view is covered by a blurred picture of itself, and a new one fades in
// on the frame clock. The edited-timeline playback drives both players from a tick every 0.05 s.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/audio/audio.h"
#include "editor/core/editor.h"
#include "editor/documents/document_view.h"
#include "editor/gtk/layout.h"
#include "editor/gtk/player_slot.h"
#include "editor/media/playback.h"

namespace mph::editor::gtk {

class MediaViews {
 public:
  // `preview` is the container over which the audio comparison lies.
  MediaViews(Editor& editor, GtkWidget* before_pane, GtkWidget* after_pane, GtkWidget* preview);
  ~MediaViews();
  MediaViews(const MediaViews&) = delete;
  MediaViews& operator=(const MediaViews&) = delete;

  // Shows the editor's current file: everything of the previous one goes first.
  void show_file();
  // "Before · 1.2 MB": the caption of the shown file (its own size, also when a movie plays for it).
  std::string before_caption() const;
  // Places the audio comparison in the preview container (`w` x `h`); the window's layout calls it.
  void place(double w, double h);

  bool has_source_player() const { return source_ != nullptr; }
  bool uses_audio_preview() const { return audio_source_ || audio_output_; }
  bool audio_both_sides() const { return audio_source_ && audio_output_; }
  // Only one side is audio: the audio comparison then lies over that side's pane, beside the pictures of the
  // other; `audio_before` tells which.
  bool mixed_media() const { return uses_audio_preview() && audio_source_ != audio_output_; }
  bool audio_before() const { return audio_source_; }
  bool playing() const { return controller_.playing(); }
  void toggle_playback();
  // How many times the play button or Space has toggled playback.
  int toggles() const { return toggles_; }
  void seek(double seconds, bool resume);
  // The timeline's scrub: the source shows that time, paused, and the preview of that place is asked for.
  void scrub(double seconds);
  // Moves the source there; it plays on when `keep_playing` and it was playing, else it stays paused there.
  void seek_source(double seconds, bool keep_playing) { seek(seconds, keep_playing && playing()); }
  media::PlaybackController& controller() { return controller_; }
  double source_duration() const { return source_facts_.duration; }
  double source_frame_rate() const { return source_facts_.frame_rate; }
  // The play button changed between play and pause.
  std::function<void()> playback_changed;

  // The after views, as the editor asks for them.
  void show_after_view(std::uint64_t id, AfterViewKind kind, const std::string& path,
                       const std::optional<std::string>& image);
  // A new preview is pending: the player and document views go stale.
  void preview_pending();
  bool after_view_ready(std::uint64_t id);
  bool after_view_shows_content(std::uint64_t id);
  void cross_fade(std::uint64_t current, std::uint64_t retiring, double seconds, std::function<void()> done);
  void remove_after_view(std::uint64_t id);
  void after_label_changed(const std::string& text);
  // The page told another output kind: the output is previewed as audio now, or no longer.
  void output_kind_changed();

  // What the panes show, for the harness and the display tests.
  PlayerSlot* source_player() { return source_.get(); }
  documents::DocumentView* source_document() { return document_shown_ ? document_.get() : nullptr; }
  audio::AudioComparison* audio_comparison() {
    return audio_view_ && uses_audio_preview() ? audio_view_.get() : nullptr;
  }
  GtkWidget* after_widget(std::uint64_t id) const;
  PlayerSlot* after_player(std::uint64_t id) const;
  bool after_blurred(std::uint64_t id) const;
  std::vector<std::uint64_t> after_ids() const;
  // The lengths of the cross-fades begun, in seconds.
  const std::vector<double>& fades() const { return fades_; }
  // Every view has drawn what it is going to show and no fade is running.
  bool settled() const;

 private:
  struct AfterView {
    GtkWidget* holder = nullptr;  // in the after pane: the content, and the blurred cover once stale
    GtkWidget* content = nullptr;
    GtkWidget* cover = nullptr;
    AfterViewKind kind = AfterViewKind::Frame;
    std::unique_ptr<PlayerSlot> player;
    std::unique_ptr<documents::DocumentView> document;
  };

  // Nothing of the shown file stays: its players, timers, after views, fade and audio analysis.
  void tear_down();
  // The user scrolled the pages of `from`: the other panes' pages follow.
  void scroll_documents(double pixels, const documents::DocumentView* from);
  // Takes every widget of ours out of the window's containers.
  void detach();
  void tick();
  void blur(AfterView& view);
  void drop_after_view(std::map<std::uint64_t, AfterView>::iterator it);
  void stop_fade();
  void prepare_audio();
  // The container the audio comparison lies in: the preview, or the audio side's pane in mixed media.
  GtkWidget* audio_host() const;
  void audio_tick();
  void sync_timeline();
  bool alive() const { return !destroyed_; }

  Editor& editor_;
  GtkWidget* before_pane_;
  GtkWidget* after_pane_;
  GtkWidget* preview_;
  bool destroyed_ = false;

  media::SystemClock clock_;
  media::PlaybackController controller_{clock_};
  std::unique_ptr<PlayerSlot> source_;
  media::MediaFacts source_facts_;
  std::unique_ptr<documents::DocumentView> document_;
  bool document_shown_ = false;
  guint tick_ = 0;
  bool shown_playing_ = false;
  int toggles_ = 0;

  std::map<std::uint64_t, AfterView> after_;
  std::optional<std::uint64_t> newest_after_;
  std::vector<double> fades_;
  guint fade_tick_ = 0;
  std::function<void()> fade_done_;
  std::shared_ptr<char> token_ = std::make_shared<char>();

  bool audio_source_ = false, audio_output_ = false;
  std::unique_ptr<audio::AudioComparison> audio_view_;
  std::unique_ptr<audio::AudioPreview> audio_preview_;
  guint audio_timer_ = 0;
};

}  // namespace mph::editor::gtk
