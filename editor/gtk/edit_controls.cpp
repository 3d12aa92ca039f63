/*
 * Builds the crop and trim controls under and over an editor's picture and keeps them in step with
 * the shared Editor and its TrimModel. configure() builds a mode's widgets the first time that
 * mode is shown, and place() then hands the footer's space to the block of the current mode. A
 * user's action runs from a signal handler into an editor call and then refresh(), which writes
 * the editor's state back into the widgets. The syncing_ flag is up during those writes, so the
 * handlers they trigger do nothing. footer_ turns null once the footer is destroyed, and the calls
 * that would touch widgets return early from then on.
 */
#include "editor/gtk/edit_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "editor/gtk/frame_box.h"
#include "editor/gtk/widgets.h"
#include "editor/timeline/geometry.h"
#include "editor/timeline/widgets.h"

namespace mph::editor::gtk {

namespace {

// The selectors in install_style() spell this class out literally, so the two must change
// together.
constexpr const char* kEditClass = "mph-edit-controls";

// The controls of both blocks are the small controls of a tool row: 24 points high, 12-point text.
void install_style() {
  // The provider is attached to the whole screen, so one installation serves every instance; a
  // second would only stack the same rules again.
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider,
                                  ".mph-edit-controls entry { min-height: 0; padding: 0 4px; font-size: 12px; }"
                                  ".mph-edit-controls button { min-height: 0; min-width: 0; padding: 0 4px;"
                                  " font-size: 12px; }"
                                  ".mph-edit-controls label { font-size: 12px; }"
                                  ".mph-edit-controls label.hint { font-size: 11px; opacity: 0.6; }"
                                  ".mph-edit-controls scrolledwindow, .mph-edit-controls viewport"
                                  " { background-color: transparent; border: none; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so the style outlives this release.
  g_object_unref(provider);
}

// The layout functions place widgets by these natural widths; the minimum is fetched only because
// the GTK call reports both.
double natural_width(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(widget, &minimum, &natural);
  return natural;
}

// The %g format drops trailing zeros, so 1 becomes "1×", 1.5 becomes "1.5×" and 0.25 becomes
// "0.25×".
std::string rate_title(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g×", rate);
  return text;
}

// Runs `work` with the widget on each emission of a signal whose handler takes only the widget.
void on_signal(GtkWidget* widget, const char* signal, std::function<void()> work) {
  // The callable is moved to the heap and owned by the connection: the destroy notifier deletes it
  // when the handler is disconnected or the widget is finalized. What `work` captures by reference
  // or pointer must stay valid that long.
  g_signal_connect_data(
      widget, signal, G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      new std::function<void()>(std::move(work)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

GtkWidget* digits_entry(const char* text, const std::string& label) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text);
  // An entry otherwise asks for a width of many characters; asking for one lets the row layout
  // decide the field's width.
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
  PangoAttrList* attributes = pango_attr_list_new();
  // Tabular digits share one width, so a number does not shift sideways while it is scrubbed or
  // retyped. The list takes ownership of the attribute, so only the list is released below.
  pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1"));
  gtk_entry_set_attributes(GTK_ENTRY(entry), attributes);
  pango_attr_list_unref(attributes);
  atk_object_set_name(gtk_widget_get_accessible(entry), label.c_str());
  return entry;
}

GtkWidget* caption(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  // An ellipsizing label can be placed narrower than its text, while its natural width still
  // reports the full text to the layout.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  return label;
}

// A tool button showing a symbolic icon of the theme, or its glyph where the theme has none.
GtkWidget* tool_button(const char* icon, const char* glyph, const char* tip) {
  GtkWidget* button = gtk_button_new();
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon))
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU));
  else
    gtk_button_set_label(GTK_BUTTON(button), glyph);
  gtk_widget_set_tooltip_text(button, tip);
  // An icon alone gives assistive technology nothing to read, so the tip serves as the accessible
  // name as well.
  atk_object_set_name(gtk_widget_get_accessible(button), tip);
  return button;
}

// The name becomes the widget's name; the glyph is the fallback label for a theme without the
// icon.
struct ToolSpec {
  const char *name, *icon, *glyph, *tip;
};
// The order is a contract: build_trim() pairs entry i with action i, and update_history() reaches
// undo and redo as entries 2 and 3. Moving an entry means changing both places.
constexpr std::array<ToolSpec, kTrimTools> kTools{{
    {"cut", "edit-cut-symbolic", "✂", "Cut at playhead (S or C)"},
    {"delete", "user-trash-symbolic", "−", "Delete selected segment (D)"},
    {"undo", "edit-undo-symbolic", "↶", "Undo edit"},
    {"redo", "edit-redo-symbolic", "↷", "Redo edit"},
    {"zoom-out", "zoom-out-symbolic", "−", "Zoom out timeline"},
    {"zoom-in", "zoom-in-symbolic", "+", "Zoom in timeline"},
    {"zoom-fit", "zoom-fit-best-symbolic", "↔", "Fit whole timeline"},
}};

