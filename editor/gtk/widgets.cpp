/*
 * Builds the small controls laid over the preview: tool buttons, the before/after divider, the
 * play plate, the output frame and the strength slider. Apart from the slider and its reset
 * button, each is a drawing area whose state struct hangs on the widget under a string key; the
 * setters and signal handlers change that state, then redraw and, where it matters, renew the
 * cursor and the input region. Cursor and input region need a GdkWindow, so they are applied again
 * at "realize". User actions leave through the std::function given at creation. The divider and
 * the slider also subclass their GTK types to supply their own accessibles.
 */
#include "editor/gtk/widgets.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "editor/gtk/layout.h"

namespace mph::editor::gtk {

namespace {

// The state that `attach` stored under the same key and with the same T. Nothing checks either: a
// widget made elsewhere has no such data, and the dereference of null fails.
template <typename T>
T& data_of(GtkWidget* widget, const char* key) {
  return *static_cast<T*>(g_object_get_data(G_OBJECT(widget), key));
}

// The widget owns the new state and deletes it when it is finalized or when the key is set again,
// so a returned reference must not be kept beyond that.
template <typename T>
T& attach(GtkWidget* widget, const char* key) {
  auto* data = new T();
  g_object_set_data_full(G_OBJECT(widget), key, data, [](gpointer p) { delete static_cast<T*>(p); });
  return *data;
}

// The caller unrefs the layout. The size is absolute, in device units, so the font's resolution
// setting doesn't scale it: 14 pixels become 14 * PANGO_SCALE.
PangoLayout* text_layout(GtkWidget* widget, const std::string& text, double pixels, PangoWeight weight) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_font_description_set_weight(font, weight);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  return layout;
}

double text_width(GtkWidget* widget, const std::string& text, double pixels, PangoWeight weight) {
  PangoLayout* layout = text_layout(widget, text, pixels, weight);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return w;
}

// Does nothing before the widget is realized, which is why the "realize" handlers repeat the call.
// A null name hands the choice back to the parent window's cursor.
void set_cursor(GtkWidget* widget, const char* name) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  GdkCursor* cursor = name ? gdk_cursor_new_from_name(gtk_widget_get_display(widget), name) : nullptr;
  gdk_window_set_cursor(window, cursor);
  if (cursor) g_object_unref(cursor);
}

// Limits where the widget takes the pointer; events outside the region go to what lies below. A
// null `rect` becomes an empty region, which takes nothing, whereas a null region given to GDK
// would lift the limit and take everything.
void set_input(GtkWidget* widget, const cairo_rectangle_int_t* rect) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  cairo_region_t* region = rect ? cairo_region_create_rectangle(rect) : cairo_region_create();
  gdk_window_input_shape_combine_region(window, region, 0, 0);
  cairo_region_destroy(region);
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius over half a side would make the arcs overlap. A button 24 high with radius 12 gets
  // fully round ends.
  r = std::min({r, w / 2, h / 2});
  // Without a new sub-path, cairo would join the first arc to a current point left by earlier
  // drawing. The arcs then run clockwise from the top right, as y grows downwards.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// ---- Tool buttons ----

constexpr const char* kButton = "mph-preview-button";

// `expansion` runs from 0, the plain icon, to 1, the icon with its full title. `pressed` holds
// from a left press to its release, wherever the pointer goes in between.
struct ButtonState {
  std::string identifier, expanded_title;
  double expansion = 0;
  bool hovered = false, pressed = false;
  std::function<void()> on_press;
};

bool button_enabled(GtkWidget* w) { return gtk_widget_is_sensitive(w); }

// Brings opacity, cursor and picture in line with the state. Called after changes of sensitivity,
// hover and press; an expansion needs just the redraw.
void refresh_button(GtkWidget* w) {
  gtk_widget_set_opacity(w, button_enabled(w) ? 1 : 0.45);
  set_cursor(w, preview_button_cursor(w));
  gtk_widget_queue_draw(w);
}

gboolean draw_button(GtkWidget* w, cairo_t* cr, gpointer) {
  auto& s = data_of<ButtonState>(w, kButton);
  const double width = gtk_widget_get_allocated_width(w);
  const bool enabled = button_enabled(w);
  // A button made insensitive under the pointer keeps its flags but must not look hovered or
  // pressed.
  const bool pressed = enabled && s.pressed, hovered = enabled && s.hovered;
  // The colour switches to yellow as soon as the expansion leaves 0, without a blend; only the
  // title fades in. The green channel alone tells pressed, hovered and idle apart.
  if (s.expansion > 0)
    cairo_set_source_rgba(cr, 1.0, pressed ? 0.72 : hovered ? 0.88 : 0.82, 0.12, 1.0);
  else
    cairo_set_source_rgba(cr, 0, 0, 0, pressed ? 0.8 : hovered ? 0.7 : 0.5);
  rounded(cr, 0, 0, width, 24, 12);
  cairo_fill(cr);

  const bool trim = s.identifier == "trim";
  const Rect icon = icon_rect(width, s.expansion, trim);
  // Black glyph on the yellow ground, white on the dark one.
  const double tint = s.expansion > 0 ? 0 : 1;
  PangoLayout* glyph = text_layout(w, s.identifier == "crop" ? "▣" : "↔", 14, PANGO_WEIGHT_NORMAL);
  int gw = 0, gh = 0;
  pango_layout_get_pixel_size(glyph, &gw, &gh);
  cairo_set_source_rgb(cr, tint, tint, tint);
  // Centres the glyph in a 24-pixel square that starts at the icon's x: a glyph 10 wide sits 7
  // pixels in.
  cairo_move_to(cr, icon.x + (24 - gw) / 2.0, (24 - gh) / 2.0);
  pango_cairo_show_layout(cr, glyph);
  g_object_unref(glyph);

  if (s.expansion > 0 && !s.expanded_title.empty()) {
    PangoLayout* title = text_layout(w, s.expanded_title, 12, PANGO_WEIGHT_MEDIUM);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(title, &tw, &th);
    // The title's opacity is the expansion itself, so at 0.5 it is half visible while the button
    // is still growing.
    cairo_set_source_rgba(cr, 0, 0, 0, s.expansion);
    cairo_move_to(cr, title_x(width, s.expansion, trim, tw), (24 - th) / 2.0);
    pango_cairo_show_layout(cr, title);
    g_object_unref(title);
  }
  return TRUE;
}

