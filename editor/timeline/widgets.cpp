/*
 * Wraps two editing models in GTK drawing areas: one trims a video along a timeline, the other
 * crops its picture. Each widget carries a state struct as object data, which the signal handlers
 * look up and which is freed with the widget. Handlers translate GDK events into model calls and
 * then arrange a redraw, directly or through the model's callback. Drawing gives the model the
 * current size, asks it or the layout for geometry, and paints that with cairo. Thumbnails take a
 * separate path: the filmstrip reports a change, the surfaces are rebuilt, and the next draw uses
 * them.
 */
#include "editor/timeline/widgets.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "editor/look/theme.h"
#include "editor/main_loop.h"
#include "editor/timeline/filmstrip.h"
#include "editor/timeline/geometry.h"

namespace mph::editor::timeline {

namespace {

constexpr double kTrackRadius = 6;

const char* cursor_name(Cursor c) {
  switch (c) {
    case Cursor::PointingHand: return "pointer";
    case Cursor::ResizeLeftRight: return "ew-resize";
    case Cursor::ResizeUpDown: return "ns-resize";
    case Cursor::Crosshair: return "crosshair";
  }
  return "default";
}

// Shows the named cursor, asking the display only when it changes.
void show_cursor(GtkWidget* widget, Cursor cursor, std::optional<Cursor>& shown) {
  // There is no GdkWindow until the widget is realized. Returning before shown is set lets a later
  // motion try again. An empty shown equals no cursor, so resetting it forces the next call
  // through.
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || shown == cursor) return;
  GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(cursor));
  gdk_window_set_cursor(window, c);
  // The window takes its own reference, so ours is dropped here. A theme without the named cursor
  // yields null, which makes the window use its parent's cursor; shown is still set, so the lookup
  // is not repeated on every motion.
  if (c) g_object_unref(c);
  shown = cursor;
}

void rounded(cairo_t* cr, const Rect& r, double radius) {
  // The radius is capped at half the shorter side so that opposite corners do not overlap: a
  // segment 3 points wide asked for radius 6 gets 1.5.
  const double rad = std::min({radius, r.width / 2, r.height / 2});
  // Without a new sub-path, cairo_arc would draw a line from any current point to the first
  // corner. The straight sides come from the lines cairo adds between one arc's end and the next
  // one's start.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + r.width - rad, r.y + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr, r.x + r.width - rad, r.y + r.height - rad, rad, 0, M_PI / 2);
  cairo_arc(cr, r.x + rad, r.y + r.height - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + rad, r.y + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void fill_rect(cairo_t* cr, const Rect& r) {
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
}

void fill_triangle(cairo_t* cr, const Point (&p)[3]) {
  cairo_move_to(cr, p[0].x, p[0].y);
  cairo_line_to(cr, p[1].x, p[1].y);
  cairo_line_to(cr, p[2].x, p[2].y);
  cairo_close_path(cr);
  cairo_fill(cr);
}

GdkRGBA accent_of(GtkWidget* widget) { return look::accent_colour(widget); }

// What GTK calls Control is the shortcut key (Command elsewhere), Alt is Option, Super the other control key.
KeyPress key_press_of(const GdkEventKey* event, bool repeat) {
  KeyPress k;
  k.command = (event->state & GDK_CONTROL_MASK) != 0;
  k.option = (event->state & GDK_MOD1_MASK) != 0;
  k.control = (event->state & GDK_SUPER_MASK) != 0;
  k.shift = (event->state & GDK_SHIFT_MASK) != 0;
  k.repeat = repeat;
  switch (event->keyval) {
    case GDK_KEY_Escape: k.key = TimelineKey::Escape; return k;
    // The Backspace key is the model's Delete, and the Delete key is its ForwardDelete.
    case GDK_KEY_BackSpace: k.key = TimelineKey::Delete; return k;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: k.key = TimelineKey::ForwardDelete; return k;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: k.key = TimelineKey::Left; return k;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: k.key = TimelineKey::Right; return k;
    default: break;
  }
  // The letter of the key without Shift, so Shift+Ctrl+Z still reads as "z".
  const guint32 ch = gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval));
  // Keys with no character, such as Shift alone, leave with their modifiers filled in but the key
  // and characters at their defaults.
  if (ch == 0) return k;
  // g_unichar_to_utf8 writes at most six bytes and no terminator, so the zeroed buffer is what
  // ends the string.
  char text[8] = {};
  g_unichar_to_utf8(ch, text);
  k.key = TimelineKey::Character;
  k.characters = text;
  return k;
}

