/*
 * Draws one audio analysis as a waveform, spectrogram, spectrum or meters in a GTK drawing area,
 * and turns pointer and key input into seeks and trim changes. The setters store state and call
 * redraw(), which marks a kept layer stale; on_draw rebuilds that layer when needed and paints the
 * playback cursor over it. Drawing, hit testing and the time mapping all take their rectangle from
 * plot_frame, so they stay aligned. A drag runs through press, drag and release, and the trim
 * callback gets false while an edge moves and true when it is let go.
 */
#include "editor/audio/plot.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/look/theme.h"

namespace mph::editor::audio {

namespace {

constexpr Colour kDefaultTint = {0.36, 0.29, 0.9, 1};
constexpr Colour kGreen = {0.2, 0.78, 0.35, 1};
constexpr Colour kYellow = {1, 0.8, 0, 1};
// Pixels on either side of a trim edge that still count as the edge. The press test and the
// pointer shape share it, so the shape shown matches what a press would do.
constexpr double kHandleReach = 12;

// The theme's colours the plot draws with.
struct Palette {
  Colour window{};
  Colour label{0.2, 0.2, 0.2, 1};
  // Multiplies the alpha instead of replacing it, so calls can be chained: separator() at 0.45 has
  // 0.2 * 0.45 = 0.09 of the label's alpha.
  Colour with_alpha(const Colour& c, double alpha) const { return {c[0], c[1], c[2], c[3] * alpha}; }
  Colour secondary() const { return with_alpha(label, 0.55); }
  Colour quaternary() const { return with_alpha(label, 0.1); }
  Colour separator() const { return with_alpha(label, 0.2); }
};

// Reads the colours afresh at each call, with the text colour for the widget's current state, so a
// repaint after a theme change picks up the new ones.
Palette palette_of(GtkWidget* widget) {
  Palette palette;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA rgba;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &rgba);
  palette.label = {rgba.red, rgba.green, rgba.blue, rgba.alpha};
  rgba = look::window_colour(widget);
  palette.window = {rgba.red, rgba.green, rgba.blue, rgba.alpha};
  return palette;
}

void set_colour(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]); }

enum class Align { Left, Centre, Right };

// A layout of the words in the interface font at `size` pixels; the caller unrefs it.
PangoLayout* layout_of(cairo_t* cr, const std::string& words, double size, PangoWeight weight) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  // An absolute size is in device units, not points, so the text keeps its pixel size whatever the
  // font resolution is.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_font_description_set_weight(font, weight);
  pango_layout_set_font_description(layout, font);
  // The layout holds its own copy of the description.
  pango_font_description_free(font);
  pango_layout_set_text(layout, words.c_str(), -1);
  return layout;
}