// Each key serves three times: to look up the translated label, to index the editor's crop texts,
// and to form the widget name, such as "crop-width". The letters and labels below, and the widget
// arrays, share its index.
constexpr std::array<const char*, 4> kCropKeys{"width", "height", "x", "y"};
constexpr std::array<const char*, 4> kCropLetters{"W", "H", "X", "Y"};
constexpr std::array<const char*, 4> kCropLabels{"Width", "Height", "X", "Y"};

// A scrub letter: dragging it sideways changes its field's number (see `scrub_value`).
struct Scrub {
  // Not owned: the field is a separate widget of the same row, while this record belongs to the
  // letter's event box.
  GtkWidget* field = nullptr;
  std::function<void()> changed;
  // The pointer's root x and the field's number at the press. Each motion is computed from this
  // fixed pair, not from the previous motion, so rounding never adds up over a drag.
  double start = 0, initial = 0;
  bool dragging = false;
};

// Wraps the letter in an event box because a label has no window of its own to receive pointer
// events. `changed` runs after each motion has written the field.
GtkWidget* scrub_letter_new(const char* letter, const std::string& tip, GtkWidget* field,
                            std::function<void()> changed) {
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new(letter));
  gtk_widget_set_tooltip_text(box, tip.c_str());
  auto* scrub = new Scrub{field, std::move(changed)};
  // The record is tied to the box's lifetime and freed with it; the handlers below fetch it by the
  // same key.
  g_object_set_data_full(G_OBJECT(box), "mph-scrub", scrub, [](gpointer p) { delete static_cast<Scrub*>(p); });
  // Button-1 motion is requested rather than all motion, so plain hovering over the letter does
  // not send events here.
  gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  // The cursor belongs to the box's window, which does not exist before the widget is realized. A
  // cursor name unknown to the theme yields null, which leaves the parent's cursor in use.
  g_signal_connect(box, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(w), "ew-resize");
                     gdk_window_set_cursor(gtk_widget_get_window(w), cursor);
                     if (cursor) g_object_unref(cursor);
                   }),
                   nullptr);
  g_signal_connect(box, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer) -> gboolean {
                     if (e->button != 1 || !gtk_widget_is_sensitive(w)) return FALSE;
                     auto* s = static_cast<Scrub*>(g_object_get_data(G_OBJECT(w), "mph-scrub"));
                     // Ends the editing of any field of the window first.
                     if (GtkWidget* top = gtk_widget_get_toplevel(w); GTK_IS_WINDOW(top))
                       gtk_window_set_focus(GTK_WINDOW(top), nullptr);
                     // Root coordinates keep the distance right even if a new layout moves the
                     // letter during the drag.
                     s->start = e->x_root;
                     // Read only after the focus was cleared, because that commits the field being
                     // edited and may rewrite this very text. Parsing ignores the locale, and text
                     // without a leading number counts as 0.
                     s->initial = g_ascii_strtod(gtk_entry_get_text(GTK_ENTRY(s->field)), nullptr);
                     s->dragging = true;
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(box, "motion-notify-event", G_CALLBACK(+[](GtkWidget* w, GdkEventMotion* e, gpointer) -> gboolean {
                     auto* s = static_cast<Scrub*>(g_object_get_data(G_OBJECT(w), "mph-scrub"));
                     if (!s->dragging || !gtk_widget_is_sensitive(w)) return FALSE;
                     // The whole distance since the press is passed, not the last step: pressed at
                     // 500 and now at 512 gives 12. Shift and Alt are handed over as flags.
                     const double value =
                         timeline::scrub_value(s->initial, e->x_root - s->start, (e->state & GDK_SHIFT_MASK) != 0,
                                               (e->state & GDK_MOD1_MASK) != 0);
                     // The fraction is cut off, so 12.7 is written as "12". Setting the text emits
                     // "changed", which lets field_typed() store it in the editor before the
                     // callback below works on it.
                     gtk_entry_set_text(GTK_ENTRY(s->field), std::to_string(std::int64_t(value)).c_str());
                     if (s->changed) s->changed();
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(box, "button-release-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton*, gpointer) -> gboolean {
                     // The release of any button ends the drag; the field already holds the last
                     // number, so nothing is left to commit.
                     static_cast<Scrub*>(g_object_get_data(G_OBJECT(w), "mph-scrub"))->dragging = false;
                     return FALSE;
                   }),
                   nullptr);
  return box;
}

// The class brings the block under the rules of install_style(), while the widget name tells the
// two blocks apart.
GtkWidget* block_new(const char* name) {
  GtkWidget* box = frame_box_new(false);
  gtk_widget_set_name(box, name);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), kEditClass);
  return box;
}

}  // namespace

// The position in this list is the item number in the speed menu, for filling it, reading a choice
// and selecting the current rate alike. Item 4, for instance, is 1.25.
const std::vector<double>& EditControls::speed_rates() {
  static const std::vector<double> rates{0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4};
  return rates;
}