// ---- the trim timeline

struct Timeline {
  // Borrowed from the host and not deleted with the widget.
  TrimModel* model = nullptr;
  GtkWidget* area = nullptr;
  std::unique_ptr<Filmstrip> strip;
  std::vector<cairo_surface_t*> frames;  // the strip's thumbnails as surfaces, null while missing
  std::set<guint16> held;                // keys pressed and not yet released
  // Set from a left press to its release. It separates dragging from hovering and makes a release
  // without a press here be ignored.
  bool pressed = false;
  // The cursor last put on the window; empty means the next hover must set it again.
  std::optional<Cursor> cursor;

  // The surfaces point into pixels held by the strip, so they are destroyed in the destructor
  // body, before the members, strip among them, go.
  ~Timeline() { drop_frames(); }
  void drop_frames() {
    for (auto* s : frames)
      if (s) cairo_surface_destroy(s);
    frames.clear();
  }
  // Wraps each thumbnail's pixels without copying them, so the strip's buffers must stay in place
  // while these surfaces are drawn, and a change to the thumbnails needs another rebuild. Missing
  // thumbnails still get a null entry, which keeps index i here in step with tile i of the layout.
  void rebuild_frames() {
    drop_frames();
    for (const auto& t : strip->thumbnails())
      frames.push_back(t.empty()
                           ? nullptr
                           : cairo_image_surface_create_for_data(const_cast<unsigned char*>(t.pixels.data()),
                                                                 CAIRO_FORMAT_ARGB32, t.width, t.height, t.stride));
  }
};

// Works for widgets made by trim_timeline_new. On others the lookup gives null, and the callers
// dereference the result without checking.
Timeline* timeline_of(GtkWidget* widget) {
  return static_cast<Timeline*>(g_object_get_data(G_OBJECT(widget), "mph-trim-timeline"));
}