// Draws the words from the top of the frame. Pango ellipsizes each paragraph to one line here, so
// the meter statistics keep their separate lines.
void text(cairo_t* cr, const std::string& words, const Colour& colour, Align align, Frame frame, double size,
          PangoWeight weight = PANGO_WEIGHT_NORMAL) {
  // Pango reads a width of -1 as no limit, so a frame without room is dropped before it gets
  // there.
  if (frame.width <= 0 || words.empty()) return;
  PangoLayout* layout = layout_of(cr, words, size, weight);
  pango_layout_set_width(layout, static_cast<int>(frame.width * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, align == Align::Left     ? PANGO_ALIGN_LEFT
                                     : align == Align::Centre ? PANGO_ALIGN_CENTER
                                                              : PANGO_ALIGN_RIGHT);
  // A clip can only shrink, so without the save and restore all later drawing would be cut to this
  // frame.
  cairo_save(cr);
  cairo_rectangle(cr, frame.x, frame.y, frame.width, frame.height);
  cairo_clip(cr);
  set_colour(cr, colour);
  cairo_move_to(cr, frame.x, frame.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// Measures in medium weight because the caption is drawn in that weight; a different one would
// make its pill too narrow or too wide.
double text_width(cairo_t* cr, const std::string& words, double size) {
  PangoLayout* layout = layout_of(cr, words, size, PANGO_WEIGHT_MEDIUM);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  return width;
}

void rounded(cairo_t* cr, Frame f, double radius) {
  // Held to half the shorter side so that the corner arcs never cross: a meter fill 2 pixels high
  // gets a radius of 1, not 3.
  radius = std::min({radius, f.width / 2, f.height / 2});
  // Drops the current point, which the first arc would otherwise join to its start with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, f.x + f.width - radius, f.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, f.x + f.width - radius, f.y + f.height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, f.x + radius, f.y + f.height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, f.x + radius, f.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The format must take exactly one double. A result longer than 63 characters is cut.
std::string printed(const char* format, double value) {
  char out[64];
  std::snprintf(out, sizeof out, format, value);
  return out;
}

double decibels(double value, double floor) { return 20 * std::log10(std::max(value, floor)); }

}  // namespace

std::optional<Colour> colour_from(const std::vector<double>& numbers) {
  if (numbers.size() != 4) return std::nullopt;
  return Colour{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// The crest factor is the difference of the two levels in decibels: a peak of 0.5 and an RMS of
// 0.25 print as -6.0, -12.0 and 6.0. Silence gives -180.0 twice and a crest of 0.0.
std::string meter_statistics(const AudioAnalysis& a) {
  const double peak = decibels(a.peak, 1e-9);
  const double rms = decibels(a.rms, 1e-9);
  std::string stats = printed("Sample peak    %.1f dBFS\n", peak) + printed("RMS level        %.1f dBFS\n", rms) +
                      printed("Crest factor     %.1f dB", peak - rms);
  // A correlation that is not a finite number leaves its line out instead of printing "nan".
  if (std::isfinite(a.correlation)) stats += printed("\nCorrelation       %.2f", a.correlation);
  return stats;
}

// plot_frame and draw_layer both ask here, so the place of the format line and the top of the
// curves change at the same height.
bool compact_plot(double height) { return height < kRoomyPlotHeight; }

Frame plot_frame(double width, double height) {
  // A low plot puts the format beside the caption, so that the curves keep the height of that line.
  const double top = compact_plot(height) ? 30 : 55;
  // The margins are 26 on the left for channel names and scale labels, 8 on the right and 12
  // below. Width and height stop at zero, so callers can divide the frame without meeting a
  // negative size.
  return {26, top, std::max(width - 34, 0.0), std::max(height - top - 12, 0.0)};
}

AudioPlot::AudioPlot() : area_(gtk_drawing_area_new()) {
  // A new widget has a floating reference. Taking it over keeps area_ valid until the destructor,
  // even if a container drops the widget first.
  g_object_ref_sink(area_);
  gtk_widget_set_can_focus(area_, TRUE);
  // A drawing area gets no button or motion events unless it asks for them, and the arrow keys
  // need it to be focusable.
  gtk_widget_add_events(area_,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
  atk_object_set_role(gtk_widget_get_accessible(area_), ATK_ROLE_PANEL);
  g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(area_, "size-allocate", G_CALLBACK((+[](GtkWidget*, GdkRectangle*, gpointer self) {
                     static_cast<AudioPlot*>(self)->layer_stale_ = true;
                   })),
                   this);
  // The theme's colours are painted into the kept layer, so queueing a draw alone would show the
  // old ones.
  g_signal_connect(area_, "style-updated",
                   G_CALLBACK((+[](GtkWidget*, gpointer self) { static_cast<AudioPlot*>(self)->redraw(); })), this);
  g_signal_connect(area_, "button-press-event",
                   G_CALLBACK((+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     // A double click also arrives on this signal, as a different event type;
                     // without the type test it would start a second drag.
                     if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
                     static_cast<AudioPlot*>(self)->press(event->x, event->y);
                     return TRUE;
                   })),
                   this);
  g_signal_connect(area_, "motion-notify-event",
                   G_CALLBACK((+[](GtkWidget*, GdkEventMotion* event, gpointer self) -> gboolean {
                     auto* plot = static_cast<AudioPlot*>(self);
                     // drag() does nothing unless a press began inside the plot, so moving in with
                     // the button already held is harmless.
                     if ((event->state & GDK_BUTTON1_MASK) != 0) plot->drag(event->x);
                     plot->update_pointer_cursor(event->x, event->y);
                     return TRUE;
                   })),
                   this);
  g_signal_connect(area_, "button-release-event",
                   G_CALLBACK((+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
                     static_cast<AudioPlot*>(self)->release();
                     return TRUE;
                   })),
                   this);
  g_signal_connect(
      area_, "key-press-event", G_CALLBACK((+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
        // Returning FALSE lets other keys, such as Tab, go on to the window's own handling.
        if (event->keyval != GDK_KEY_Left && event->keyval != GDK_KEY_Right) return FALSE;
        const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
        return static_cast<gboolean>(static_cast<AudioPlot*>(self)->arrow(event->keyval == GDK_KEY_Right, shift));
      })),
      this);
}

AudioPlot::~AudioPlot() {
  // The handlers hold a plain pointer to this object, and another owner may keep the widget alive
  // longer, so they go before the reference is dropped.
  g_signal_handlers_disconnect_by_data(area_, this);
  if (layer_) cairo_surface_destroy(layer_);
  g_object_unref(area_);
}

// Needed after any change that shows in the layer. A queued draw by itself would paint the kept
// picture again.
void AudioPlot::redraw() {
  layer_stale_ = true;
  gtk_widget_queue_draw(area_);
}

// A missing message clears the previous one. With neither analysis nor message, draw_layer shows
// the "Reading audio" text.
void AudioPlot::set_analysis(Analysis analysis, std::optional<std::string> message) {
  analysis_ = std::move(analysis);
  message_ = message ? std::move(*message) : std::string();
  update_accessible_name();
  redraw();
}

void AudioPlot::set_caption(std::string caption) {
  caption_ = std::move(caption);
  update_accessible_name();
  redraw();
}

void AudioPlot::update_accessible_name() {
  const std::string detail = analysis_ ? analysis_->format_label : message_;
  atk_object_set_name(gtk_widget_get_accessible(area_), (caption_ + ", " + detail).c_str());
}

void AudioPlot::set_view_mode(ViewMode mode) {
  mode_ = mode;
  redraw();
}

// Sets the range of time that the plot's width covers. It is separate from the analysis's own
// start and duration, which may reach beyond it on either side.
void AudioPlot::set_window(double start, double duration) {
  window_start_ = start;
  window_duration_ = duration;
  redraw();
}

// Does not call the trim callback, so a handler of that callback can pass the values back in
// without a loop.
void AudioPlot::set_trim(double start, double end, bool enabled) {
  trim_start_ = start;
  trim_end_ = end;
  trimming_ = enabled;
  redraw();
}

void AudioPlot::set_colours(std::optional<Colour> background, std::optional<Colour> tint) {
  background_ = background;
  tint_ = tint;
  redraw();
}

// With a window from 10 s lasting 20 s and a plot 400 wide, 15 s lands at 26 + 5 / 20 * 400 = 126.
// The 0.001 avoids a division by zero. Times outside the window give an x outside the plot, which
// callers clip, clamp or skip.
double AudioPlot::x_for_time(double t) const {
  const Frame plot = plot_frame(gtk_widget_get_allocated_width(area_), gtk_widget_get_allocated_height(area_));
  return plot.x + (t - window_start_) / std::max(window_duration_, 0.001) * plot.width;
}

bool AudioPlot::cursor_visible() const {
  return (mode_ == ViewMode::Waveform || mode_ == ViewMode::Spectrogram) && position_ >= window_start_ &&
         position_ <= window_start_ + window_duration_;
}

Frame AudioPlot::cursor_frame() const {
  const Frame plot = plot_frame(gtk_widget_get_allocated_width(area_), gtk_widget_get_allocated_height(area_));
  return {x_for_time(position_) - 0.75, plot.y, 1.5, plot.height};
}

void AudioPlot::display_position(double position) {
  // The old strip must be worked out before position_ changes, or the cursor would stay painted
  // where it was.
  const bool was_visible = cursor_visible();
  const Frame before = cursor_frame();
  position_ = position;
  // The meter bars are drawn into the layer from the position, so every move needs a full rebuild.
  if (mode_ == ViewMode::Meters) {
    redraw();
    return;
  }
  // Only the strips the cursor leaves and enters are painted again, from the kept layer.
  const auto repaint = [this](const Frame& f) {
    // The margins cover the fractional edges: a cursor from 125.25 to 126.75 gives a strip from
    // 124 to 129.
    gtk_widget_queue_draw_area(area_, static_cast<int>(std::floor(f.x)) - 1, static_cast<int>(f.y),
                               static_cast<int>(std::ceil(f.width)) + 3, static_cast<int>(std::ceil(f.height)) + 1);
  };
  if (was_visible) repaint(before);
  if (cursor_visible()) repaint(cursor_frame());
}

gboolean AudioPlot::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<AudioPlot*>(data);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  if (width <= 0 || height <= 0) return TRUE;
  // The layer must match the widget's size pixel for pixel, because it is painted below without
  // scaling.
  if (!self->layer_ || cairo_image_surface_get_width(self->layer_) != width ||
      cairo_image_surface_get_height(self->layer_) != height) {
    if (self->layer_) cairo_surface_destroy(self->layer_);
    self->layer_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    self->layer_stale_ = true;
  }
  if (self->layer_stale_) {
    cairo_t* layer = cairo_create(self->layer_);
    // The layer is reused, so it is emptied first; a translucent background would otherwise build
    // up over the old picture.
    cairo_set_operator(layer, CAIRO_OPERATOR_CLEAR);
    cairo_paint(layer);
    cairo_set_operator(layer, CAIRO_OPERATOR_OVER);
    self->draw_layer(layer, width, height);
    cairo_destroy(layer);
    self->layer_stale_ = false;
    // Counts rebuilds of the layer; a draw that just moves the cursor leaves it unchanged.
    ++self->layer_draws_;
  }
  cairo_set_source_surface(cr, self->layer_, 0, 0);
  cairo_paint(cr);
  // The cursor goes on the widget and not into the layer, so moving it needs no erasing.
  if (self->cursor_visible()) {
    const Frame f = self->cursor_frame();
    set_colour(cr, palette_of(widget).label);
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    cairo_fill(cr);
  }
  return TRUE;
}

void AudioPlot::draw_layer(cairo_t* cr, double width, double height) {
  const Palette palette = palette_of(area_);
  const Colour tint = tint_.value_or(kDefaultTint);
  set_colour(cr, background_.value_or(palette.window));
  cairo_paint(cr);

  // The caption in its dark pill, and the format (or the message) under it.
  const double pill = std::min(std::max(width - 16, 0.0), text_width(cr, caption_, 12) + 16);
  rounded(cr, {8, 3, pill, 22}, 4);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_fill(cr);
  text(cr, caption_, {1, 1, 1, 1}, Align::Left, {16, 6, std::max(pill - 16, 0.0), 18}, 12, PANGO_WEIGHT_MEDIUM);
  const std::string second = analysis_ ? analysis_->format_label : message_.empty() ? "Reading audio\u2026" : message_;
  const Frame line = compact_plot(height) ? Frame{pill + 16, 8, std::max(width - pill - 24, 0.0), 18}
                                          : Frame{8, 27, std::max(width - 16, 0.0), 18};
  text(cr, second, palette.secondary(), Align::Left, line, 10);
  if (!analysis_) return;

  const AudioAnalysis& a = *analysis_;
  const Frame plot = plot_frame(width, height);
  const double bottom = plot.y + plot.height;
  const double right = plot.x + plot.width;
  const int channels = a.channel_count();
  const auto bins = static_cast<int>(a.bins);
  // The analysis is placed through the window's mapping and may overhang the plot. An analysis of
  // 0 to 40 s in a window of 10 to 30 s, 400 wide, gives x0 = -174 and w = 800, hence the clipping
  // below.
  const double x0 = x_for_time(a.start);
  const double w = x_for_time(a.start + a.duration) - x0;
  const auto clip_to_plot = [&] {
    cairo_rectangle(cr, plot.x, plot.y, plot.width, plot.height);
    cairo_clip(cr);
  };

  switch (mode_) {
    case ViewMode::Waveform: {
      // The channels share the height equally: two in a plot 200 high get lanes of 100, centred at
      // 50 and 150.
      const double h = plot.height / std::max(channels, 1);
      for (int c = 0; c < channels; ++c) {
        const double centre = plot.y + c * h + h / 2;
        text(cr, a.channels[c], palette.secondary(), Align::Left, {0, centre - 7, 24, 14}, 10);
        set_colour(cr, palette.with_alpha(palette.separator(), 0.45));
        cairo_set_line_width(cr, 1.5);
        cairo_move_to(cr, plot.x, centre);
        cairo_line_to(cr, right, centre);
        cairo_stroke(cr);
        // Traces the upper edge from left to right and the lower edge back, closing one outline to
        // fill. A value of 1 reaches 43 pixels in a lane of 100, which leaves 7 free at the lane's
        // edge. The maximum with 1 covers an analysis with a single bin.
        const auto envelope = [&](const float* upper, const float* lower, double upper_sign, double lower_sign) {
          for (int j = 0; j < bins; ++j) {
            const double x = x0 + static_cast<double>(j) / std::max(bins - 1, 1) * w;
            cairo_line_to(cr, x, centre - upper_sign * 0.43 * h * upper[j]);
          }
          for (int j = bins - 1; j >= 0; --j) {
            const double x = x0 + static_cast<double>(j) / std::max(bins - 1, 1) * w;
            cairo_line_to(cr, x, centre - lower_sign * 0.43 * h * lower[j]);
          }
          cairo_close_path(cr);
        };
        cairo_save(cr);
        clip_to_plot();
        // With no current point the first line_to acts as a move, so the outline begins at its own
        // first bin.
        cairo_new_path(cr);
        envelope(a.high_of(c), a.low_of(c), 1, 1);
        set_colour(cr, palette.with_alpha(tint, 0.4));
        cairo_fill(cr);
        // The same values serve both edges, with the lower sign turned round, so the energy is
        // mirrored about the centre line.
        envelope(a.energy_of(c), a.energy_of(c), 1, -1);
        set_colour(cr, palette.with_alpha(tint, 0.9));
        cairo_fill(cr);
        cairo_restore(cr);
      }
      break;
    }
    case ViewMode::Spectrogram: {
      cairo_surface_t* picture =
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSpectrogramColumns, kSpectrogramBands);
      cairo_surface_flush(picture);
      unsigned char* pixels = cairo_image_surface_get_data(picture);
      const int stride = cairo_image_surface_get_stride(picture);
      for (std::size_t row = 0; row < kSpectrogramBands; ++row) {
        // Rows are stepped by the surface's stride, which Cairo may make longer than the pixels
        // need.
        auto* line = reinterpret_cast<std::uint32_t*>(pixels + row * stride);
        for (std::size_t k = 0; k < kSpectrogramColumns; ++k) {
          const std::uint8_t* p = a.spectrogram_rgba.data() + (row * kSpectrogramColumns + k) * 4;
          // Cairo wants a native 32-bit word with alpha on top, so the RGBA bytes 10, 20, 30
          // become 0xFF0A141E. The source alpha is ignored; full opacity means no premultiplying.
          line[k] =
              0xFF000000U | (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
        }
      }
      // Cairo must be told that the pixels were written directly before it uses the surface as a
      // source.
      cairo_surface_mark_dirty(picture);
      cairo_save(cr);
      clip_to_plot();
      cairo_translate(cr, x0, plot.y);
      cairo_scale(cr, std::max(w, 0.0) / kSpectrogramColumns, plot.height / kSpectrogramBands);
      cairo_set_source_surface(cr, picture, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      // Repeats the edge pixels, so that the bilinear filter does not fade the picture's border
      // into transparency.
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      if (w > 0 && plot.height > 0) cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(picture);
      // Half the sample rate in kilohertz, the highest frequency it can hold: 44100 gives
      // "22.05k".
      text(cr, printed("%gk", a.sample_rate / 2000), palette.secondary(), Align::Left, {0, plot.y, 24, 14}, 9);
      text(cr, "30", palette.secondary(), Align::Left, {0, bottom - 14, 24, 14}, 9);
      break;
    }
    case ViewMode::Spectrum: {
      // Maps a frequency to the nearest FFT bin, never bin 0, which holds the constant offset, and
      // never past the last. The spectrum must not be empty here, as size() - 1 would wrap; the
      // caller tests that.
      const auto bin_for = [&](double frequency) {
        const auto n = std::max(static_cast<long>(std::lround(frequency / a.sample_rate * kFftLength)), 1L);
        return std::min(static_cast<std::size_t>(n), a.spectrum.size() - 1);
      };
      // The ratio between the ends of a logarithmic axis from 30 Hz. At 48000 it is 24000 / 30 =
      // 800, which puts about 849 Hz in the middle. The 31 keeps the ratio above 1 for very low
      // sample rates.
      const double top = std::max(a.sample_rate / 2, 31.0) / 30;
      cairo_save(cr);
      cairo_new_path(cr);
      for (int i = 0; i < 300; ++i) {
        const double frequency = 30 * std::pow(top, i / 299.0);
        const double power = a.spectrum.empty() ? 0 : a.spectrum[bin_for(i == 0 ? 30 : frequency)];
        // Covers 100 dB from top to bottom: a power of 1 gives 0, 1e-5 gives 0.5, and 1e-10 or
        // less gives 1, the bottom edge.
        const double level = std::clamp(-10 * std::log10(std::max(power, 1e-10)) / 100, 0.0, 1.0);
        cairo_line_to(cr, plot.x + i / 299.0 * plot.width, plot.y + level * plot.height);
      }
      set_colour(cr, tint);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
      cairo_restore(cr);
      text(cr, "30 Hz", palette.secondary(), Align::Left, {plot.x, bottom, 60, 16}, 10);
      text(cr, printed("%g", a.sample_rate / 2000) + " kHz \u00b7 dBFS", palette.secondary(), Align::Right,
           {right - 120, bottom, 120, 16}, 10);
      break;
    }
    case ViewMode::Meters: {
      const double bar = std::clamp(plot.width * 0.4 / std::max(channels, 1), 6.0, 22.0);
      const double pitch = bar + 5;
      // Positions before or after the analysis hold the first or the last bin.
      const double along = std::clamp((position_ - a.start) / std::max(a.duration, 0.001), 0.0, 1.0);
      const int b = std::min(bins - 1, static_cast<int>(std::floor(along * (bins - 1))));
      for (int c = 0; c < channels; ++c) {
        const double x = plot.x + c * pitch;
        rounded(cr, {x, plot.y, bar, plot.height}, 3);
        set_colour(cr, palette.quaternary());
        cairo_fill(cr);
        // The low value is negated so that the larger swing of either sign counts: 0.3 and -0.5
        // give 0.5, about -6 dB, which fills 0.9 of the 60 dB scale.
        const double v = std::max<double>(a.high_of(c)[b], -a.low_of(c)[b]);
        const double fill = plot.height * std::clamp((decibels(v, 1e-9) + 60) / 60, 0.0, 1.0);
        if (fill > 0) {
          rounded(cr, {x, bottom - fill, bar, fill}, 3);
          set_colour(cr, kGreen);
          cairo_fill(cr);
        }
        text(cr, a.channels[c], palette.secondary(), Align::Centre, {x, bottom + 1, bar + 3, 16}, 9);
      }
      const double s = std::min(plot.width * 0.55, 190.0);
      text(cr, meter_statistics(a), palette.label, Align::Left, {right - s, plot.y + 12, s, plot.height}, 11);
      break;
    }
  }

  // The time labels and the trim belong to the two views with a time axis.
  if (mode_ != ViewMode::Waveform && mode_ != ViewMode::Spectrogram) return;
  for (int k = 0; k <= 4; ++k) {
    // Rounded to tenths, with %g dropping a trailing zero: a window of 0 to 10 s reads 0s, 2.5s,
    // 5s, 7.5s, 10s. The last label is moved left so that it fits inside the widget.
    const double t = std::round((window_start_ + window_duration_ * k / 4) * 10) / 10;
    const double x = k < 4 ? plot.x + plot.width * k / 4 : right - 34;
    text(cr, printed("%gs", t), palette.secondary(), Align::Left, {x, bottom + 1, 40, 14}, 9);
  }
  if (!trimming_) return;
  // Clamped so that the shaded parts stay in the plot with no negative width, even when the trim
  // lies outside the window.
  const double start_x = std::clamp(x_for_time(trim_start_), plot.x, right);
  const double end_x = std::clamp(x_for_time(trim_end_), plot.x, right);
  set_colour(cr, palette.with_alpha(palette.window, 0.74));
  cairo_rectangle(cr, plot.x, plot.y, start_x - plot.x, plot.height);
  cairo_rectangle(cr, end_x, plot.y, right - end_x, plot.height);
  cairo_fill(cr);
  for (const double t : {trim_start_, trim_end_}) {
    // Not clamped, unlike the shading: an edge outside the window shows no handle, instead of one
    // stuck at the border.
    const double x = x_for_time(t);
    if (x < plot.x || x > right) continue;
    set_colour(cr, kYellow);
    cairo_rectangle(cr, x - 1, plot.y, 2, plot.height);
    cairo_fill(cr);
    rounded(cr, {std::max(plot.x, std::min(right - 6, x - 3)), plot.y + plot.height / 2 - 13, 6, 26}, 3);
    cairo_fill(cr);
  }
}

void AudioPlot::press(double x, double y) {
  const Frame plot = plot_frame(gtk_widget_get_allocated_width(area_), gtk_widget_get_allocated_height(area_));
  const bool inside = x >= plot.x && x <= plot.x + plot.width && y >= plot.y && y <= plot.y + plot.height;
  // Spectrum and Meters have no time axis: a press there starts no drag, and its moves do nothing.
  if (!inside || (mode_ != ViewMode::Waveform && mode_ != ViewMode::Spectrogram)) return;
  // Gives the arrow keys to this plot after a click.
  gtk_widget_grab_focus(area_);
  drag_ = Drag::Seeking;
  drag_x_ = x;
  // The start is tested first, so it wins when both edges are within reach of the press.
  if (trimming_ && std::fabs(x - x_for_time(trim_start_)) <= kHandleReach) {
    drag_ = Drag::Start;
  } else if (trimming_ && std::fabs(x - x_for_time(trim_end_)) <= kHandleReach) {
    drag_ = Drag::End;
  }
  // Kept so that an edge moves by the pointer's travel; a press a few pixels beside it does not
  // make it jump.
  drag_original_ = drag_ == Drag::Start ? trim_start_ : trim_end_;
  // Runs one step at once, so a plain click already seeks.
  drag(x);
}

void AudioPlot::drag(double x) {
  if (drag_ == Drag::None) return;
  const Frame plot = plot_frame(gtk_widget_get_allocated_width(area_), gtk_widget_get_allocated_height(area_));
  if (drag_ == Drag::Seeking) {
    const double t = window_start_ + (x - plot.x) / std::max(plot.width, 1.0) * window_duration_;
    // Does not touch position_; the cursor moves when display_position is called.
    if (seek) seek(std::clamp(t, window_start_, window_start_ + window_duration_));
    return;
  }
  // In a window of 20 s over 400 pixels, moving 40 pixels to the right adds 2 s to the value held
  // at the press.
  const double value = drag_original_ + (x - drag_x_) / std::max(plot.width, 1.0) * window_duration_;
  if (drag_ == Drag::End) {
    // The edges stay at least 0.01 s apart, so they cannot cross during a drag.
    trim_end_ = std::max(trim_start_ + 0.01, value);
  } else {
    // The zero limit is applied last, so the start never goes negative, whatever the end is.
    trim_start_ = std::max(std::min(trim_end_ - 0.01, value), 0.0);
  }
  if (trim) trim(false, trim_start_, trim_end_);
  redraw();
}

// Reports the final trim after an edge was dragged. A seek needs no closing call, since its steps
// were sent as they happened.
void AudioPlot::release() {
  if (drag_ == Drag::Start || drag_ == Drag::End) {
    if (trim) trim(true, trim_start_, trim_end_);
  }
  drag_ = Drag::None;
}

// Steps 0.1 s, or 1 s with Shift, from the last displayed position. The target is not clamped
// here: Left at 0 asks for -0.1, so the seek handler has to bound it.
bool AudioPlot::arrow(bool right, bool shift) {
  const double step = shift ? 1 : 0.1;
  if (seek) seek(position_ + (right ? step : -step));
  return true;
}

void AudioPlot::update_pointer_cursor(double x, double y) {
  GdkWindow* window = gtk_widget_get_window(area_);
  // There is no GDK window until the widget is realized.
  if (!window) return;
  const Frame plot = plot_frame(gtk_widget_get_allocated_width(area_), gtk_widget_get_allocated_height(area_));
  const bool inside = x >= plot.x && x <= plot.x + plot.width && y >= plot.y && y <= plot.y + plot.height;
  const char* name = nullptr;
  if (inside && (mode_ == ViewMode::Waveform || mode_ == ViewMode::Spectrogram)) {
    const bool near_handle = trimming_ && (std::fabs(x - x_for_time(trim_start_)) <= kHandleReach ||
                                           std::fabs(x - x_for_time(trim_end_)) <= kHandleReach);
    name = near_handle ? "ew-resize" : "pointer";
  }
  // Without a name the cursor is null, which makes GDK use the parent window's cursor again.
  GdkCursor* cursor = name ? gdk_cursor_new_from_name(gdk_window_get_display(window), name) : nullptr;
  gdk_window_set_cursor(window, cursor);
  // The window keeps its own reference to the cursor.
  if (cursor) g_object_unref(cursor);
}

}  // namespace mph::editor::audio