// Only the style and the teardown handler are set up here; the blocks wait for configure(), which
// knows the mode.
EditControls::EditControls(Editor& editor, GtkWidget* footer, GtkWidget* before_pane, Hooks hooks)
    : editor_(editor), footer_(footer), before_pane_(before_pane), hooks_(std::move(hooks)) {
  install_style();
  // Once the window's widgets are gone the timeline's model must not call into them any more.
  g_signal_connect(footer_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* controls = static_cast<EditControls*>(self);
                     // Null marks the widgets as gone for the other methods and for the
                     // destructor.
                     controls->footer_ = nullptr;
                     if (controls->w_.trim_block) {
                       TrimModel& trim = controls->editor_.trim();
                       // The action that build_trim() saved is put back rather than cleared, since
                       // it was there before these controls hooked in.
                       trim.action = controls->model_action_;
                       trim.selection_changed = trim.history_changed = trim.toggle_playback = nullptr;
                       trim.seek = nullptr;
                     }
                   }),
                   this);
}

// Either side may go first. If the footer was destroyed earlier, its handler has already released
// the model and nothing remains to do. Otherwise that handler is disconnected, so that the footer
// cannot call into a dead object, and the model is released here.
EditControls::~EditControls() {
  if (!footer_) return;
  g_signal_handlers_disconnect_by_data(footer_, this);
  if (w_.trim_block) {
    TrimModel& trim = editor_.trim();
    trim.action = model_action_;
    trim.selection_changed = trim.history_changed = trim.toggle_playback = nullptr;
    trim.seek = nullptr;
  }
}

// A field mirrors its text into the editor as it is typed and commits it on Return and at the end of editing:
// when the focus leaves it for another widget of the window (not when the window itself loses the keyboard).
void EditControls::connect_field(GtkWidget* field) {
  // This signal also fires for text set by the program; field_typed() ignores it while syncing_ is
  // up.
  on_signal(field, "changed", [this, field] { field_typed(field); });
  on_signal(field, "activate", [this, field] { field_committed(field); });
  g_signal_connect(field, "focus-out-event", G_CALLBACK(+[](GtkWidget* f, GdkEventFocus*, gpointer self) -> gboolean {
                     GtkWidget* top = gtk_widget_get_toplevel(f);
                     // A window that loses the keyboard still remembers its focus widget, so
                     // finding this field there means that the user has not left it.
                     if (GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == f) return FALSE;
                     static_cast<EditControls*>(self)->field_committed(f);
                     // FALSE lets the entry's own focus handling run as well; stopping the event
                     // would leave the entry looking focused.
                     return FALSE;
                   }),
                   this);
}

// ---- the crop row and overlay

void EditControls::build_crop() {
  w_.crop_block = block_new("crop-controls");
  frame_box_set_layout(w_.crop_block, [this](double w, double h) { layout_crop(w, h); });

  w_.ratio = gtk_combo_box_text_new();
  gtk_widget_set_name(w_.ratio, "ratio");
  // The item numbers are what ratio_item() and ratio_changed() exchange, so the order matters:
  // "Free" is 0 and 16:9 is 3.
  for (const std::string& title : {editor_.text("free", "Free"), std::string("1:1"), std::string("4:3"),
                                   std::string("16:9"), std::string("3:2"), std::string("2:3"), std::string("9:16")})
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w_.ratio), title.c_str());
  // Chosen before the handler is connected, so the initial item is not reported to the editor as a
  // user's choice.
  gtk_combo_box_set_active(GTK_COMBO_BOX(w_.ratio), editor_.ratio_item());
  on_signal(w_.ratio, "changed", [this] {
    if (syncing_) return;
    editor_.ratio_changed(gtk_combo_box_get_active(GTK_COMBO_BOX(w_.ratio)));
    refresh();
  });
  w_.reset = gtk_button_new_with_label(editor_.text("reset", "Reset").c_str());
  gtk_widget_set_name(w_.reset, "crop-reset");
  on_signal(w_.reset, "clicked", [this] {
    editor_.reset_crop();
    refresh();
  });
  frame_box_add(w_.crop_block, w_.ratio);
  frame_box_add(w_.crop_block, w_.reset);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string label = editor_.text(kCropKeys[i], kCropLabels[i]);
    GtkWidget* field = digits_entry("0", label);
    gtk_widget_set_name(field, (std::string("crop-") + kCropKeys[i]).c_str());
    gtk_widget_set_tooltip_text(field, label.c_str());
    w_.crop_fields[i] = field;
    // By the time this callback runs, the scrubbed number has reached the editor through the
    // field's "changed" signal, so the editor only has to apply its texts.
    w_.letters[i] = scrub_letter_new(kCropLetters[i], label, field, [this] {
      editor_.crop_text_changed();
      refresh();
    });
    frame_box_add(w_.crop_block, w_.letters[i]);
    frame_box_add(w_.crop_block, field);
  }
  // Connected after all four fields are stored, since field_typed() recognizes a field by
  // comparing it with that array.
  for (GtkWidget* field : w_.crop_fields) connect_field(field);
  frame_box_add(footer_, w_.crop_block);
  // New GTK widgets start hidden, and the footer may already be on screen when this block is
  // added.
  gtk_widget_show_all(w_.crop_block);
}

void EditControls::build_crop_overlay() {
  // The overlay is where this change comes from, so only the editor and the number fields are
  // brought up to date, not the overlay itself.
  w_.crop_overlay = timeline::crop_overlay_new(editor_.crop(), [this] {
    editor_.crop_changed();
    sync_crop_fields();
  });
  gtk_widget_set_name(w_.crop_overlay, "crop-overlay");
  // Keeps a show_all on the pane from revealing the overlay; configure() alone decides whether it
  // is visible.
  gtk_widget_set_no_show_all(w_.crop_overlay, TRUE);
  frame_box_add(before_pane_, w_.crop_overlay);
}

