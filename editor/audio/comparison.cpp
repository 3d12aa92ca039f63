/*
 * Builds and lays out the audio comparison: a GTK overlay with a painted backdrop, two plots and
 * the controls above it. GTK asks `place` for the position of each overlay child, and `place`
 * takes it from `comparison_layout`, which works on plain numbers. View mode, trim, colours and
 * position are passed on to both plots to keep them in step, while seeks and drags from either
 * plot go out through the owner's callbacks. `display_position` keeps the last position shown,
 * which the time label reads as well.
 */
#include "editor/audio/comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/look/theme.h"

namespace mph::editor::audio {

ComparisonFrames comparison_layout(const ComparisonShape& shape) {
  const double w = shape.width;
  const double h = shape.height;
  ComparisonFrames frames;
  frames.menu = {std::max(w - 190, 0.0), 4, 146, 26};
  const double row = std::max(h - 70, 0.0);
  if (shape.mixed_media) {
    frames.before_shown = shape.before_audio;
    frames.after_shown = !shape.before_audio;
    frames.play_shown = false;
    // Both plots get the same frame because only one of them is shown in this mode.
    frames.before = frames.after = {0, 5, w, std::max(h - 83, 0.0)};
    frames.menu = {8, row, std::min(std::max(w - 16, 0.0), 146.0), 26};
  } else {
    // The plots get what is left after 30 above them and 78 below, where the controls are.
    const double lanes = std::max(h - 108, 0.0);
    if (shape.after_host) {
      const auto [host_width, host_height] = *shape.after_host;
      frames.before = {0, 30, w, lanes};
      // The after plot sits in a host of its own height here, and the offset lines up the lower
      // edges. With a height of 400 and a host of 500 it starts at 130, which leaves the same 78
      // below it as the before plot has.
      frames.after = {0, std::max(host_height - h, 0.0) + 30, host_width, lanes};
    } else if (lanes / 2 - 5 >= kRoomyPlotHeight) {
      // At a height of 400, `lanes` is 292: the before plot covers 30 to 176 and the after plot
      // 181 to 322, with a gap of 5 between them.
      frames.before = {0, 30, w, lanes / 2};
      frames.after = {0, lanes / 2 + 35, w, std::max(lanes / 2 - 5, 0.0)};
    } else {
      // Too low for two roomy plots above each other, which would squash each to a line: side by side, each
      // gets the whole height.
      const double half = std::floor(std::max(w - 4, 0.0) / 2);
      // Rounding down keeps the gap at 4 or 5: a width of 601 gives halves of 298, with the second
      // starting at 303.
      frames.before = {0, 30, half, lanes};
      frames.after = {w - half, 30, half, lanes};
    }
  }
  frames.play = {8, row, 30, 28};
  frames.audition = {44, row, 132, 28};
  const double x = shape.mixed_media ? 162 : 186;
  frames.time = {x, std::max(h - 64, 0.0), std::max(w - x - 8, 0.0), 18};
  // Below this width the label would have too little room: at 250 it still gets 250 - 186 - 8 =
  // 56.
  frames.time_shown = w >= (shape.mixed_media ? 240 : 250);
  return frames;
}

AudioComparison::AudioComparison()
    : overlay_(gtk_overlay_new()),
      backdrop_(gtk_drawing_area_new()),
      menu_(gtk_combo_box_text_new()),
      play_(gtk_button_new_from_icon_name("media-playback-start-symbolic", GTK_ICON_SIZE_BUTTON)),
      audition_(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0)),
      hear_before_(gtk_radio_button_new_with_label(nullptr, "Before")),
      hear_after_(gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(hear_before_), "After")),
      time_(gtk_label_new("0.000 s")) {
  // A new widget's reference is floating. Sinking it makes this object an owner, so the overlay
  // stays valid until the destructor lets it go, even if a parent drops it earlier.
  g_object_ref_sink(overlay_);
  before_.set_caption("Before");
  after_.set_caption("After \u00b7 Preparing preview\u2026");
  gtk_container_add(GTK_CONTAINER(overlay_), backdrop_);
  g_signal_connect(backdrop_, "draw", G_CALLBACK((+[](GtkWidget* widget, cairo_t* cr, gpointer self) -> gboolean {
                     const auto& colour = static_cast<AudioComparison*>(self)->background_;
                     const GdkRGBA window = look::window_colour(widget);
                     if (colour) {
                       cairo_set_source_rgba(cr, (*colour)[0], (*colour)[1], (*colour)[2], (*colour)[3]);
                     } else {
                       gdk_cairo_set_source_rgba(cr, &window);
                     }
                     cairo_paint(cr);
                     return TRUE;
                   })),
                   this);

  // The menu's index is cast straight to `ViewMode` below, so these entries must stay in the order
  // of that enumeration.
  for (const char* mode : {"Waveform", "Spectrogram", "Spectrum", "Meters"}) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(menu_), mode);
  }
  // The first entry is chosen before the handler is connected, so this does not call
  // `set_view_mode`.
  gtk_combo_box_set_active(GTK_COMBO_BOX(menu_), 0);
  atk_object_set_name(gtk_widget_get_accessible(menu_), "Audio view");
  g_signal_connect(menu_, "changed", G_CALLBACK((+[](GtkComboBox* box, gpointer self) {
                     const int index = gtk_combo_box_get_active(box);
                     if (index >= 0) static_cast<AudioComparison*>(self)->set_view_mode(static_cast<ViewMode>(index));
                   })),
                   this);

  gtk_widget_set_tooltip_text(play_, "Play");
  atk_object_set_name(gtk_widget_get_accessible(play_), "Play");
  g_signal_connect(play_, "clicked", G_CALLBACK((+[](GtkButton*, gpointer self) {
                     auto* comparison = static_cast<AudioComparison*>(self);
                     if (comparison->toggle_playback) comparison->toggle_playback();
                   })),
                   this);

  for (GtkWidget* side : {hear_before_, hear_after_}) {
    // Without the indicator the radio buttons draw as ordinary buttons, which the linked style
    // joins into one switch.
    gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(side), FALSE);
    gtk_widget_set_hexpand(side, TRUE);
    gtk_container_add(GTK_CONTAINER(audition_), side);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(audition_), GTK_STYLE_CLASS_LINKED);
  gtk_widget_set_tooltip_text(audition_, "Choose which audio to hear");
  atk_object_set_name(gtk_widget_get_accessible(audition_), "Listen to");
  // Choosing one radio button releases the other, so listening to this one reports each change
  // once. Listening to both would report it twice.
  g_signal_connect(hear_after_, "toggled", G_CALLBACK((+[](GtkToggleButton* button, gpointer self) {
                     auto* comparison = static_cast<AudioComparison*>(self);
                     if (!comparison->quiet_ && comparison->audition_changed) {
                       comparison->audition_changed(gtk_toggle_button_get_active(button) != 0);
                     }
                   })),
                   this);

  gtk_label_set_xalign(GTK_LABEL(time_), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(time_), "dim-label");
  gtk_style_context_add_class(gtk_widget_get_style_context(time_), "numeric");

  for (GtkWidget* child : {before_.widget(), after_.widget(), menu_, play_, audition_, time_}) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), child);
  }
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(place), this);

  // The callback is looked up at the time of the seek, so the owner may set or replace `seek`
  // after construction.
  before_.seek = [this](double t) {
    if (seek) seek(t);
  };
  after_.seek = before_.seek;
  // The trim is set on both plots first, so the one that is not being dragged follows the handle
  // without waiting for the owner.
  const auto dragged = [this](bool finished, double start, double end) {
    set_trim(start, end, true);
    if (trim) trim(finished, start, end);
  };
  before_.trim = dragged;
  after_.trim = dragged;
  gtk_widget_show_all(overlay_);
}

