// The audio plots of the editor's comparison: one analysis drawn as a waveform, a spectrogram, a spectrum or
// level meters, with the playback cursor, trim shading and handles. The plot itself is drawn once into a
// layer of its own and kept; the cursor is painted over that layer, so the 60 Hz playhead only repaints the
// two strips it leaves and enters. Every call is on the main thread; user actions leave through callbacks.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "editor/audio/analyser.h"

namespace mph::editor::audio {

enum class ViewMode { Waveform = 0, Spectrogram = 1, Spectrum = 2, Meters = 3 };

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

// sRGB red, green, blue, alpha from 0 to 1.
using Colour = std::array<double, 4>;
// A colour the page sent: exactly four numbers, else none (the plot's own).
std::optional<Colour> colour_from(const std::vector<double>& numbers);

// The levels beside the meters; the correlation line only where there is one.
std::string meter_statistics(const AudioAnalysis& analysis);

// Below this height a plot draws its format line beside the caption instead of under it.
inline constexpr double kRoomyPlotHeight = 115;
bool compact_plot(double height);

// Where the curves go inside a plot of this size.
Frame plot_frame(double width, double height);

class AudioPlot {
 public:
  AudioPlot();
  ~AudioPlot();
  AudioPlot(const AudioPlot&) = delete;
  AudioPlot& operator=(const AudioPlot&) = delete;

  GtkWidget* widget() const { return area_; }

  void set_analysis(Analysis analysis, std::optional<std::string> message = std::nullopt);
  void set_caption(std::string caption);
  void set_view_mode(ViewMode mode);
  void set_window(double start, double duration);
  void set_trim(double start, double end, bool enabled);
  void set_colours(std::optional<Colour> background, std::optional<Colour> tint);
  // Moves the cursor without drawing the plot again (Meters, which show the level there, are redrawn).
  void display_position(double position);

  ViewMode view_mode() const { return mode_; }
  double position() const { return position_; }
  double trim_start() const { return trim_start_; }
  double trim_end() const { return trim_end_; }
  double x_for_time(double t) const;
  // How many times the plot layer was drawn: the cursor's moves leave it alone.
  int layer_draws() const { return layer_draws_; }

  // The pointer and the keys, in widget coordinates; the event handlers call these.
  void press(double x, double y);
  void drag(double x);
  void release();
  bool arrow(bool right, bool shift);

  std::function<void(double)> seek;
  std::function<void(bool finished, double start, double end)> trim;

 private:
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer);
  void draw_layer(cairo_t* cr, double width, double height);
  Frame cursor_frame() const;
  bool cursor_visible() const;
  void redraw();
  void update_accessible_name();
  void update_pointer_cursor(double x, double y);

  GtkWidget* area_;
  cairo_surface_t* layer_ = nullptr;
  bool layer_stale_ = true;
  int layer_draws_ = 0;
  Analysis analysis_;
  std::string caption_, message_;
  ViewMode mode_ = ViewMode::Waveform;
  double window_start_ = 0, window_duration_ = 1, position_ = 0;
  double trim_start_ = 0, trim_end_ = 1;
  bool trimming_ = false;
  std::optional<Colour> background_, tint_;
  enum class Drag { None, Seeking, Start, End } drag_ = Drag::None;
  double drag_original_ = 0, drag_x_ = 0;
};

}  // namespace mph::editor::audio