// Runs whenever the block is given a size: it measures the widgets, lets layout_crop_row() compute
// the frames from the numbers alone, and places each widget. The height plays no part.
void EditControls::layout_crop(double width, double) {
  CropRowInput in;
  in.width = width;
  in.vertical = layout_.crop_vertical;
  in.ratio_width = natural_width(w_.ratio);
  in.reset_width = natural_width(w_.reset);
  for (std::size_t i = 0; i < 4; ++i) in.letter_widths[i] = natural_width(w_.letters[i]);
  const auto l = layout_crop_row(in);
  frame_box_place(w_.crop_block, w_.ratio, l.ratio);
  frame_box_place(w_.crop_block, w_.reset, l.reset);
  for (std::size_t i = 0; i < 4; ++i) {
    frame_box_place(w_.crop_block, w_.letters[i], l.letters[i]);
    frame_box_place(w_.crop_block, w_.crop_fields[i], l.fields[i]);
  }
}

// ---- the trim block

bool EditControls::takes_playback_key(const GdkEventKey* e, GtkWidget* focus, bool source_player) const {
  // While an editable or text view has the focus, these keys are text and must reach it.
  const bool typing = focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus));
  // Shift and the lock keys are left out on purpose of this mask: they do not stop a key from
  // counting, whereas Ctrl+C, for one, is passed on.
  const auto modifiers = e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK);
  if (editor_.suspended() || typing || modifiers) return false;
  // Lowercasing makes S match s, whether it came from Shift or Caps Lock.
  const guint key = gdk_keyval_to_lower(e->keyval);
  // Space needs a source player but works in every mode; the letters need the trim mode but no
  // player.
  return (key == GDK_KEY_space && source_player) ||
         (editor_.mode() == "trim" && (key == GDK_KEY_s || key == GDK_KEY_c || key == GDK_KEY_d));
}

// True means the key is used up and should go no further. A held Space is used up too, but only
// its first press toggles playback.
bool EditControls::playback_key(const GdkEventKey* e, GtkWidget* focus, bool repeat, bool source_player) {
  if (!takes_playback_key(e, focus, source_player)) return false;
  const guint key = gdk_keyval_to_lower(e->keyval);
  if (key == GDK_KEY_space) {
    if (!repeat && hooks_.toggle_playback) hooks_.toggle_playback();
    return true;
  }
  // S, C and D of the trim mode.
  KeyPress press;
  press.key = TimelineKey::Character;
  // Key values of Latin letters equal their character codes, so the narrowing is exact: the key
  // value of s is 0x73, which is 's'.
  press.characters = std::string(1, char(key));
  press.shift = (e->state & GDK_SHIFT_MASK) != 0;
  press.repeat = repeat;
  editor_.trim().key(press);
  return true;
}