// The tiles of the strip, each filled with its frame cropped about the centre to the tile's shape.
void draw_strip(cairo_t* cr, const Timeline& t, const TimelineDrawing& d, const Rect& clip, bool excluded) {
  if (t.frames.empty()) return;
  cairo_save(cr);
  // Successive clips intersect, so frames show only where the rounded shape and the layout's
  // filmstrip area overlap. The outer save and restore drop both clips, along with the operator
  // changed below.
  rounded(cr, clip, kTrackRadius);
  cairo_clip(cr);
  cairo_rectangle(cr, d.filmstrip_clip.x, d.filmstrip_clip.y, d.filmstrip_clip.width, d.filmstrip_clip.height);
  cairo_clip(cr);
  for (std::size_t i = 0; i < d.tiles.size() && i < t.frames.size(); ++i) {
    cairo_surface_t* frame = t.frames[i];
    if (!frame) continue;
    const Rect& tile = d.tiles[i];
    const double w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
    // The larger ratio makes the frame cover the tile in both directions. A 320x240 frame in a
    // 40x40 tile gets max(0.125, 0.167), so it is 53.3 wide and 40 high, and the offset of -6.7
    // hides equal parts left and right.
    const double scale = std::max(tile.width / w, tile.height / h);
    cairo_save(cr);
    cairo_rectangle(cr, tile.x, tile.y, tile.width, tile.height);
    cairo_clip(cr);
    // Translating before scaling keeps the centring offset in widget points instead of frame
    // pixels.
    cairo_translate(cr, tile.x + (tile.width - w * scale) / 2, tile.y + (tile.height - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  // A grey source has no saturation, so this operator keeps the picture's luminosity and drops its
  // colour; 30% black then darkens it. Pure red, of luminosity 0.3, becomes grey 0.3 and ends at
  // about 0.21.
  if (excluded) {
    cairo_set_operator(cr, CAIRO_OPERATOR_HSL_SATURATION);
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

void draw_text(cairo_t* cr, GtkWidget* widget, const std::string& text, bool digits, const Point& at,
               const GdkRGBA& colour) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  // The description belongs to the Pango context, so a copy is changed and later freed, leaving
  // the widget's own font as it was.
  PangoFontDescription* font =
      pango_font_description_copy(pango_context_get_font_description(gtk_widget_get_pango_context(widget)));
  pango_font_description_set_size(font, 10 * PANGO_SCALE);
  pango_font_description_set_weight(font, PANGO_WEIGHT_MEDIUM);
  pango_layout_set_font_description(layout, font);
  if (digits) {
    PangoAttrList* attributes = pango_attr_list_new();
    // Tabular figures give every digit the same width, so a time label does not shift as its
    // digits change. The list takes over the attribute and the layout holds its own reference to
    // the list, so just our list reference is released.
    pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1"));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_move_to(cr, at.x, at.y - 1);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

gboolean draw_timeline(GtkWidget* widget, cairo_t* cr, gpointer) {
  Timeline& t = *timeline_of(widget);
  TrimModel& m = *t.model;
  // The size goes into the model before the layout is computed, so the geometry drawn and later
  // pointer hits use the same dimensions.
  m.width = gtk_widget_get_allocated_width(widget);
  m.height = gtk_widget_get_allocated_height(widget);
  const TimelineDrawing d = lay_out_timeline(m, t.frames.size());
  const GdkRGBA accent = accent_of(widget);
  const bool strip = !t.frames.empty();
  GdkRGBA label{};
  gtk_style_context_get_color(gtk_widget_get_style_context(widget), gtk_widget_get_state_flags(widget), &label);
  GdkRGBA secondary = label;
  secondary.alpha *= 0.55;
  const GdkRGBA white{1, 1, 1, 1};

  cairo_set_source_rgba(cr, 0.45, 0.45, 0.45, 0.35);
  rounded(cr, d.track, kTrackRadius);
  cairo_fill(cr);
  // The whole track is first painted as if removed. The kept segments are then painted over it in
  // full colour, so the removed sections are simply what stays uncovered.
  draw_strip(cr, t, d, d.track, true);

  for (const auto& s : d.segments) {
    cairo_set_source_rgba(cr, 0.86, 0.61, 0.16, 0.32);
    rounded(cr, s.fill, kTrackRadius);
    cairo_fill(cr);
    draw_strip(cr, t, d, s.fill, false);
    // This leaves before cairo_save, so saves and restores stay paired.
    if (!s.label && !s.clip_word) continue;
    cairo_save(cr);
    cairo_rectangle(cr, s.label_clip.x, s.label_clip.y, s.label_clip.width, s.label_clip.height);
    cairo_clip(cr);
    if (s.label) {
      // Over pictures the text is white on a dark pill to stay readable whatever the frame shows.
      // Without frames the theme's text colour is enough.
      if (strip) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
        rounded(cr, s.label_pill, 3);
        cairo_fill(cr);
      }
      draw_text(cr, widget, s.label_text, true, s.label_at, strip ? white : label);
    }
    if (s.clip_word) {
      if (strip) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
        rounded(cr, s.clip_pill, 3);
        cairo_fill(cr);
      }
      draw_text(cr, widget, "Clip", false, s.clip_at, strip ? white : secondary);
    }
    cairo_restore(cr);
  }

  gdk_cairo_set_source_rgba(cr, &accent);
  cairo_set_line_width(cr, 2);
  for (double x : d.cut_lines) {
    cairo_move_to(cr, x, kTimelineRuler);
    cairo_line_to(cr, x, m.height);
    cairo_stroke(cr);
  }
  for (const auto& mark : d.markers) {
    gdk_cairo_set_source_rgba(cr, &accent);
    // The circle has radius 8 and its centre lies 8 below the top of its box, so it touches the
    // box's top edge.
    cairo_arc(cr, mark.middle, mark.circle.y + 8, 8, 0, 2 * M_PI);
    cairo_fill(cr);
    fill_triangle(cr, mark.triangle);
    cairo_set_source_rgb(cr, 1, 1, 1);
    fill_rect(cr, mark.plus_across);
    fill_rect(cr, mark.plus_down);
  }
  // Frames and handles get a pass of their own after all fills, cut lines and markers, so that no
  // neighbouring segment covers them. The playhead follows and lies over everything.
  for (const auto& s : d.segments) {
    if (!s.framed) continue;
    gdk_cairo_set_source_rgba(cr, &accent);
    cairo_set_line_width(cr, s.outline_width);
    rounded(cr, s.outline, 4);
    cairo_stroke(cr);
    rounded(cr, s.start_handle, 2);
    cairo_fill(cr);
    rounded(cr, s.end_handle, 2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    fill_rect(cr, s.start_grip);
    fill_rect(cr, s.end_grip);
  }

  cairo_set_source_rgb(cr, 0.38, 0.26, 0.94);
  fill_rect(cr, d.playhead.line);
  cairo_arc(cr, d.playhead.x, d.playhead.knob.y + 4, 4, 0, 2 * M_PI);
  cairo_fill(cr);
  fill_triangle(cr, d.playhead.triangle);
  return TRUE;
}

// Shared ending for handlers that may have changed the model. The areas under a still pointer may
// have moved, so the remembered cursor is dropped. Callers must update pressed first: a press sets
// it and keeps the cursor, a release clears it and lets the cursor be chosen again.
void changed_timeline(GtkWidget* widget) {
  gtk_widget_queue_draw(widget);
  Timeline& t = *timeline_of(widget);
  // Over a drag the pointer keeps the cursor it had at the press.
  if (!t.pressed) t.cursor.reset();
}

gboolean timeline_pressed(GtkWidget* widget, GdkEventButton* event, gpointer) {
  // GDK also reports double and triple clicks as extra press events; the type check drops them, so
  // each physical press reaches the model once.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  Timeline& t = *timeline_of(widget);
  // Key events go to the focused widget, so a click here is what directs later shortcuts to the
  // timeline.
  gtk_widget_grab_focus(widget);
  t.pressed = true;
  t.model->mouse_down(event->x, event->y);
  changed_timeline(widget);
  return TRUE;
}

gboolean timeline_moved(GtkWidget* widget, GdkEventMotion* event, gpointer) {
  Timeline& t = *timeline_of(widget);
  // Both conditions are needed: a motion with the button up counts as hovering even if its release
  // never arrived.
  if (t.pressed && (event->state & GDK_BUTTON1_MASK)) {
    t.model->mouse_drag(event->x, event->y);
    gtk_widget_queue_draw(widget);
  } else {
    show_cursor(widget, cursor_at(cursor_areas(*t.model), event->x, event->y, Cursor::PointingHand), t.cursor);
  }
  return TRUE;
}

gboolean timeline_released(GtkWidget* widget, GdkEventButton* event, gpointer) {
  Timeline& t = *timeline_of(widget);
  if (event->button != 1 || !t.pressed) return FALSE;
  t.pressed = false;
  t.model->mouse_up();
  changed_timeline(widget);
  return TRUE;
}

gboolean timeline_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  Timeline& t = *timeline_of(widget);
  if (event->type == GDK_KEY_RELEASE) {
    // The hardware code names the physical key, so it still matches when Shift changes the key
    // value between press and release.
    t.held.erase(event->hardware_keycode);
    return FALSE;
  }
  // A press with no release since the last one of its key is the key repeating.
  const bool repeat = !t.held.insert(event->hardware_keycode).second;
  // A key the model declines is passed on, which leaves it available to the window's own
  // shortcuts. Its code stays in held until the release either way.
  if (!t.model->key(key_press_of(event, repeat))) return FALSE;
  changed_timeline(widget);
  return TRUE;
}

gboolean timeline_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer) {
  // After focus is lost the releases go to another widget. Codes left here would make the next
  // real press look like a repeat.
  timeline_of(widget)->held.clear();
  return FALSE;
}

gboolean timeline_scrolled(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  // Wheel notches and touchpad deltas both come as about 20 points of travel each.
  constexpr double kPoints = 20;
  double dx = 0, dy = 0;
  // Smooth events carry their own deltas, so 0.5 becomes 10 points. Other events carry a
  // direction, turned into one unit: a notch down gives dy = 1, or 20 points.
  if (!gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy)) {
    if (event->direction == GDK_SCROLL_UP) dy = -1;
    if (event->direction == GDK_SCROLL_DOWN) dy = 1;
    if (event->direction == GDK_SCROLL_LEFT) dx = -1;
    if (event->direction == GDK_SCROLL_RIGHT) dx = 1;
  }
  // Scrolling the model does not use is passed on, so that a scrolling container around the
  // timeline can take it.
  if (!timeline_of(widget)->model->scroll(dx * kPoints, dy * kPoints)) return FALSE;
  changed_timeline(widget);
  return TRUE;
}

// GTK 3 has no separate widget signal for touchpad pinches, so this listens to the general event
// signal, which is emitted before the specific ones. Other types must return FALSE, or their own
// handlers would not run.
gboolean timeline_pinched(GtkWidget* widget, GdkEvent* event, gpointer) {
  if (event->type != GDK_TOUCHPAD_PINCH) return FALSE;
  auto* last = static_cast<double*>(g_object_get_data(G_OBJECT(widget), "mph-pinch"));
  const GdkEventTouchpadPinch& pinch = event->touchpad_pinch;
  if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) *last = 1;
  if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE && *last > 0 && pinch.scale > 0) {
    // GDK reports the scale relative to the start of the gesture, while the model gets the change
    // since the last update: going from 1.2 to 1.5 passes 0.25. The checks above zero keep the
    // division meaningful.
    timeline_of(widget)->model->magnify(pinch.scale / *last - 1);
    *last = pinch.scale;
    changed_timeline(widget);
  }
  return TRUE;
}