// ---- Divider ----

constexpr const char* kDivider = "mph-divider";

// `fraction` is the line's place as a share of the width from the left edge. `changed` is called
// by `divider_set_fraction` and from nowhere else.
struct DividerState {
  double fraction = 0.5;
  bool dragging = false;
  bool avoids_transport = false;
  std::function<void(double)> changed;
};

// A type of its own, though it adds no fields: GTK picks the accessible by widget class, and a
// plain drawing area could not carry the slider role and value.
struct MphDivider {
  GtkDrawingArea parent;
};
struct MphDividerClass {
  GtkDrawingAreaClass parent_class;
};
struct MphDividerAccessible {
  GtkWidgetAccessible parent;
};
struct MphDividerAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

// Declared ahead because the type definition below names it, while its body needs the functions
// that follow.
void divider_value_init(AtkValueIface* iface);

// The macros define the get_type functions and the parent_class pointers used below, and expect an
// init and a class_init function for each type.
G_DEFINE_TYPE_WITH_CODE(MphDividerAccessible, mph_divider_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, divider_value_init))
G_DEFINE_TYPE(MphDivider, mph_divider, GTK_TYPE_DRAWING_AREA)

GtkWidget* accessible_widget(AtkValue* value) { return gtk_accessible_get_widget(GTK_ACCESSIBLE(value)); }

// Gives the value as a whole number, and 0 once the widget behind the accessible is gone. Either
// output may be null, as `divider_current` uses it; the text is newly allocated and the caller
// frees it.
void divider_value_and_text(AtkValue* value, gdouble* current, gchar** text) {
  GtkWidget* w = accessible_widget(value);
  const int v = w ? divider_accessible_value(divider_fraction(w)) : 0;
  if (current) *current = v;
  if (text) *text = g_strdup_printf("%d", v);
}

AtkRange* divider_range(AtkValue*) { return atk_range_new(0, 100, nullptr); }

// Takes the accessible's 0 to 100 scale back to a fraction, 25 to 0.25, and goes the same way as a
// drag, so the `changed` callback hears of it too.
void divider_set_value(AtkValue* value, gdouble v) {
  if (GtkWidget* w = accessible_widget(value)) divider_set_fraction(w, v / 100);
}

// The older GValue form of the same reading. `g_value_init` needs `out` to be zero-filled and not
// yet initialized; the same holds for the minimum and maximum below.
void divider_current(AtkValue* value, GValue* out) {
  double v = 0;
  divider_value_and_text(value, &v, nullptr);
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, v);
}
void divider_min(AtkValue*, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, 0);
}
void divider_max(AtkValue*, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, 100);
}
gboolean divider_set_current(AtkValue* value, const GValue* v) {
  // Any other value type is refused before a getter is called on it, as the typed getters accept
  // just their own type.
  if (!G_VALUE_HOLDS_DOUBLE(v) && !G_VALUE_HOLDS_INT(v)) return FALSE;
  divider_set_value(value, G_VALUE_HOLDS_DOUBLE(v) ? g_value_get_double(v) : g_value_get_int(v));
  return TRUE;
}

// Fills both generations of the ATK value interface, the text and range calls and the GValue
// calls, so that clients of either get the same number.
void divider_value_init(AtkValueIface* iface) {
  iface->get_value_and_text = divider_value_and_text;
  iface->get_range = divider_range;
  iface->set_value = divider_set_value;
  iface->get_current_value = divider_current;
  iface->get_minimum_value = divider_min;
  iface->get_maximum_value = divider_max;
  iface->set_current_value = divider_set_current;
}

void accessible_initialize(AtkObject* object, gpointer data) {
  // The parent's set-up runs first, since it ties the accessible to its widget; the role is set
  // afterwards so that nothing done there replaces it.
  ATK_OBJECT_CLASS(mph_divider_accessible_parent_class)->initialize(object, data);
  object->role = ATK_ROLE_SLIDER;
}

void mph_divider_accessible_init(MphDividerAccessible*) {}
void mph_divider_accessible_class_init(MphDividerAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->initialize = accessible_initialize;
}
void mph_divider_init(MphDivider*) {}
void mph_divider_class_init(MphDividerClass* klass) {
  // From here on, asking a divider for its accessible creates an MphDividerAccessible. It is set
  // on the class, before there are any instances.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), mph_divider_accessible_get_type());
}