void EditControls::build_trim() {
  TrimModel& trim = editor_.trim();
  w_.trim_block = block_new("trim-controls");
  frame_box_set_layout(w_.trim_block, [this](double w, double h) { layout_trim(w, h); });

  w_.play = tool_button("media-playback-start-symbolic", "▶", editor_.text("play", "Play").c_str());
  gtk_widget_set_name(w_.play, "trim-play");
  on_signal(w_.play, "clicked", [this] {
    if (hooks_.toggle_playback) hooks_.toggle_playback();
  });
  w_.timeline = timeline::trim_timeline_new(trim);
  gtk_widget_set_name(w_.timeline, "timeline");
  // Beside the whole trim block, so that the start and end fields under the timeline stay in sight.
  set_tooltip_clear_of(w_.timeline,
                       "Cut at the playhead, then click a segment to select it and delete it. Click a restore marker "
                       "to bring it back. Ctrl+Z undoes; Shift+Ctrl+Z redoes.",
                       w_.trim_block);
  atk_object_set_name(gtk_widget_get_accessible(w_.timeline), editor_.text("seek", "Preview position").c_str());
  // The button sits in a view as high as the timeline, so the keyboard reaches it before the timeline.
  w_.play_holder = frame_box_new(false);
  frame_box_add(w_.play_holder, w_.play);
  frame_box_add(w_.trim_block, w_.play_holder);
  frame_box_add(w_.trim_block, w_.timeline);

  // The row of fields and tools scrolls sideways when the footer is narrower than it.
  w_.times = frame_box_new(false);
  gtk_widget_set_name(w_.times, "trim-times");
  // Narrow, the captions stand above their fields, which then sit lower than the tools; Tab still goes from
  // the start field to the end field, the speed menu and the tools.
  frame_box_set_focus_in_order(w_.times);
  // Its children are placed by the block's layout, which knows the row's content.
  w_.row = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_name(w_.row, "trim-row");
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(w_.row), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(w_.row), TRUE);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(w_.row), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(w_.row), w_.times);
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(w_.row)); GTK_IS_VIEWPORT(viewport))
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  frame_box_add(w_.trim_block, w_.row);

  w_.start_caption = caption(editor_.text("start", "Start"));
  w_.end_caption = caption(editor_.text("end", "End"));
  w_.start_field = digits_entry("0", editor_.text("start", "Start"));
  w_.end_field = digits_entry("0", editor_.text("end", "End"));
  gtk_widget_set_name(w_.start_field, "start-field");
  gtk_widget_set_name(w_.end_field, "end-field");
  w_.speed = gtk_combo_box_text_new();
  gtk_widget_set_name(w_.speed, "speed");
  for (double rate : speed_rates())
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w_.speed), rate_title(rate).c_str());
  gtk_widget_set_tooltip_text(w_.speed, "Selected segment speed (preserves audio pitch)");
  atk_object_set_name(gtk_widget_get_accessible(w_.speed), "Segment speed");
  // An item of -1 means that nothing is selected; it must be turned away before it serves as an
  // index.
  on_signal(w_.speed, "changed", [this] {
    const int item = gtk_combo_box_get_active(GTK_COMBO_BOX(w_.speed));
    if (syncing_ || item < 0) return;
    editor_.segment_speed_changed(speed_rates()[std::size_t(item)]);
    refresh();
  });
  for (GtkWidget* child : {w_.start_caption, w_.start_field, w_.end_caption, w_.end_field, w_.speed})
    frame_box_add(w_.times, child);
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    w_.tools[i] = tool_button(kTools[i].icon, kTools[i].glyph, kTools[i].tip);
    gtk_widget_set_name(w_.tools[i], kTools[i].name);
    frame_box_add(w_.times, w_.tools[i]);
  }
  // Parallel to kTools, so action i belongs to button i. The model is captured by reference and
  // belongs to the editor.
  const std::array<std::function<void()>, kTrimTools> actions{
      [&trim] { trim.snip(); },       [&trim] { trim.delete_section(); }, [&trim] { trim.undo(); },
      [&trim] { trim.redo(); },       [&trim] { trim.zoom_out(); },       [&trim] { trim.zoom_in(); },
      [&trim] { trim.zoom_to_fit(); }};
  for (std::size_t i = 0; i < kTools.size(); ++i)
    on_signal(w_.tools[i], "clicked", [this, act = actions[i]] {
      // The model acts first, so that refresh() reads the state the action left behind.
      act();
      refresh();
    });

  // These widgets exist only for a GIF setup. Elsewhere they stay null, and a null gif_rate is
  // what layout_trim() takes as the sign that there is no GIF row.
  if (editor_.gif_setup()) {
    const std::string rate_label = editor_.text("frameRate", "Frame rate");
    const std::string width_label = editor_.text("outputWidth", "Output width");
    w_.rate_caption = caption(rate_label);
    w_.gif_rate = digits_entry(editor_.gif_rate_field().c_str(), rate_label);
    gtk_widget_set_name(w_.gif_rate, "gif-rate");
    w_.fps = caption("fps");
    w_.width_caption = caption(width_label);
    w_.gif_width = gtk_combo_box_text_new();
    gtk_widget_set_name(w_.gif_width, "gif-width");
    atk_object_set_name(gtk_widget_get_accessible(w_.gif_width), width_label.c_str());
    // An entry without a text label still gets an empty item; skipping it would shift every later
    // item against the index passed to set_gif_width_item().
    for (const auto& entry : editor_.gif_widths()) {
      const auto label = entry.is_object() ? entry.value("label", json()) : json();
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w_.gif_width),
                                     label.is_string() ? label.get<std::string>().c_str() : "");
    }
    w_.hint = caption(editor_.text("gifHint", "Choose a short clip for your GIF."));
    gtk_style_context_add_class(gtk_widget_get_style_context(w_.hint), "hint");
    for (GtkWidget* child : {w_.rate_caption, w_.gif_rate, w_.fps, w_.width_caption, w_.gif_width, w_.hint})
      frame_box_add(w_.trim_block, child);
    on_signal(w_.gif_width, "changed", [this] {
      const int item = gtk_combo_box_get_active(GTK_COMBO_BOX(w_.gif_width));
      if (syncing_ || item < 0) return;
      editor_.set_gif_width_item(std::size_t(item));
      editor_.gif_settings_changed();
    });
  }

  for (GtkWidget* field : {w_.start_field, w_.end_field, w_.gif_rate})
    if (field) connect_field(field);

  // The timeline's edits, selection and history reach the fields, the speed menu and the undo buttons.
  model_action_ = trim.action;
  trim.action = [this] {
    if (model_action_) model_action_();
    TrimModel& t = editor_.trim();
    // The playhead is read again after the earlier action has run, because an edit can change
    // which position the editor reports.
    t.set_position(editor_.playback_position());
    sync_trim_fields();
    update_history();
    // Cuts and deletions leave the keyboard with the timeline, whose Ctrl+Z then undoes them.
    if (w_.timeline && !gtk_widget_has_focus(w_.timeline) && gtk_widget_get_mapped(w_.timeline)) {
      GtkWidget* top = gtk_widget_get_toplevel(w_.timeline);
      GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
      // A focused entry keeps the keyboard, so a field being edited is not interrupted by the
      // change it caused.
      if (!focus || !GTK_IS_ENTRY(focus)) gtk_widget_grab_focus(w_.timeline);
    }
    timeline::trim_timeline_refresh(w_.timeline);
  };
  trim.selection_changed = [this] { update_speed_menu(); };
  trim.history_changed = [this] { update_history(); };
  // The hook is looked up at each call, so an empty one simply makes the request do nothing.
  trim.toggle_playback = [this] {
    if (hooks_.toggle_playback) hooks_.toggle_playback();
  };
  trim.seek = [this](double t) {
    if (hooks_.seek) hooks_.seek(t);
  };
  frame_box_add(footer_, w_.trim_block);
  gtk_widget_show_all(w_.trim_block);
  // Sets the undo and redo buttons and the speed menu from the model at once, instead of leaving
  // them enabled until the first edit.
  update_history();
}