// Updates the size at allocation, so events that arrive before the next draw already meet the new
// dimensions.
void timeline_allocated(GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  TrimModel& m = *timeline_of(widget)->model;
  m.width = allocation->width;
  m.height = allocation->height;
}

// ---- the crop overlay

struct Overlay {
  CropOverlayModel model;
  std::function<void()> changed;
  bool pressed = false;
  std::optional<Cursor> cursor;
  explicit Overlay(CropSelection& selection) : model(selection) {}
};

Overlay* overlay_of(GtkWidget* widget) {
  return static_cast<Overlay*>(g_object_get_data(G_OBJECT(widget), "mph-crop-overlay"));
}

gboolean draw_overlay(GtkWidget* widget, cairo_t* cr, gpointer) {
  Overlay& o = *overlay_of(widget);
  o.model.view_width = gtk_widget_get_allocated_width(widget);
  o.model.view_height = gtk_widget_get_allocated_height(widget);
  const Rect m = o.model.media_rect();
  // With no media area there is nothing to dim or frame.
  if (m.empty()) return FALSE;
  const Rect r = o.model.selection_rect();
  // Under the even-odd rule a point inside both rectangles is counted twice and left unfilled, so
  // one fill dims the media around the selection and nothing within it.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, m.x, m.y, m.width, m.height);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.5);
  // Filling consumed the path, so the selection is added again for its outline.
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 1.0, 0.82, 0.12);
  for (const auto& dot : o.model.dot_centres()) {
    cairo_arc(cr, dot.x, dot.y, kCropDot / 2, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  return FALSE;
}

// The overlay has no size-allocate handler, so the press and motion handlers call this before
// handing positions to the model, which may not have been drawn since a resize.
void overlay_sized(Overlay& o, GtkWidget* widget) {
  o.model.view_width = gtk_widget_get_allocated_width(widget);
  o.model.view_height = gtk_widget_get_allocated_height(widget);
}

gboolean overlay_pressed(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  Overlay& o = *overlay_of(widget);
  overlay_sized(o, widget);
  o.pressed = true;
  // No redraw is queued here; the model's changed callback, set in crop_overlay_new, does that.
  o.model.press(event->x, event->y);
  return TRUE;
}

gboolean overlay_moved(GtkWidget* widget, GdkEventMotion* event, gpointer) {
  Overlay& o = *overlay_of(widget);
  overlay_sized(o, widget);
  if (o.pressed && (event->state & GDK_BUTTON1_MASK))
    o.model.drag(event->x, event->y);
  else
    show_cursor(widget, cursor_at(o.model.cursor_areas(), event->x, event->y, Cursor::Crosshair), o.cursor);
  return TRUE;
}

gboolean overlay_released(GtkWidget* widget, GdkEventButton* event, gpointer) {
  Overlay& o = *overlay_of(widget);
  if (event->button != 1 || !o.pressed) return FALSE;
  o.pressed = false;
  o.model.release();
  // The drag may have moved the handles, so the next hover must choose the cursor afresh.
  o.cursor.reset();
  return TRUE;
}

// GDK delivers just the events a widget selects, and plain motion is needed for hover cursors. The
// cast is there because combining enumerators gives an integer.
constexpr GdkEventMask kPointerEvents = static_cast<GdkEventMask>(GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                                  GDK_POINTER_MOTION_MASK | GDK_BUTTON1_MOTION_MASK);

}  // namespace