gboolean draw_divider(GtkWidget* w, cairo_t* cr, gpointer) {
  auto& s = data_of<DividerState>(w, kDivider);
  const double width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
  // With a fraction of 0.5 and a width of 200, x is 100: the dark band covers 98 to 102 and the
  // light line on top 99.25 to 100.75, which leaves a dark edge on both sides.
  const double x = s.fraction * width;
  cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
  cairo_rectangle(cr, x - 2, 0, 4, height);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
  cairo_rectangle(cr, x - 0.75, 0, 1.5, height);
  cairo_fill(cr);
  // The knob's place is given with y upwards.
  Point knob = divider_knob(s.fraction, width, height, s.avoids_transport);
  // Cairo counts downwards from the top, so the height is flipped: 40 up in a divider 300 high
  // becomes 260 down.
  knob.y = height - knob.y;
  cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
  // A shadow one pixel lower and one wider than the knob, drawn first so that the knob covers all
  // but its rim.
  cairo_arc(cr, knob.x, knob.y + 1, 15, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0.965, 0.961, 0.957, 0.96);
  cairo_arc(cr, knob.x, knob.y, 14, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0.36, 0.36, 0.36, 1);
  cairo_set_line_width(cr, 1.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // One pass per arrowhead. With `side` at -1 the tip lies 7 pixels left of the knob's centre and
  // the ends 3 pixels left, so it points left; +1 mirrors it.
  for (double side : {-1.0, 1.0}) {
    cairo_move_to(cr, knob.x + 3 * side, knob.y - 4);
    cairo_line_to(cr, knob.x + 7 * side, knob.y);
    cairo_line_to(cr, knob.x + 3 * side, knob.y + 4);
    cairo_stroke(cr);
  }
  // The focus ring goes on last, over the shadow. Its radius of 16 is also the reach of the input
  // strip in `divider_update_input`.
  if (gtk_widget_has_focus(w)) {
    cairo_set_source_rgb(cr, 0.21, 0.52, 0.89);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, knob.x, knob.y, 16, 0, 2 * G_PI);
    cairo_stroke(cr);
  }
  return TRUE;
}

// Turns a pointer x within the widget into a fraction: 50 in a width of 200 gives 0.25. The lower
// bound of 1 avoids a division by zero before the first layout. During a drag x may lie outside
// the widget; `divider_set_fraction` passes the result through `clamp_fraction`.
void drag_to(GtkWidget* w, double x) {
  divider_set_fraction(w, x / std::max(double(gtk_widget_get_allocated_width(w)), 1.0));
}

// ---- Play plate ----

constexpr const char* kPlate = "mph-play-plate";

// `hovered` is set from outside through `play_plate_set_hovered`, as the plate has no enter or
// leave handlers of its own.
struct PlateState {
  bool hovered = false, enabled = false, playing = false;
  std::function<void()> on_press;
};

// Applies what follows from the state beyond the drawing. A plate that is hidden or disabled takes
// no pointer input, so clicks reach the view below it; focus depends on `enabled` alone, so the
// keyboard can reach a plate that isn't showing yet.
void refresh_plate(GtkWidget* w) {
  auto& s = data_of<PlateState>(w, kPlate);
  const bool shown = play_plate_shown(w);
  gtk_widget_set_can_focus(w, s.enabled);
  // The plate's geometry is fixed at 40 by 40, here and in `draw_plate`; a change of size has to
  // be made in both.
  const cairo_rectangle_int_t all{0, 0, 40, 40};
  set_input(w, shown && s.enabled ? &all : nullptr);
  set_cursor(w, shown && s.enabled ? "pointer" : nullptr);
  gtk_widget_queue_draw(w);
}

gboolean draw_plate(GtkWidget* w, cairo_t* cr, gpointer) {
  auto& s = data_of<PlateState>(w, kPlate);
  // Hiding means drawing nothing. The widget itself stays mapped, because an unmapped one could
  // not take the focus that makes it appear.
  if (!play_plate_shown(w)) return TRUE;
  cairo_set_source_rgba(cr, 0.12, 0.12, 0.12, 0.82);
  cairo_arc(cr, 20, 20, 20, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, s.enabled ? 1 : 0.45);
  // Two bars, 14 to 18 and 22 to 26, lie evenly about the centre at 20; otherwise a triangle
  // points right.
  if (s.playing) {
    cairo_rectangle(cr, 14, 12, 4, 16);
    cairo_rectangle(cr, 22, 12, 4, 16);
  } else {
    cairo_move_to(cr, 15, 11);
    cairo_line_to(cr, 29, 20);
    cairo_line_to(cr, 15, 29);
    cairo_close_path(cr);
  }
  cairo_fill(cr);
  return TRUE;
}

// ---- Output frames ----

constexpr const char* kFrame = "mph-output-frame";

// Holds either a picture or the words shown in its place. The struct owns one reference to the
// pixbuf and drops it when the widget deletes its state.
struct FrameState {
  GdkPixbuf* image = nullptr;
  std::string title, hint;
  ~FrameState() {
    if (image) g_object_unref(image);
  }
};

gboolean draw_frame(GtkWidget* w, cairo_t* cr, gpointer) {
  auto& s = data_of<FrameState>(w, kFrame);
  const double width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
  if (s.image) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    const double iw = gdk_pixbuf_get_width(s.image), ih = gdk_pixbuf_get_height(s.image);
    // The smaller ratio fits the whole picture and leaves black bars. An 800 by 400 picture in a
    // 400 by 300 frame gets min(0.5, 0.75) = 0.5, so it is drawn 400 by 200 with 50 pixels free
    // above and below.
    const double scale = std::min(width / iw, height / ih);
    cairo_translate(cr, (width - iw * scale) / 2, (height - ih * scale) / 2);
    cairo_scale(cr, scale, scale);
    gdk_cairo_set_source_pixbuf(cr, s.image, 0, 0);
    // The filter belongs to the current source pattern, so it has to be set after the source and
    // before the paint.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    return TRUE;
  }
  cairo_set_source_rgb(cr, 0.965, 0.961, 0.957);
  cairo_paint(cr);
  // The text column leaves 16 pixels at each side and stops growing at 260: a width of 200 gives
  // 168, a width of 400 gives 260, and a width under 32 gives 0 rather than a negative number,
  // which Pango would take as no wrapping.
  const int wrap = int(std::max(0.0, std::min(width - 32, 260.0)));
  // Pango centres the lines within the column width, so title and hint can both be drawn from the
  // same `left`. The caller unrefs the layout.
  auto centred = [&](const std::string& text, double pixels, PangoWeight weight) {
    PangoLayout* layout = text_layout(w, text, pixels, weight);
    pango_layout_set_width(layout, wrap * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    return layout;
  };
  PangoLayout* title = centred(s.title, 14, PANGO_WEIGHT_MEDIUM);
  PangoLayout* hint = centred(s.hint, 12, PANGO_WEIGHT_NORMAL);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(title, &tw, &th);
  // Places the title a little above the middle, and the hint follows 8 pixels below it however
  // many lines the title takes. In a frame 300 high, a title 20 high starts at 150 - 12 - 10 = 128
  // and the hint at 156.
  const double left = (width - wrap) / 2, title_top = height / 2 - 12 - th / 2.0;
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_move_to(cr, left, title_top);
  pango_cairo_show_layout(cr, title);
  cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
  cairo_move_to(cr, left, title_top + th + 8);
  pango_cairo_show_layout(cr, hint);
  g_object_unref(title);
  g_object_unref(hint);
  return TRUE;
}

}  // namespace