// Measures the captions and menus, lets layout_trim_block() compute the frames, then places
// widgets in three containers: the block itself, the play holder and the scrolled row.
void EditControls::layout_trim(double width, double) {
  TrimBlockInput in;
  in.width = width;
  in.groups_vertical = layout_.trim_groups_vertical;
  // Without a positive height from place(), the row is 32 high.
  in.row_height = layout_.trim_row_height > 0 ? layout_.trim_row_height : 32;
  in.gif = w_.gif_rate != nullptr;
  in.start_caption_width = natural_width(w_.start_caption);
  in.end_caption_width = natural_width(w_.end_caption);
  in.speed_width = natural_width(w_.speed);
  if (in.gif) {
    in.rate_caption_width = natural_width(w_.rate_caption);
    in.fps_width = natural_width(w_.fps);
    in.width_caption_width = natural_width(w_.width_caption);
    in.width_menu_width = natural_width(w_.gif_width);
  }
  const auto l = layout_trim_block(in);
  // The holder takes the button's column over the timeline's full height, and the button is placed
  // within it. With the button at {4, 10, 28, 28} and a timeline 48 high, the holder is {4, 0, 28,
  // 48} and the button {0, 10, 28, 28} inside.
  frame_box_place(w_.trim_block, w_.play_holder, {l.play.x, 0, l.play.w, l.timeline.h});
  frame_box_place(w_.play_holder, w_.play, {0, l.play.y, l.play.w, l.play.h});
  frame_box_place(w_.trim_block, w_.timeline, l.timeline);
  frame_box_place(w_.trim_block, w_.row, l.row);
  // From here to the tools, frames are relative to the row's scrolled content, not to the block.
  frame_box_place(w_.times, w_.start_caption, l.start_caption);
  frame_box_place(w_.times, w_.start_field, l.start_field);
  frame_box_place(w_.times, w_.end_caption, l.end_caption);
  frame_box_place(w_.times, w_.end_field, l.end_field);
  frame_box_place(w_.times, w_.speed, l.speed);
  for (std::size_t i = 0; i < w_.tools.size(); ++i) frame_box_place(w_.times, w_.tools[i], l.tools[i]);
  if (in.gif) {
    frame_box_place(w_.trim_block, w_.rate_caption, l.rate_caption);
    frame_box_place(w_.trim_block, w_.gif_rate, l.rate_field);
    frame_box_place(w_.trim_block, w_.fps, l.fps);
    frame_box_place(w_.trim_block, w_.width_caption, l.width_caption);
    frame_box_place(w_.trim_block, w_.gif_width, l.width_menu);
    frame_box_place(w_.trim_block, w_.hint, l.hint);
  }
  // The row's content asks for its width, so a narrower row scrolls; sizes change outside this allocation.
  int current_w = 0, current_h = 0;
  gtk_widget_get_size_request(w_.times, &current_w, &current_h);
  // The width is rounded up so that the last tool is not cut off: 410.2 asks for 411.
  const int want_w = int(std::ceil(l.content_width)), want_h = int(l.row.h);
  // A new request leads to another layout pass, which comes back here; without this comparison the
  // passes would never settle.
  if (want_w != current_w || want_h != current_h) {
    gtk_widget_set_size_request(w_.times, want_w, want_h);
    // The resize waits for the main loop, since one queued during an allocation can be lost. The
    // idle source holds a reference to the widget, so it stays valid even if the block is
    // destroyed before the callback runs.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer times) -> gboolean {
          gtk_widget_queue_resize(GTK_WIDGET(times));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(w_.times), g_object_unref);
  }
}

// ---- loading and showing