AudioComparison::~AudioComparison() {
  // The handlers carry a bare pointer to this object, so they go before the widgets are torn down,
  // which could still emit signals.
  g_signal_handlers_disconnect_by_data(overlay_, this);
  g_signal_handlers_disconnect_by_data(backdrop_, this);
  g_signal_handlers_disconnect_by_data(menu_, this);
  g_signal_handlers_disconnect_by_data(play_, this);
  g_signal_handlers_disconnect_by_data(hear_after_, this);
  // The plots' widgets leave the overlay before the plots go.
  gtk_container_remove(GTK_CONTAINER(overlay_), before_.widget());
  gtk_container_remove(GTK_CONTAINER(overlay_), after_.widget());
  gtk_widget_destroy(overlay_);
  g_object_unref(overlay_);
}

gboolean AudioComparison::place(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* out, gpointer data) {
  auto* self = static_cast<AudioComparison*>(data);
  GtkAllocation bounds;
  gtk_widget_get_allocation(GTK_WIDGET(overlay), &bounds);
  const auto frames = comparison_layout({.width = double(bounds.width),
                                         .height = double(bounds.height),
                                         .mixed_media = self->mixed_,
                                         .before_audio = self->before_audio_});
  Frame frame;
  if (child == self->before_.widget()) {
    frame = frames.before;
  } else if (child == self->after_.widget()) {
    frame = frames.after;
  } else if (child == self->menu_) {
    frame = frames.menu;
  } else if (child == self->play_) {
    frame = frames.play;
  } else if (child == self->audition_) {
    frame = frames.audition;
  } else if (child == self->time_) {
    frame = frames.time;
    // This hides the label for lack of room without touching its own visible flag, so it comes
    // back when the width allows.
    gtk_widget_set_child_visible(child, frames.time_shown);
  } else {
    // FALSE leaves a child that is not known here to GTK's default placing.
    return FALSE;
  }
  *out = {static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
          static_cast<int>(frame.height)};
  return TRUE;
}

