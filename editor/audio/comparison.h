// The before/after audio comparison: two plots, the view menu, the play button, the "Listen to" switch and
// the time label, placed at frames that `comparison_layout` gives. The window puts `widget()` where the
// pictures would be and wires the callbacks; it pushes analyses, captions, trims and positions in.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "editor/audio/plot.h"

namespace mph::editor::audio {

struct ComparisonShape {
  double width = 0, height = 0;
  bool mixed_media = false;   // only one side is audio
  bool before_audio = false;  // in mixed media, the audio side is the before side
  // The after plot lives in another view of this size (none: inside the comparison).
  std::optional<std::pair<double, double>> after_host;
};

struct ComparisonFrames {
  Frame before, after;  // `after` in the host's coordinates when the after plot lives there
  Frame menu, play, audition, time;
  bool before_shown = true, after_shown = true, play_shown = true, time_shown = true;
};

ComparisonFrames comparison_layout(const ComparisonShape& shape);

class AudioComparison {
 public:
  AudioComparison();
  ~AudioComparison();
  AudioComparison(const AudioComparison&) = delete;
  AudioComparison& operator=(const AudioComparison&) = delete;

  GtkWidget* widget() const { return overlay_; }
  AudioPlot& before() { return before_; }
  AudioPlot& after() { return after_; }

  void set_mixed_media(bool mixed, bool before_audio);
  void set_colours(std::optional<Colour> background, std::optional<Colour> tint);
  void set_view_mode(ViewMode mode);
  // Both plots show the same trim.
  void set_trim(double start, double end, bool enabled);
  // The shown position never goes back between resets.
  void display_position(double position, bool playing, bool reset);
  // Selects "After" (true) or "Before" without telling `audition_changed`.
  void select_audition(bool after);
  void set_after_audible(bool enabled);

  std::function<void()> toggle_playback;
  std::function<void(bool after)> audition_changed;
  std::function<void(double)> seek;
  std::function<void(bool finished, double start, double end)> trim;
  std::function<double(double)> after_time;

  // What the controls show, for the window's accessibility and its tests.
  std::string time_text() const;
  bool shows_pause() const { return playing_; }
  bool after_audible() const { return gtk_widget_get_sensitive(hear_after_); }

 private:
  static gboolean place(GtkOverlay*, GtkWidget*, GdkRectangle*, gpointer);

  GtkWidget* overlay_;
  GtkWidget* backdrop_;
  AudioPlot before_, after_;
  GtkWidget* menu_;
  GtkWidget* play_;
  GtkWidget* audition_;
  GtkWidget* hear_before_;
  GtkWidget* hear_after_;
  GtkWidget* time_;
  std::optional<Colour> background_;
  bool mixed_ = false, before_audio_ = false, playing_ = false, quiet_ = false;
  double last_position_ = 0;
};

}  // namespace mph::editor::audio