void EditControls::configure(bool source_player) {
  if (!footer_) return;
  source_player_ = source_player;
  const std::string& mode = editor_.mode();
  // Each part is built once and kept, so returning to a mode finds its widgets again.
  if (mode == "crop" && !w_.crop_block) build_crop();
  if (mode == "crop" && !w_.crop_overlay) build_crop_overlay();
  if (mode == "trim" && !w_.trim_block) build_trim();

  const json& meta = editor_.shown_metadata();
  const auto& files = editor_.files();
  // An index past the end, as with an empty list, gives an empty path instead of reading outside
  // the list.
  const std::string file = editor_.index() < files.size() ? files[editor_.index()] : std::string();
  const bool crop = mode == "crop";
  if (w_.crop_overlay) {
    // The still picture under the rectangle when no player shows the file: its poster, else the file.
    std::optional<std::string> image;
    if (crop && !source_player) {
      const auto poster = meta.is_object() ? meta.value("poster", json()) : json();
      image = poster.is_string() ? poster.get<std::string>() : file;
    }
    // The picture is rebuilt only when its path changes. Going to a player, or out of the crop
    // mode, makes the path empty and so removes the old picture.
    if (image != crop_image_source_) {
      // Removal can destroy the widget, so the pointer is cleared straight away.
      if (w_.crop_image) gtk_container_remove(GTK_CONTAINER(before_pane_), w_.crop_image);
      w_.crop_image = nullptr;
      crop_image_source_ = image;
      if (image) {
        w_.crop_image = output_frame_new(image, "", "");
        gtk_widget_set_name(w_.crop_image, "crop-image");
        gtk_widget_set_no_show_all(w_.crop_image, TRUE);
        frame_box_add(before_pane_, w_.crop_image);
      }
    }
    if (w_.crop_image) {
      // The picture is raised first and the overlay after it, which leaves the crop rectangle on
      // top.
      frame_box_raise(before_pane_, w_.crop_image);
      gtk_widget_set_visible(w_.crop_image, crop && output_frame_has_image(w_.crop_image));
    }
    frame_box_raise(before_pane_, w_.crop_overlay);
    gtk_widget_set_visible(w_.crop_overlay, crop);
    // Without a size in the record the picture's own size is the media's.
    CropSelection& selection = editor_.crop();
    // Either dimension missing is enough to ask the picture. The file's header is read for its
    // size, and the crop texts are updated before the refresh() below shows them.
    if (crop && !(selection.media_width > 0 && selection.media_height > 0) && image) {
      int width = 0, height = 0;
      if (gdk_pixbuf_get_file_info(image->c_str(), &width, &height) && width > 0 && height > 0) {
        selection.media_width = width;
        selection.media_height = height;
        editor_.update_crop_dimensions();
      }
    }
  }
  if (mode == "trim" && w_.timeline) {
    // The filmstrip loads once per shown file, from the playback copy when the page made one.
    const bool video = meta.is_object() && meta.value("video", json()) == json(true);
    // The index is recorded only once the duration is known, so a call that comes too early leaves
    // the filmstrip to a later one.
    if (strip_index_ != editor_.index() && editor_.trim().duration > 0) {
      strip_index_ = editor_.index();
      const auto playback = meta.is_object() ? meta.value("playbackPath", json()) : json();
      timeline::trim_timeline_load_video(
          w_.timeline, video ? std::optional(playback.is_string() ? playback.get<std::string>() : file) : std::nullopt);
    }
    editor_.trim().set_position(editor_.playback_position());
    update_history();
  }
  // The texts and menus are filled before the footer is asked for a new layout, because the rows
  // measure natural widths.
  refresh();
  gtk_widget_queue_resize(footer_);
}

void EditControls::place(double width, double height, const EditControlsLayout& layout) {
  if (!footer_) return;
  // Stored before the blocks are placed, since their layout callbacks read it.
  layout_ = layout;
  const std::string& mode = editor_.mode();
  const Rect block = edit_block_frame(width, height);
  // The block of the other mode is given an empty frame rather than being destroyed, so its
  // contents survive a change of mode.
  if (w_.crop_block) frame_box_place(footer_, w_.crop_block, mode == "crop" ? block : Rect{});
  if (w_.trim_block) frame_box_place(footer_, w_.trim_block, mode == "trim" ? block : Rect{});
}

// Does nothing until the trim block exists, so the player's state must be passed again once
// configure() has built it.
void EditControls::set_playback(bool enabled, bool playing, const std::string& label) {
  if (!footer_ || !w_.play) return;
  gtk_widget_set_sensitive(w_.play, enabled);
  const char* icon = playing ? "media-playback-pause-symbolic" : "media-playback-start-symbolic";
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon))
    gtk_button_set_image(GTK_BUTTON(w_.play), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU));
  else
    gtk_button_set_label(GTK_BUTTON(w_.play), playing ? "❚❚" : "▶");
  // The shortcut appears only in the tooltip; the accessible name stays the plain label.
  const std::string tip = label + " (Space)";
  gtk_widget_set_tooltip_text(w_.play, tip.c_str());
  atk_object_set_name(gtk_widget_get_accessible(w_.play), label.c_str());
}

// Moves only the playhead and redraws the timeline. The fields are left alone, so text being typed
// is not replaced while the position advances.
void EditControls::set_playhead(double seconds) {
  if (!footer_ || !w_.timeline) return;
  editor_.trim().set_position(seconds);
  timeline::trim_timeline_refresh(w_.timeline);
}

// Reads everything from the editor and reports nothing back. The helpers skip blocks that are not
// built, so this may be called in any mode.
void EditControls::refresh() {
  if (!footer_) return;
  sync_crop_fields();
  sync_trim_fields();
  if (w_.crop_overlay) timeline::crop_overlay_refresh(w_.crop_overlay);
  if (w_.timeline) {
    update_speed_menu();
    timeline::trim_timeline_refresh(w_.timeline);
  }
}