GtkWidget* trim_timeline_new(TrimModel& model) {
  GtkWidget* area = gtk_drawing_area_new();
  auto* t = new Timeline;
  t->model = &model;
  t->area = area;
  // Gives the strip a way to run work on the main loop, the thread where GTK calls such as the
  // redraw below belong.
  t->strip = std::make_unique<Filmstrip>(
      [](std::function<void()> work) { post_to_main_loop(std::move(work), G_PRIORITY_DEFAULT); });
  // The raw pointer is held by a strip that t itself owns, so the closure goes when t does.
  t->strip->changed = [t] {
    t->rebuild_frames();
    gtk_widget_queue_draw(t->area);
  };
  // The widget now owns the state and deletes it when it is finalized, so handlers can rely on it
  // for as long as the widget exists.
  g_object_set_data_full(G_OBJECT(area), "mph-trim-timeline", t, [](gpointer p) { delete static_cast<Timeline*>(p); });
  g_object_set_data_full(G_OBJECT(area), "mph-pinch", new double(1),
                         [](gpointer p) { delete static_cast<double*>(p); });
  // A drawing area refuses focus by default, and then grab_focus on a press would have no effect.
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_set_size_request(area, -1, 64);
  gtk_widget_add_events(area, kPointerEvents | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_SCROLL_MASK |
                                  GDK_SMOOTH_SCROLL_MASK | GDK_FOCUS_CHANGE_MASK | GDK_TOUCHPAD_GESTURE_MASK);
  g_signal_connect(area, "draw", G_CALLBACK(draw_timeline), nullptr);
  g_signal_connect(area, "button-press-event", G_CALLBACK(timeline_pressed), nullptr);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(timeline_moved), nullptr);
  g_signal_connect(area, "button-release-event", G_CALLBACK(timeline_released), nullptr);
  g_signal_connect(area, "key-press-event", G_CALLBACK(timeline_key), nullptr);
  g_signal_connect(area, "key-release-event", G_CALLBACK(timeline_key), nullptr);
  g_signal_connect(area, "focus-out-event", G_CALLBACK(timeline_focus_out), nullptr);
  g_signal_connect(area, "scroll-event", G_CALLBACK(timeline_scrolled), nullptr);
  g_signal_connect(area, "event", G_CALLBACK(timeline_pinched), nullptr);
  g_signal_connect(area, "size-allocate", G_CALLBACK(timeline_allocated), nullptr);
  return area;
}