void AudioComparison::set_mixed_media(bool mixed, bool before_audio) {
  mixed_ = mixed;
  before_audio_ = before_audio;
  gtk_widget_set_visible(before_.widget(), !mixed || before_audio);
  gtk_widget_set_visible(after_.widget(), !mixed || !before_audio);
  gtk_widget_set_visible(play_, !mixed);
  gtk_widget_set_visible(audition_, !mixed);
  // `place` reads the two flags only when the overlay is laid out, so the new frames need a
  // resize.
  gtk_widget_queue_resize(overlay_);
}

void AudioComparison::set_colours(std::optional<Colour> background, std::optional<Colour> tint) {
  background_ = background;
  before_.set_colours(background, tint);
  after_.set_colours(background, tint);
  gtk_widget_queue_draw(backdrop_);
}

void AudioComparison::set_view_mode(ViewMode mode) {
  before_.set_view_mode(mode);
  after_.set_view_mode(mode);
  before_.display_position(before_.position());
  after_.display_position(after_.position());
  // Changing the menu emits "changed", which calls this method again. By then the index matches
  // the mode, so the second call stops here.
  if (gtk_combo_box_get_active(GTK_COMBO_BOX(menu_)) != static_cast<int>(mode)) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(menu_), static_cast<int>(mode));
  }
}

void AudioComparison::set_trim(double start, double end, bool enabled) {
  before_.set_trim(start, end, enabled);
  after_.set_trim(start, end, enabled);
}

void AudioComparison::display_position(double position, bool playing, bool reset) {
  // Unless `reset` is set the position never goes backwards: after 5.20 a late 5.18 still shows
  // 5.20. A seek to an earlier time therefore has to pass `reset`.
  const double shown = reset ? position : std::max(last_position_, position);
  last_position_ = shown;
  before_.display_position(shown);
  after_.display_position(after_time ? after_time(shown) : shown);
  gtk_label_set_text(GTK_LABEL(time_), time_text().c_str());
  // The icon and its names are rebuilt only when playing starts or stops, not for each position.
  if (playing == playing_) return;
  playing_ = playing;
  const char* name = playing ? "Pause" : "Play";
  gtk_button_set_image(GTK_BUTTON(play_), gtk_image_new_from_icon_name(playing ? "media-playback-pause-symbolic"
                                                                               : "media-playback-start-symbolic",
                                                                       GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(play_, name);
  atk_object_set_name(gtk_widget_get_accessible(play_), name);
}

std::string AudioComparison::time_text() const {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f s", last_position_);
  return text;
}

void AudioComparison::select_audition(bool after) {
  // Setting the button emits "toggled" before the call returns, and the flag keeps a choice made
  // by the program from being reported as the user's.
  quiet_ = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(after ? hear_after_ : hear_before_), TRUE);
  quiet_ = false;
}

// Only the button's sensitivity changes: if After is the current choice, it stays chosen.
void AudioComparison::set_after_audible(bool enabled) { gtk_widget_set_sensitive(hear_after_, enabled); }

}  // namespace mph::editor::audio