// A press arms the button and a release inside it runs `pressed`. The identifier becomes the
// widget name and also picks the glyph and the layout in `draw_button`.
GtkWidget* preview_button_new(const std::string& identifier, std::function<void()> pressed) {
  GtkWidget* w = gtk_drawing_area_new();
  auto& s = attach<ButtonState>(w, kButton);
  s.identifier = identifier;
  s.on_press = std::move(pressed);
  gtk_widget_set_name(w, identifier.c_str());
  // A drawing area doesn't receive these events unless it asks for them.
  gtk_widget_add_events(
      w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(w, "draw", G_CALLBACK(draw_button), nullptr);
  // Before this point there is no window to carry the cursor, so the earlier `set_cursor` calls
  // had no effect.
  g_signal_connect(w, "realize", G_CALLBACK(+[](GtkWidget* b, gpointer) { refresh_button(b); }), nullptr);
  // Sensitivity can also change through a parent; this signal covers both cases and keeps opacity
  // and cursor in step.
  g_signal_connect(w, "state-flags-changed",
                   G_CALLBACK(+[](GtkWidget* b, GtkStateFlags, gpointer) { refresh_button(b); }), nullptr);
  // Hover returns FALSE so that other handlers, such as those for tooltips, still see the event.
  g_signal_connect(w, "enter-notify-event", G_CALLBACK(+[](GtkWidget* b, GdkEvent*, gpointer) -> gboolean {
                     preview_button_set_hovered(b, true);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(w, "leave-notify-event", G_CALLBACK(+[](GtkWidget* b, GdkEvent*, gpointer) -> gboolean {
                     preview_button_set_hovered(b, false);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(w, "button-press-event", G_CALLBACK(+[](GtkWidget* b, GdkEventButton* e, gpointer) -> gboolean {
                     if (e->button != 1 || !button_enabled(b)) return FALSE;
                     data_of<ButtonState>(b, kButton).pressed = true;
                     refresh_button(b);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(w, "button-release-event", G_CALLBACK(+[](GtkWidget* b, GdkEventButton* e, gpointer) -> gboolean {
                     auto& st = data_of<ButtonState>(b, kButton);
                     // Tests the armed state rather than sensitivity, so a button disabled between
                     // press and release still drops its pressed look.
                     if (e->button != 1 || !st.pressed) return FALSE;
                     st.pressed = false;
                     refresh_button(b);
                     // The release comes here even when the pointer has left the button, and then
                     // it cancels the press. The far edges are outside: in a button 24 high, y =
                     // 24 doesn't count.
                     const bool inside = e->x >= 0 && e->y >= 0 && e->x < gtk_widget_get_allocated_width(b) &&
                                         e->y < gtk_widget_get_allocated_height(b);
                     // Runs last, after the state and the look are settled, as the callback may
                     // change this button. Sensitivity is tested again because it may have changed
                     // since the press.
                     if (inside && button_enabled(b) && st.on_press) st.on_press();
                     return TRUE;
                   }),
                   nullptr);
  return w;
}

// Stores the clamped value and redraws, but leaves the widget's size alone: the caller widens the
// button to match, with `preview_button_expanded_width` as the measure for the title.
void preview_button_set_expansion(GtkWidget* button, double expansion, const std::string& expanded_title) {
  auto& s = data_of<ButtonState>(button, kButton);
  s.expansion = std::clamp(expansion, 0.0, 1.0);
  s.expanded_title = expanded_title;
  gtk_widget_queue_draw(button);
}

double preview_button_expansion(GtkWidget* button) { return data_of<ButtonState>(button, kButton).expansion; }

// Refers to the string inside the widget's state: the next `preview_button_set_expansion` changes
// it and the widget's end frees it.
const std::string& preview_button_expanded_title(GtkWidget* button) {
  return data_of<ButtonState>(button, kButton).expanded_title;
}

// Measures with the same size and weight as the title in `draw_button`; if the two drift apart,
// the title no longer fits the expanded width.
double preview_button_expanded_width(GtkWidget* button) {
  return expanded_width(text_width(button, preview_button_expanded_title(button), 12, PANGO_WEIGHT_MEDIUM));
}

void preview_button_set_hovered(GtkWidget* button, bool hovered) {
  data_of<ButtonState>(button, kButton).hovered = hovered;
  refresh_button(button);
}

const char* preview_button_cursor(GtkWidget* button) { return button_enabled(button) ? "pointer" : "default"; }

namespace {

// The first key sits on the widget that has the tooltip and names what to keep clear of; the
// second sits on the tooltip window and names the ClearTip it showed last.
constexpr const char* kTooltipClear = "mph-tooltip-clear";
constexpr const char* kTooltipShown = "mph-tooltip-shown";
constexpr int kTooltipGap = 4;

// What a widget's tooltip keeps clear of, and the label it shows its words in.
struct ClearTip {
  // A borrowed pointer, read afresh at each query. The label, by contrast, is owned through a
  // reference of its own.
  GtkWidget* clear = nullptr;
  GtkWidget* label = nullptr;
  std::string text;
  ~ClearTip() {
    if (!label) return;
    // The toolkit's tooltip window outlives the widget: it forgets this tip.
    GtkWidget* window = gtk_widget_get_toplevel(label);
    // A label without a parent is its own toplevel, hence the first test. The second leaves the
    // window's note alone when another widget's tip has since taken its place.
    if (window != label && g_object_get_data(G_OBJECT(window), kTooltipShown) == this)
      g_object_set_data(G_OBJECT(window), kTooltipShown, nullptr);
    g_object_unref(label);
  }
};

// The widget's allocation in root coordinates: its offset within the toplevel plus the toplevel
// window's origin. A widget 20 pixels into a window at 100 lies at 120. Without a realized window
// the origin counts as 0.
GdkRectangle screen_rect(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  if (GdkWindow* window = gtk_widget_get_window(top)) gdk_window_get_origin(window, &ox, &oy);
  return {ox + x, oy + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// The toolkit opens a tooltip at the pointer (an area that does not hold the pointer keeps it shut), so once
// its window is placed it moves under `clear`, or above it when the screen has no room below.
void move_clear(GtkWidget* window) {
  // The window is shared among tooltips, so the note may be out of date: when the label no longer
  // sits in this window, another tooltip is showing and keeps its place. `clear` must be mapped
  // because its position and its monitor are read below.
  auto* tip = static_cast<ClearTip*>(g_object_get_data(G_OBJECT(window), kTooltipShown));
  if (!tip || !tip->label || gtk_widget_get_toplevel(tip->label) != window || !gtk_widget_get_mapped(tip->clear))
    return;
  const GdkRectangle clear = screen_rect(tip->clear);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  GdkRectangle screen{0, 0, 0, 0};
  GdkDisplay* display = gtk_widget_get_display(window);
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(tip->clear)))
    gdk_monitor_get_workarea(monitor, &screen);
  const int below = clear.y + clear.height + kTooltipGap;
  const int above = clear.y - kTooltipGap - height;
  // Below wins if it fits, and also if above would leave the work area at the top. With `clear` at
  // y 100 and 40 high and a tooltip 30 high, below is 144 and above is 66; a work area ending at
  // 160 can't hold 174, so the tooltip goes to 66.
  const int target = below + height <= screen.y + screen.height || above < screen.y ? below : above;
  // The same height is not requested again, since this runs on each allocation while the window is
  // mapped. The toolkit's x is kept.
  if (target != y) gtk_window_move(GTK_WINDOW(window), x, target);
}

// The "query-tooltip" handler: fills the toolkit's tooltip with our label and sees to it that the
// window holding it runs `move_clear`. It ignores the pointer's place, so the tooltip is the same
// all over the widget.
gboolean tooltip_clear_of(GtkWidget* widget, gint, gint, gboolean, GtkTooltip* tooltip, gpointer data) {
  auto* tip = static_cast<ClearTip*>(data);
  if (!tip->label) {
    // As the toolkit's own tooltip label: wrapped at its width.
    tip->label = gtk_label_new(nullptr);
    // The tooltip window takes the label in and lets it go again; our own reference keeps it alive
    // for the next query.
    g_object_ref_sink(tip->label);
    gtk_label_set_line_wrap(GTK_LABEL(tip->label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(tip->label), 70);
    gtk_widget_show(tip->label);
  }
  tip->clear = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kTooltipClear));
  gtk_label_set_text(GTK_LABEL(tip->label), tip->text.c_str());
  // This gives the label its parent, so the window can be looked up only afterwards.
  gtk_tooltip_set_custom(tooltip, tip->label);
  GtkWidget* window = gtk_widget_get_toplevel(tip->label);
  if (GTK_IS_WINDOW(window) && window != tip->label) {
    g_object_set_data(G_OBJECT(window), kTooltipShown, tip);
    // Connects once per window, however many widgets and queries use it. The search matches the
    // "map" handler, and the "size-allocate" handler is added together with it, so one test stands
    // for both.
    if (!g_signal_handler_find(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(move_clear),
                               nullptr)) {
      // Connected to run after the toolkit's own handling, and needed at both moments: at the map
      // for the first placement, and at a later allocation because a new height changes where a
      // tooltip above `clear` must start.
      g_signal_connect_after(window, "map", G_CALLBACK(move_clear), nullptr);
      g_signal_connect_after(window, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer) {
                               if (gtk_widget_get_mapped(w)) move_clear(w);
                             }),
                             nullptr);
    }
  }
  return TRUE;
}

}  // namespace

// Can be called again to change the text: the earlier handler is taken off first, and its closure
// deletes the ClearTip that went with it. `clear` is stored without a reference, so it has to live
// as long as the tooltip may be asked for.
void set_tooltip_clear_of(GtkWidget* widget, const std::string& text, GtkWidget* clear) {
  g_object_set_data(G_OBJECT(widget), kTooltipClear, clear);
  g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(tooltip_clear_of), nullptr);
  gtk_widget_set_has_tooltip(widget, TRUE);
  auto* tip = new ClearTip{.text = text};
  // The closure owns `tip`: the tip goes when the handler is disconnected or the widget ends.
  g_signal_connect_data(
      widget, "query-tooltip", G_CALLBACK(tooltip_clear_of), tip,
      [](gpointer data, GClosure*) { delete static_cast<ClearTip*>(data); }, GConnectFlags(0));
}

// The divider covers the whole area it divides but takes the pointer just in a strip around its
// line. Mouse, keyboard and accessible all set the place through `divider_set_fraction`. Creation
// itself doesn't call `changed`; the fraction starts at 0.5.
GtkWidget* divider_new(std::function<void(double)> changed) {
  GtkWidget* w = GTK_WIDGET(g_object_new(mph_divider_get_type(), nullptr));
  attach<DividerState>(w, kDivider).changed = std::move(changed);
  gtk_widget_set_can_focus(w, TRUE);
  gtk_widget_add_events(w,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(w, "draw", G_CALLBACK(draw_divider), nullptr);
  g_signal_connect(w, "realize", G_CALLBACK(+[](GtkWidget* d, gpointer) {
                     set_cursor(d, "col-resize");
                     divider_update_input(d);
                   }),
                   nullptr);
  // The strip is in pixels while the fraction is relative, so each new width moves it. The
  // widget's allocation is already the new one when this handler runs.
  g_signal_connect(w, "size-allocate",
                   G_CALLBACK(+[](GtkWidget* d, GdkRectangle*, gpointer) { divider_update_input(d); }), nullptr);
  g_signal_connect(w, "button-press-event", G_CALLBACK(+[](GtkWidget* d, GdkEventButton* e, gpointer) -> gboolean {
                     if (e->button != 1) return FALSE;
                     // A click gives the keyboard to the divider, so that the arrow keys can carry
                     // on from where the mouse left it.
                     gtk_widget_grab_focus(d);
                     data_of<DividerState>(d, kDivider).dragging = true;
                     // The line jumps to the pointer at once; there is no offset kept from where
                     // the knob was grabbed.
                     drag_to(d, e->x);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(w, "motion-notify-event", G_CALLBACK(+[](GtkWidget* d, GdkEventMotion* e, gpointer) -> gboolean {
                     // Motion counts only after a press that this divider took itself.
                     if (!data_of<DividerState>(d, kDivider).dragging) return FALSE;
                     drag_to(d, e->x);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(w, "button-release-event", G_CALLBACK(+[](GtkWidget* d, GdkEventButton* e, gpointer) -> gboolean {
                     auto& s = data_of<DividerState>(d, kDivider);
                     if (e->button != 1 || !s.dragging) return FALSE;
                     s.dragging = false;
                     drag_to(d, e->x);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(w, "key-press-event", G_CALLBACK(+[](GtkWidget* d, GdkEventKey* e, gpointer) -> gboolean {
                     DividerKey key = DividerKey::Other;
                     switch (e->keyval) {
                       case GDK_KEY_Left:
                       case GDK_KEY_KP_Left: key = DividerKey::Left; break;
                       case GDK_KEY_Right:
                       case GDK_KEY_KP_Right: key = DividerKey::Right; break;
                       case GDK_KEY_Home:
                       case GDK_KEY_KP_Home: key = DividerKey::Home; break;
                       case GDK_KEY_End:
                       case GDK_KEY_KP_End: key = DividerKey::End; break;
                       default: break;
                     }
                     // `divider_key` works out the new fraction from the current one and Shift. An
                     // empty result means the key isn't the divider's, and FALSE lets it travel on
                     // to the window.
                     const auto next = divider_key(divider_fraction(d), key, (e->state & GDK_SHIFT_MASK) != 0);
                     if (!next) return FALSE;
                     divider_set_fraction(d, *next);
                     return TRUE;
                   }),
                   nullptr);
  // The focus ring is part of the drawing, so gaining or losing focus needs a redraw.
  for (const char* signal : {"focus-in-event", "focus-out-event"})
    g_signal_connect(w, signal, G_CALLBACK(+[](GtkWidget* d, GdkEvent*, gpointer) -> gboolean {
                       gtk_widget_queue_draw(d);
                       return FALSE;
                     }),
                     nullptr);
  return w;
}

double divider_fraction(GtkWidget* divider) { return data_of<DividerState>(divider, kDivider).fraction; }

// The one place where the fraction changes. The new value is stored before the callback, which can
// therefore read it back with `divider_fraction`. The callback runs even when the value is the
// same as before, so it must not set the fraction again unconditionally, or the two would call
// each other without end.
void divider_set_fraction(GtkWidget* divider, double fraction) {
  auto& s = data_of<DividerState>(divider, kDivider);
  s.fraction = clamp_fraction(fraction);
  divider_update_input(divider);
  gtk_widget_queue_draw(divider);
  if (s.changed) s.changed(s.fraction);
}

// Moves the knob alone, by way of `divider_knob`; the line and the input strip stay, and `changed`
// is not called.
void divider_set_avoids_transport(GtkWidget* divider, bool avoids) {
  auto& s = data_of<DividerState>(divider, kDivider);
  if (s.avoids_transport == avoids) return;
  s.avoids_transport = avoids;
  gtk_widget_queue_draw(divider);
}

// Keeps 16 pixels to each side of the line, over the full height, open to the pointer. With the
// line at x 100 the strip starts at 84 and is 33 wide; the rest of the divider lets events through
// to the views below.
void divider_update_input(GtkWidget* divider) {
  const int w = gtk_widget_get_allocated_width(divider), h = gtk_widget_get_allocated_height(divider);
  const double x = divider_fraction(divider) * w;
  const cairo_rectangle_int_t strip{int(std::floor(x - 16)), 0, 33, h};
  set_input(divider, &strip);
}

// Acts on the press itself, unlike the tool buttons, which wait for the release. It starts
// disabled and hidden until the setters say otherwise.
GtkWidget* play_plate_new(std::function<void()> pressed) {
  GtkWidget* w = gtk_drawing_area_new();
  attach<PlateState>(w, kPlate).on_press = std::move(pressed);
  gtk_widget_set_name(w, "play-plate");
  gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  AtkObject* accessible = gtk_widget_get_accessible(w);
  // A drawing area has no telling role of its own; this one makes assistive technology present it
  // as a button.
  atk_object_set_role(accessible, ATK_ROLE_PUSH_BUTTON);
  g_signal_connect(w, "draw", G_CALLBACK(draw_plate), nullptr);
  g_signal_connect(w, "realize", G_CALLBACK(+[](GtkWidget* p, gpointer) { refresh_plate(p); }), nullptr);
  // Focus makes the plate visible, so its input region and cursor have to follow, not just its
  // picture.
  for (const char* signal : {"focus-in-event", "focus-out-event"})
    g_signal_connect(w, signal, G_CALLBACK(+[](GtkWidget* p, GdkEvent*, gpointer) -> gboolean {
                       refresh_plate(p);
                       return FALSE;
                     }),
                     nullptr);
  g_signal_connect(w, "button-press-event", G_CALLBACK(+[](GtkWidget* p, GdkEventButton* e, gpointer) -> gboolean {
                     auto& s = data_of<PlateState>(p, kPlate);
                     if (e->button != 1 || !s.enabled || !play_plate_shown(p)) return FALSE;
                     if (s.on_press) s.on_press();
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(w, "key-press-event", G_CALLBACK(+[](GtkWidget* p, GdkEventKey* e, gpointer) -> gboolean {
                     auto& s = data_of<PlateState>(p, kPlate);
                     const auto modifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
                     // Space with Control, Alt, Super or Meta is left to other shortcuts; Shift
                     // isn't in the mask, so Shift+Space still plays. Visibility needs no test
                     // here, as a plate with the focus is shown.
                     if (e->keyval != GDK_KEY_space || (e->state & modifiers) || !s.enabled) return FALSE;
                     if (s.on_press) s.on_press();
                     return TRUE;
                   }),
                   nullptr);
  return w;
}

// Meant for whoever watches the pointer over the picture: a hidden plate has an empty input region
// and would never get an enter event itself.
void play_plate_set_hovered(GtkWidget* plate, bool hovered) {
  auto& s = data_of<PlateState>(plate, kPlate);
  if (s.hovered == hovered) return;
  s.hovered = hovered;
  refresh_plate(plate);
}

void play_plate_set_enabled(GtkWidget* plate, bool enabled) {
  data_of<PlateState>(plate, kPlate).enabled = enabled;
  refresh_plate(plate);
}

void play_plate_set_playing(GtkWidget* plate, bool playing, const std::string& label) {
  // Playing changes neither the input region nor the cursor, so the redraw at the end is enough
  // and `refresh_plate` isn't called.
  data_of<PlateState>(plate, kPlate).playing = playing;
  // The plate stands in the picture's middle: its tooltip goes beside it rather than over the picture there.
  set_tooltip_clear_of(plate, label + " (Space)", plate);
  atk_object_set_name(gtk_widget_get_accessible(plate), label.c_str());
  gtk_widget_queue_draw(plate);
}

// Keyboard focus shows the plate without a pointer. Being enabled plays no part: a disabled plate
// still appears on hover, dimmed.
bool play_plate_shown(GtkWidget* plate) {
  return data_of<PlateState>(plate, kPlate).hovered || gtk_widget_has_focus(plate);
}

GtkWidget* output_frame_new(const std::optional<std::string>& image, const std::string& title,
                            const std::string& hint) {
  GtkWidget* w = gtk_drawing_area_new();
  auto& s = attach<FrameState>(w, kFrame);
  // A picture that can't be loaded leaves null and its error is dropped, so a missing or
  // unreadable file ends in the same title and hint as no path at all.
  if (image) s.image = gdk_pixbuf_new_from_file(image->c_str(), nullptr);
  if (!s.image) {
    s.title = title;
    s.hint = hint;
  }
  g_signal_connect(w, "draw", G_CALLBACK(draw_frame), nullptr);
  return w;
}

// Tells whether a picture was really loaded, not whether a path was given.
bool output_frame_has_image(GtkWidget* frame) { return data_of<FrameState>(frame, kFrame).image != nullptr; }

namespace {

// The strength slider is the toolkit's scale with an accessible whose value text can be set: a screen reader
// hears "Lossless" for the number at the lossless end.
constexpr const char* kValueText = "mph-value-text";

// As with the divider, a subclass without fields: it exists so that its class can name another
// accessible type.
struct MphStrengthSlider {
  GtkScale parent;
};
struct MphStrengthSliderClass {
  GtkScaleClass parent_class;
};
struct MphStrengthAccessible {
  GtkScaleAccessible parent;
};
struct MphStrengthAccessibleClass {
  GtkScaleAccessibleClass parent_class;
};

void strength_value_init(AtkValueIface* iface);

// The parent type already implements the value interface. Implementing it again starts from a copy
// of the parent's functions, so those not replaced in `strength_value_init` keep working.
G_DEFINE_TYPE_WITH_CODE(MphStrengthAccessible, mph_strength_accessible, GTK_TYPE_SCALE_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, strength_value_init))
G_DEFINE_TYPE(MphStrengthSlider, mph_strength_slider, GTK_TYPE_SCALE)

AtkValueIface* scale_value_iface = nullptr;

void strength_value_and_text(AtkValue* value, gdouble* current, gchar** text) {
  gdouble number = 0;
  gchar* number_text = nullptr;
  // The parent supplies the number and its usual text; only the text may give way to the words set
  // on the slider.
  scale_value_iface->get_value_and_text(value, &number, &number_text);
  GtkWidget* w = accessible_widget(value);
  const auto* words = w ? static_cast<const std::string*>(g_object_get_data(G_OBJECT(w), kValueText)) : nullptr;
  if (current) *current = number;
  // Either a copy of the set words goes out, or the parent's own string is handed over and its
  // pointer cleared, so that the free below releases it just when it wasn't passed on.
  if (text) *text = words ? g_strdup(words->c_str()) : std::exchange(number_text, nullptr);
  g_free(number_text);
}

void strength_value_init(AtkValueIface* iface) {
  // Kept for the call to the parent above. This runs while the type's class is being set up, so
  // the pointer is in place before an accessible can be asked for its value.
  scale_value_iface = static_cast<AtkValueIface*>(g_type_interface_peek_parent(iface));
  iface->get_value_and_text = strength_value_and_text;
}

void mph_strength_accessible_init(MphStrengthAccessible*) {}
void mph_strength_accessible_class_init(MphStrengthAccessibleClass*) {}
void mph_strength_slider_init(MphStrengthSlider*) {}
void mph_strength_slider_class_init(MphStrengthSliderClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), mph_strength_accessible_get_type());
}

}  // namespace

GtkWidget* strength_slider_new() {
  // From 0 to 100 in steps of 1 and pages of 10. The page size of 0 matters: the highest value is
  // the upper bound minus the page size, so the slider can reach 100.
  GtkAdjustment* range = gtk_adjustment_new(0, 0, 100, 1, 10, 0);
  GtkWidget* slider = GTK_WIDGET(g_object_new(mph_strength_slider_get_type(), "orientation", GTK_ORIENTATION_HORIZONTAL,
                                              "adjustment", range, "digits", 0, "draw-value", FALSE, nullptr));
  // Runs before the scale's own key handling and sends Up and Page Up to the right, Down and Page
  // Down to the left. In a left-to-right layout, Up takes 40 to 41 and Page Up takes it to 50.
  // Keys not listed, such as Left and Right, go on to the scale.
  g_signal_connect(slider, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* e, gpointer) -> gboolean {
                     if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) return FALSE;
                     GtkScrollType move;
                     switch (e->keyval) {
                       case GDK_KEY_Up:
                       case GDK_KEY_KP_Up: move = GTK_SCROLL_STEP_RIGHT; break;
                       case GDK_KEY_Down:
                       case GDK_KEY_KP_Down: move = GTK_SCROLL_STEP_LEFT; break;
                       case GDK_KEY_Page_Up:
                       case GDK_KEY_KP_Page_Up: move = GTK_SCROLL_PAGE_RIGHT; break;
                       case GDK_KEY_Page_Down:
                       case GDK_KEY_KP_Page_Down: move = GTK_SCROLL_PAGE_LEFT; break;
                       default: return FALSE;
                     }
                     // Goes through the scale's own move signal rather than setting the value, so
                     // limits and change signals work as for its built-in keys.
                     g_signal_emit_by_name(widget, "move-slider", move);
                     return TRUE;
                   }),
                   nullptr);
  return slider;
}

// With a text, the accessible speaks that instead of the number; without one, the number's own
// text returns. The slider owns the copy, and setting the key again deletes the previous one.
void strength_slider_set_value_text(GtkWidget* slider, const std::optional<std::string>& text) {
  if (text)
    g_object_set_data_full(G_OBJECT(slider), kValueText, new std::string(*text),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
  else
    g_object_set_data(G_OBJECT(slider), kValueText, nullptr);
  // Assistive technology hears of the new value text.
  AtkObject* accessible = gtk_widget_get_accessible(slider);
  gdouble value = 0;
  gchar* words = nullptr;
  // Reads back through `strength_value_and_text`, so the signal carries the text just stored; this
  // has to come after the change above.
  atk_value_get_value_and_text(ATK_VALUE(accessible), &value, &words);
  g_signal_emit_by_name(accessible, "value-changed", value, words);
  g_free(words);
}

// Makes the reset button and reports in `width` the room for the widest of `titles`, so a caller
// can keep one width while the title changes. Text widths of 50 and 64 give 84; an empty list
// gives 0.
GtkWidget* strength_reset_new(const std::string& title, const std::string& hint, const std::vector<std::string>& titles,
                              double pixels, double& width) {
  GtkWidget* reset = gtk_button_new_with_label(title.c_str());
  gtk_widget_set_tooltip_text(reset, hint.c_str());
  // The font size is cut to whole pixels, so 11.5 becomes 11.
  const std::string css =
      "button { font-size: " + std::to_string(int(pixels)) + "px; min-height: 0; padding: 2px 6px; }";
  // Comes before the measuring: the layouts below take their font from the button's label, which
  // inherits the size set here.
  style_widget(reset, css.c_str());
  width = 0;
  for (const auto& text : titles) {
    PangoLayout* layout = gtk_widget_create_pango_layout(gtk_bin_get_child(GTK_BIN(reset)), text.c_str());
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    width = std::max(width, double(w) + 20);
  }
  // Stays hidden under a parent's show_all until it is shown by name.
  gtk_widget_set_no_show_all(reset, TRUE);
  return reset;
}

// The style applies to this widget's context alone, though children still inherit properties such
// as the font size. Each call adds a further provider and removes none.
void style_widget(GtkWidget* widget, const char* css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so ours can go.
  g_object_unref(provider);
}

void style_caption(GtkWidget* label) {
  style_widget(label,
               "label { color: white; background-color: rgba(0,0,0,0.5); border-radius: 4px;"
               " font-size: 12px; font-weight: 500; }");
  // A caption too long for its width ends in an ellipsis instead of asking for more room.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(GTK_LABEL(label), 0.5);
  gtk_label_set_yalign(GTK_LABEL(label), 0.5);
}

}  // namespace mph::editor::gtk