void EditControls::sync_crop_fields() {
  if (!w_.crop_block) return;
  // GTK runs the "changed" handlers inside the setter calls, so raising the flag around them is
  // enough to mute field_typed() and the menu handlers.
  syncing_ = true;
  const auto& texts = editor_.crop_fields();
  for (std::size_t i = 0; i < 4; ++i) {
    const auto it = texts.find(kCropKeys[i]);
    const std::string text = it == texts.end() ? "0" : it->second;
    // Only a differing text is written, so a field that is already right keeps its cursor and
    // selection. A key the editor lacks shows as "0".
    if (text != gtk_entry_get_text(GTK_ENTRY(w_.crop_fields[i])))
      gtk_entry_set_text(GTK_ENTRY(w_.crop_fields[i]), text.c_str());
  }
  if (gtk_combo_box_get_active(GTK_COMBO_BOX(w_.ratio)) != editor_.ratio_item())
    gtk_combo_box_set_active(GTK_COMBO_BOX(w_.ratio), editor_.ratio_item());
  syncing_ = false;
}

void EditControls::sync_trim_fields() {
  if (!w_.trim_block) return;
  syncing_ = true;
  // The rate field is null without a GIF setup and is then passed over.
  for (auto [field, text] : {std::pair{w_.start_field, &editor_.start_field()},
                             {w_.end_field, &editor_.end_field()},
                             {w_.gif_rate, &editor_.gif_rate_field()}})
    if (field && *text != gtk_entry_get_text(GTK_ENTRY(field))) gtk_entry_set_text(GTK_ENTRY(field), text->c_str());
  if (w_.gif_width) {
    // When the editor names no item, the menu keeps what it shows.
    const auto item = editor_.gif_width_item();
    if (item && int(*item) != gtk_combo_box_get_active(GTK_COMBO_BOX(w_.gif_width)))
      gtk_combo_box_set_active(GTK_COMBO_BOX(w_.gif_width), int(*item));
  }
  syncing_ = false;
}

void EditControls::update_speed_menu() {
  if (!w_.speed) return;
  const TrimModel& trim = editor_.trim();
  const auto& selected = trim.selected_segment();
  gtk_widget_set_sensitive(w_.speed, selected.has_value());
  // The rate is sampled in the middle of the segment, away from the borders where a neighbour with
  // another speed may begin: a segment from 2 to 6 is read at 4. With nothing selected the menu is
  // disabled and shows 1×.
  const double rate = selected ? trim.speed_at((selected->start + selected->end) * 0.5) : 1;
  const auto& rates = speed_rates();
  // Rates are matched within 0.001 rather than exactly. One that is not in the list matches
  // nothing and leaves the previous item showing.
  for (std::size_t i = 0; i < rates.size(); ++i)
    if (std::abs(rates[i] - rate) < 0.001) {
      if (gtk_combo_box_get_active(GTK_COMBO_BOX(w_.speed)) != int(i)) {
        // Without the flag, showing a segment's speed would set it again as if the user had chosen
        // it. The flag does not nest: clearing it here would also end an outer guarded section, so
        // call this outside one.
        syncing_ = true;
        gtk_combo_box_set_active(GTK_COMBO_BOX(w_.speed), int(i));
        syncing_ = false;
      }
      break;
    }
}

void EditControls::update_history() {
  if (!w_.trim_block) return;
  // Entries 2 and 3 of kTools are undo and redo.
  gtk_widget_set_sensitive(w_.tools[2], editor_.trim().can_undo());
  gtk_widget_set_sensitive(w_.tools[3], editor_.trim().can_redo());
  // Undoing or redoing can change a segment's speed or the selection, so the menu follows the
  // history.
  update_speed_menu();
}

void EditControls::field_typed(GtkWidget* field) {
  // Text written by the sync methods came from the editor and must not be sent back to it.
  if (syncing_) return;
  const std::string text = gtk_entry_get_text(GTK_ENTRY(field));
  // The field is recognized by its pointer. Widgets of a block that is not built are null and so
  // match no field.
  if (field == w_.start_field) editor_.start_field() = text;
  if (field == w_.end_field) editor_.end_field() = text;
  if (field == w_.gif_rate) editor_.gif_rate_typed(text);
  for (std::size_t i = 0; i < 4; ++i)
    if (field == w_.crop_fields[i]) editor_.crop_fields()[kCropKeys[i]] = text;
}

void EditControls::field_committed(GtkWidget* field) {
  // A field can still lose the focus while the window is being torn down, after the footer has
  // gone.
  if (!footer_) return;
  // Stores the text once more, so that the commit works on exactly what the field shows.
  field_typed(field);
  if (field == w_.start_field || field == w_.end_field) {
    // The times are applied first, as they can change the position that is then given to the
    // playhead.
    editor_.trim_text_changed();
    editor_.trim().set_position(editor_.playback_position());
  } else if (field == w_.gif_rate) {
    editor_.gif_settings_changed();
  } else {
    // Only the crop fields are left here: connect_field() is used for them, the start and end
    // fields and the GIF rate.
    editor_.crop_text_changed();
  }
  // Replaces what was typed with the text the editor holds after the commit, so a value it
  // adjusted shows at once.
  refresh();
}

}  // namespace mph::editor::gtk