void trim_timeline_load_video(GtkWidget* timeline, const std::optional<std::string>& path) {
  Timeline& t = *timeline_of(timeline);
  const int allocated = gtk_widget_get_allocated_height(timeline);
  // An unallocated widget reports a height of 1, so the requested 64 stands in and gives 40 points
  // of picture, or 80 pixels at scale factor 2. The floor of 25 keeps the result at 1 or more.
  const int height = std::max(allocated > 1 ? allocated : 64, 25) - 24;
  t.strip->load(path, t.model->duration, height * gtk_widget_get_scale_factor(timeline));
}

std::size_t trim_timeline_frames(GtkWidget* timeline) {
  const auto& frames = timeline_of(timeline)->frames;
  // Null entries stand for thumbnails still missing, so this can be lower than the number of
  // tiles.
  return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](auto* s) { return s != nullptr; }));
}

void trim_timeline_refresh(GtkWidget* timeline) { changed_timeline(timeline); }

GtkWidget* crop_overlay_new(CropSelection& selection, std::function<void()> changed) {
  GtkWidget* area = gtk_drawing_area_new();
  auto* o = new Overlay(selection);
  o->changed = std::move(changed);
  // The host hears of the change before the redraw is queued, and may have passed an empty
  // function. The model is part of o, so the captured pointer is valid whenever the model runs
  // this.
  o->model.changed = [o, area] {
    if (o->changed) o->changed();
    gtk_widget_queue_draw(area);
  };
  g_object_set_data_full(G_OBJECT(area), "mph-crop-overlay", o, [](gpointer p) { delete static_cast<Overlay*>(p); });
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  gtk_widget_add_events(area, kPointerEvents);
  g_signal_connect(area, "draw", G_CALLBACK(draw_overlay), nullptr);
  g_signal_connect(area, "button-press-event", G_CALLBACK(overlay_pressed), nullptr);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(overlay_moved), nullptr);
  g_signal_connect(area, "button-release-event", G_CALLBACK(overlay_released), nullptr);
  return area;
}

void crop_overlay_refresh(GtkWidget* overlay) {
  // The host may have moved the selection under a still pointer, so the next hover looks the
  // cursor up again.
  overlay_of(overlay)->cursor.reset();
  gtk_widget_queue_draw(overlay);
}

}  // namespace mph::editor::timeline
