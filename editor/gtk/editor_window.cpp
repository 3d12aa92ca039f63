/*
 * Shows the editor in a GTK window of its own and passes what the user does there on to the
 * `Editor`. The header is the window's title bar; the body holds the preview with its comparison
 * and play plate, and below it the footer with the strength row and the edit controls.
 * `layout_body` gathers the state of the editor and the media into `controls_`, which the layouts
 * of the preview, footer and strength row then read, so a change of state is shown by queuing a
 * resize of the body. `build` must make the comparison and footer before the edit controls, which
 * are given widgets of both. At the end, a factory and a set of media checks are installed as
 * ports, through which these windows get created.
 */
#include "editor/gtk/editor_window.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "editor/gtk/embedded_view.h"
#include "editor/gtk/frame_box.h"
#include "editor/gtk/opening_window.h"
#include "editor/gtk/widgets.h"
#include "editor/look/theme.h"

namespace mph::editor::gtk {

namespace {

constexpr double kHeaderHeight = kEditorHeaderHeight;

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

double natural_width(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(widget, &minimum, &natural);
  return natural;
}
double natural_height(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(widget, &minimum, &natural);
  return natural;
}

// Measures text the label is not showing, in the label's own font, by way of a temporary layout;
// the label itself stays as it is.
double label_text_width(GtkWidget* label, const std::string& text) {
  PangoLayout* layout = gtk_widget_create_pango_layout(label, text.c_str());
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return w;
}

// A theme without the icon gets the fallback character as a text label. Since neither says much by
// itself, the label text serves as both the tooltip and the name for screen readers.
GtkWidget* icon_button(const char* icon, const char* fallback, const std::string& label) {
  GtkWidget* button = gtk_button_new();
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (gtk_icon_theme_has_icon(theme, icon))
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU));
  else
    gtk_button_set_label(GTK_BUTTON(button), fallback);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, label.c_str());
  atk_object_set_name(gtk_widget_get_accessible(button), label.c_str());
  gtk_widget_set_can_focus(button, TRUE);
  // Themes give buttons padding and a minimum size; without this the button would ask for more
  // than the 22 by 22 points that `layout_header` gives it.
  style_widget(button, "button { min-width: 0; min-height: 0; padding: 0; }");
  return button;
}

GtkWidget* small_label(const std::string& text, double pixels) {
  GtkWidget* label = gtk_label_new(text.c_str());
  const std::string css = "label { font-size: " + std::to_string(int(pixels)) + "px; }";
  style_widget(label, css.c_str());
  return label;
}

// The caller's function on a button's click.
void on_clicked(GtkWidget* button, std::function<void()> work) {
  // The function moves to the heap and belongs to the signal connection: GLib calls the last
  // lambda to delete it when the handler goes away, at the latest with the button. What the
  // function captures must live as long as the button can be clicked.
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      new std::function<void()>(std::move(work)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

}  // namespace

EditorWindow::EditorWindow(Editor& editor) : editor_(editor) { build(); }

// A window still open is destroyed first, while the members its "destroy" handler writes to still
// exist. The comparison goes next, and the references to the motion controller and the window are
// dropped last.
EditorWindow::~EditorWindow() {
  if (window_ && !destroyed_) {
    closing_ = true;
    gtk_widget_destroy(window_);
  }
  comparison_.reset();
  if (motion_) g_object_unref(motion_);
  if (window_) g_object_unref(window_);
}

void EditorWindow::build() {
  // The window a right-click edit showed while this editor was on its way, or a new one.
  window_ = take_opening_window();
  if (!window_) window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // This reference is dropped only in the destructor. When the user closes the window GTK destroys
  // the widget, but `window_` remains a valid pointer until then.
  g_object_ref(window_);
  gtk_widget_set_name(window_, "editor-window");
  // Destruction can come from GTK as well as from `close()`; the flag keeps the destructor from
  // destroying the window a second time.
  g_signal_connect(window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<EditorWindow*>(self)->destroyed_ = true; }),
                   this);
  // The user closing the window tells the editor once. `closing_` is set before the call, so a
  // further delete-event during it is not reported again. FALSE lets GTK go on and destroy the
  // window.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<EditorWindow*>(data);
                     if (!self->closing_) {
                       self->closing_ = true;
                       self->editor_.window_will_close();
                     }
                     return FALSE;
                   }),
                   this);
  // The window sees every key before its focus widget does.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                     return static_cast<EditorWindow*>(self)->key_pressed(e);
                   }),
                   this);
  // Only keeps `held_keys_` up to date; FALSE passes the release on to the focus widget.
  g_signal_connect(window_, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                     static_cast<EditorWindow*>(self)->key_released(e);
                     return FALSE;
                   }),
                   this);
  motion_ = gtk_event_controller_motion_new(window_);
  // In the capture phase the window hears of motion before the widgets under the pointer, so a
  // child that handles the event itself cannot hide it from the hover test.
  gtk_event_controller_set_propagation_phase(motion_, GTK_PHASE_CAPTURE);
  g_signal_connect(
      motion_, "motion", G_CALLBACK(+[](GtkEventControllerMotion*, double x, double y, gpointer data) {
        auto* self = static_cast<EditorWindow*>(data);
        int point[2] = {0};
        // The controller reports window coordinates, while the hover area is in those of the
        // preview. If GTK cannot translate between the two, the hover state is left as it was.
        if (gtk_widget_translate_coordinates(self->window_, self->w_.preview, int(x), int(y), &point[0], &point[1]))
          self->pointer_moved(Point{double(point[0]), double(point[1])});
      }),
      this);
  // No point means no hover, so the plate does not stay highlighted once the pointer has left the
  // window.
  g_signal_connect(motion_, "leave", G_CALLBACK(+[](GtkEventControllerMotion*, gpointer data) {
                     static_cast<EditorWindow*>(data)->pointer_moved(std::nullopt);
                   }),
                   this);

  w_.window = window_;
  build_header();
  w_.body = frame_box_new(true);
  gtk_widget_set_name(w_.body, "editor-body");
  frame_box_use_theme_background(w_.body);
  frame_box_set_layout(w_.body, [this](double w, double h) { layout_body(w, h); });
  gtk_container_add(GTK_CONTAINER(window_), w_.body);
  // The comparison and the footer both add themselves to the body, so it has to exist by now.
  // `show_source` must come last in this function, since it uses the comparison, the footer's
  // widgets and the edit controls.
  build_comparison();
  build_footer();
  edit_controls_ = std::make_unique<EditControls>(
      editor_, w_.footer, w_.before_pane,
      EditControls::Hooks{.toggle_playback = [this] { toggle_playback(); },
                          .seek = [this](double seconds) { comparison_->media().scrub(seconds); }});

  const auto& files = editor_.files();
  // An index past the end of the list gives an empty name; the window is still sized, and
  // `show_source` then returns without showing a file.
  const std::string file = editor_.index() < files.size() ? files[editor_.index()] : std::string();
  size_editor_window(window_, file);
  show_source();
}

void EditorWindow::build_header() {
  w_.header = frame_box_new(true);
  frame_box_set_minimum(w_.header, 0, int(kHeaderHeight));
  frame_box_use_theme_background(w_.header);
  gtk_widget_set_name(w_.header, "editor-header");
  frame_box_set_layout(w_.header, [this](double w, double h) { layout_header(w, h); });

  w_.close = icon_button("window-close-symbolic", "×", editor_.text("close", "Close"));
  gtk_widget_set_name(w_.close, "close");
  on_clicked(w_.close, [this] { editor_.cancel(); });
  frame_box_add(w_.header, w_.close);
  // With a single file both arrows stay null, which is why `layout_header`, `show_source` and
  // `show_saving` test them before use.
  if (editor_.files().size() > 1) {
    w_.previous = icon_button("go-previous-symbolic", "‹", editor_.text("previous", "Previous file"));
    w_.next = icon_button("go-next-symbolic", "›", editor_.text("next", "Next file"));
    // The editor moves first and `show_source` then reads the new index back from it; in the other
    // order the old file would be shown again.
    on_clicked(w_.previous, [this] {
      editor_.previous_file();
      show_source();
    });
    on_clicked(w_.next, [this] {
      editor_.next_file();
      show_source();
    });
    frame_box_add(w_.header, w_.previous);
    frame_box_add(w_.header, w_.next);
  }
  w_.filename = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(w_.filename), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(w_.filename), 0);
  style_widget(w_.filename, "label { font-weight: 500; }");
  frame_box_add(w_.header, w_.filename);
  const std::string mode = editor_.mode();
  // The key is "compress" in every mode and only the second argument differs. `edit_mode_changed`
  // makes the same choice again, so a new mode has to be added in both places.
  const char* primary = mode == "crop" ? "Crop" : mode == "trim" ? "Trim" : "Compress";
  w_.primary = gtk_button_new_with_label(editor_.text("compress", primary).c_str());
  gtk_widget_set_name(w_.primary, "primary");
  g_signal_connect(w_.primary, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<EditorWindow*>(self)->editor_.compress(); }),
                   this);
  frame_box_add(w_.header, w_.primary);
  // Where the primary button stood, once its choice is being written.
  w_.saving = gtk_progress_bar_new();
  gtk_widget_set_name(w_.saving, "saving");
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(w_.saving), TRUE);
  gtk_progress_bar_set_ellipsize(GTK_PROGRESS_BAR(w_.saving), PANGO_ELLIPSIZE_MIDDLE);
  // `present` calls `gtk_widget_show_all`, which would otherwise bring up the bar at once, and
  // `layout_header` takes a visible bar to mean that saving has begun.
  gtk_widget_set_no_show_all(w_.saving, TRUE);
  frame_box_add(w_.header, w_.saving);
  // As the title bar, the header lies outside the body. `show_saving` can therefore switch off the
  // whole body and leave the close button working.
  gtk_window_set_titlebar(GTK_WINDOW(window_), w_.header);
}

void EditorWindow::build_comparison() {
  w_.preview = frame_box_new(false);
  frame_box_set_layout(w_.preview, [this](double w, double h) { layout_preview(w, h); });
  frame_box_add(w_.body, w_.preview);
  gtk_widget_set_name(w_.preview, "preview");
  comparison_ = std::make_unique<Comparison>(editor_, w_.preview, false);
  // Evaluated on each call, so it reports `controls_` as the latest `layout_body` left it and the
  // editor's mode at that moment.
  comparison_->arrangement = [this] {
    return Comparison::Arrangement{.single_video = controls_.single_video,
                                   .crop_progress = editor_.mode() == "crop" ? 1.0 : 0.0};
  };
  w_.comparison = comparison_->view();
  w_.before_pane = comparison_->before_pane();
  w_.after_pane = comparison_->after_pane();
  w_.divider = comparison_->divider();
  w_.before_caption = comparison_->before_caption();
  w_.after_caption = comparison_->after_caption();

  w_.plate = play_plate_new([this] { toggle_playback(); });
  play_plate_set_playing(w_.plate, false, editor_.text("play", "Play"));
  frame_box_add(w_.preview, w_.plate);
  // Changes of playback come back through this callback, whatever started them. That is why
  // `toggle_playback` does not refresh the buttons itself.
  comparison_->media().playback_changed = [this] { update_playback_controls(); };
}

// Builds the strength row and the slider's signal handlers. The row is one child of the footer;
// the edit controls are added to the same footer later, and `controls_` decides which of them
// show.
void EditorWindow::build_footer() {
  w_.footer = frame_box_new(false);
  frame_box_set_layout(w_.footer, [this](double w, double h) { layout_footer(w, h); });
  frame_box_add(w_.body, w_.footer);
  w_.quality = frame_box_new(false);
  frame_box_add(w_.footer, w_.quality);
  frame_box_set_layout(w_.quality, [this](double w, double) {
    // The label's column is never narrower than the lossless wording, even while other text is
    // shown, so changing to that wording does not push the slider along.
    const double higher =
        std::max(natural_width(w_.higher), label_text_width(w_.higher, editor_.text("losslessPoint", "Lossless")));
    // The reset button's room comes from the stored `reset_button_width_`, not from its present
    // title, so a new title set by `set_reset_title` does not move the slider.
    const auto row = layout_strength_row({.width = w,
                                          .narrow = controls_.narrow,
                                          .higher_width = higher,
                                          .smaller_width = natural_width(w_.smaller),
                                          .reset_width = std::ceil(reset_button_width_),
                                          .label_height = natural_height(w_.higher),
                                          .slider_height = natural_height(w_.slider)});
    frame_box_place(w_.quality, w_.higher, row.higher);
    frame_box_place(w_.quality, w_.slider, row.slider);
    frame_box_place(w_.quality, w_.smaller, row.smaller);
    frame_box_place(w_.quality, w_.reset, row.reset);
    // A strip 16 high centred on the label's line: with `lossless_label_y` at 40 it covers 32 to
    // 48.
    frame_box_place(w_.quality, w_.lossless, {row.slider.x, controls_.lossless_label_y - 8, row.slider.w, 16});
    place_lossless_line(row.slider);
    editor_.set_slider_width(row.slider.w);
  });

  w_.higher = small_label(editor_.text("higherQuality", "Higher quality"), 12);
  gtk_label_set_xalign(GTK_LABEL(w_.higher), 0);
  w_.smaller = small_label(editor_.text("smallerFile", "Smaller file"), 12);
  gtk_label_set_xalign(GTK_LABEL(w_.smaller), 1);
  w_.slider = strength_slider_new();
  gtk_widget_set_name(w_.slider, "slider");
  // Set before "value-changed" is connected, so the starting value is not reported to the editor
  // as a change by the user.
  gtk_range_set_value(GTK_RANGE(w_.slider), editor_.slider());
  atk_object_set_name(gtk_widget_get_accessible(w_.slider), editor_.text("compression", "Compression").c_str());
  g_signal_connect(w_.slider, "value-changed", G_CALLBACK(+[](GtkRange* range, gpointer data) {
                     auto* self = static_cast<EditorWindow*>(data);
                     // `set_slider` raises this flag around its own change; without the test the
                     // editor's value would come straight back to it as a new level.
                     if (self->setting_slider_) return;
                     self->editor_.level_changed(gtk_range_get_value(range), self->slider_dragging_);
                   }),
                   this);
  // Marks a drag so that `level_changed` can tell it from a single step by key. Only the primary
  // button starts one, and FALSE leaves the press to the slider itself.
  g_signal_connect(w_.slider, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) {
                     if (e->button == 1) static_cast<EditorWindow*>(data)->slider_dragging_ = true;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(w_.slider, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) {
                     static_cast<EditorWindow*>(data)->slider_dragging_ = false;
                     return FALSE;
                   }),
                   this);
  w_.reset = strength_reset_new(editor_.text("resetQuality", "Reset"),
                                editor_.text("resetQualityHint", "Restore the default compression setting."),
                                editor_.reset_titles(), 12, reset_button_width_);
  g_signal_connect(w_.reset, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<EditorWindow*>(self)->editor_.reset_compression();
                   }),
                   this);
  w_.lossless = small_label("", 11);
  w_.lossless_line = gtk_drawing_area_new();
  gtk_widget_set_name(w_.lossless_line, "lossless-line");
  auto draw_line = +[](GtkWidget* line, cairo_t* cr, gpointer) -> gboolean {
    const GdkRGBA accent = look::accent_colour(line);
    gdk_cairo_set_source_rgba(cr, &accent);
    const double w = gtk_widget_get_allocated_width(line), h = gtk_widget_get_allocated_height(line);
    // The radius is 2, or half the shorter side where that is less: a mark 3 wide and 10 high gets
    // 1.5, so opposite corners never overlap.
    const double r = std::min({2.0, w / 2, h / 2});
    cairo_new_sub_path(cr);
    // Four quarter circles clockwise from the top right; cairo joins each to the next with a
    // straight line, and the fill closes the last side.
    cairo_arc(cr, w - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, w - r, h - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, h - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_fill(cr);
    return TRUE;
  };
  g_signal_connect(w_.lossless_line, "draw", G_CALLBACK(draw_line), nullptr);
  // The trough's place inside the slider is known once it has been allocated; the mark follows it.
  auto slider_allocated = +[](GtkWidget* slider, GdkRectangle* a, gpointer data) {
    auto* self = static_cast<EditorWindow*>(data);
    GdkRectangle trough;
    gtk_range_get_range_rect(GTK_RANGE(slider), &trough);
    int start = 0, end = 0;
    gtk_range_get_slider_range(GTK_RANGE(slider), &start, &end);
    // The trough's distance from the slider's left and right edges, then the knob's length. In a
    // slider 200 wide, a trough at 10 that is 180 wide gives 10 and 10.
    const std::array<double, 3> insets{double(trough.x), double(a->width - trough.x - trough.width),
                                       double(end - start)};
    // The resize queued below allocates the slider again and so leads back here; stopping at equal
    // values is what ends the loop.
    if (insets == self->slider_insets_) return;
    self->slider_insets_ = insets;
    // A resize asked for during an allocation can get lost, so it waits for the idle loop. The
    // idle call holds a reference to the strength row and does not use the window object, which
    // may be gone by the time it runs.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer quality) -> gboolean {
          gtk_widget_queue_resize(GTK_WIDGET(quality));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(self->w_.quality), g_object_unref);
  };
  g_signal_connect(w_.slider, "size-allocate", G_CALLBACK(slider_allocated), this);
  for (GtkWidget* child : {w_.higher, w_.slider, w_.smaller, w_.reset, w_.lossless, w_.lossless_line})
    frame_box_add(w_.quality, child);
  // Keeps `gtk_widget_show_all` in `present` from showing this label; its text is still kept
  // current by `set_low_end_label`.
  gtk_widget_set_no_show_all(w_.lossless, TRUE);
}

// Turns the measured insets into the trough's place in the row. A slider at x 100, 200 wide, with
// insets of 10 and 10, has its trough at 110, 180 wide. Its bottom is taken as 3 points below the
// slider's middle. When the insets change, the queued resize lays out the row and comes here
// again.
void EditorWindow::place_lossless_line(const Rect& slider) {
  const auto& [left, right, knob] = slider_insets_;
  const SliderGeometry geometry{.trough_x = slider.x + left,
                                .trough_width = std::max(0.0, slider.w - left - right),
                                .knob_length = knob,
                                .trough_bottom = slider.y + slider.h / 2 + 3};
  const auto mark =
      lossless_marker(geometry, editor_.lossless_point(), editor_.lossless_range(), editor_.lossless_position());
  // Without a mark or a lossless point the line gets an empty frame.
  frame_box_place(w_.quality, w_.lossless_line, mark && editor_.lossless_point() ? *mark : Rect{});
}

// Brings the header, the comparison and the edit controls in line with the editor's current file.
// `show_file` has to precede `configure`, which is told whether the file now shown has a player.
void EditorWindow::show_source() {
  if (!alive()) return;
  const auto& files = editor_.files();
  if (editor_.index() >= files.size()) return;
  const std::string& file = files[editor_.index()];
  gtk_label_set_text(GTK_LABEL(w_.filename), base_name(file).c_str());
  gtk_window_set_title(GTK_WINDOW(window_), base_name(file).c_str());
  gtk_widget_set_tooltip_text(w_.filename, file.c_str());
  comparison_->show_file();
  if (w_.previous) gtk_widget_set_sensitive(w_.previous, editor_.index() > 0);
  // Adding to the index, not subtracting from the size, keeps the unsigned arithmetic right for an
  // empty list. Of three files, index 2 gives 3 < 3, so the button is off.
  if (w_.next) gtk_widget_set_sensitive(w_.next, editor_.index() + 1 < files.size());
  edit_controls_->configure(comparison_->media().has_source_player());
  update_playback_controls();
}

// A square of 80 points in the middle of the preview, 20 points larger on each side than the
// plate. `layout_preview` computes the same square for placing the plate, so the two must change
// together. A preview of 641 by 361 gives 280 and 140 after rounding down.
Rect EditorWindow::hover_area() const {
  const double w = gtk_widget_get_allocated_width(w_.preview), h = gtk_widget_get_allocated_height(w_.preview);
  return {std::floor((w - 80) / 2), std::floor((h - 80) / 2), 80, 80};
}

// Works inwards from both ends: close button and arrows from the left, primary button or progress
// bar from the right, and the file name in what remains. With arrows the name starts at 89,
// without them at 37. Everything is centred on a fixed line at 19, whatever the header's height.
void EditorWindow::layout_header(double w, double h) {
  const double cy = 19;
  frame_box_place(w_.header, w_.close, {7, cy - 11, 22, 22});
  double last = 7 + 22;
  for (GtkWidget* arrow : {w_.previous, w_.next}) {
    if (!arrow) continue;
    frame_box_place(w_.header, arrow, {last + 4, cy - 11, 22, 22});
    last += 4 + 22;
  }
  const bool saving = gtk_widget_get_visible(w_.saving);
  double pw = natural_width(w_.primary), ph = natural_height(w_.primary);
  if (saving) {
    // A third of the header, between 160 and 320 points, the lower limit itself being at most half
    // the header. At 900 the bar is 300 wide; at 300 a third would be 100, so it becomes 150.
    pw = std::clamp(w / 3, std::min(160.0, w / 2), 320.0);
    ph = natural_height(w_.saving);
  }
  const double px = w - 8 - pw;
  frame_box_place(w_.header, w_.primary, saving ? Rect{} : Rect{px, cy - ph / 2, pw, ph});
  frame_box_place(w_.header, w_.saving, saving ? Rect{px, cy - ph / 2, pw, ph} : Rect{});
  const double fh = natural_height(w_.filename);
  const double fx = last + 8;
  // The name takes its natural width up to 16 points before the button; any less and the label
  // shortens itself in the middle.
  frame_box_place(w_.header, w_.filename,
                  {fx, cy - fh / 2, std::max(0.0, std::min(natural_width(w_.filename), px - 16 - fx)), fh});
  (void)h;
}

// Collects the present state, has it turned into `controls_` and places the preview and footer
// accordingly. `controls_` must be set before the two are placed, because their own layouts read
// it. The label widths are measured anew each time, as the low end's text can change.
void EditorWindow::layout_body(double width, double height) {
  EditControlsInput in;
  in.mode = editor_.mode();
  in.files = editor_.files().size();
  in.compression_available = editor_.compression_available();
  in.gif_setup = editor_.gif_setup();
  in.source_player = comparison_->media().has_source_player();
  in.audio_preview = comparison_->media().uses_audio_preview();
  in.audio_both_sides = comparison_->media().audio_both_sides();
  in.comparison_position = editor_.has_comparison_position();
  in.suspended = editor_.suspended();
  in.root_width = width;
  in.reset_button_width = std::ceil(reset_button_width_);
  in.higher_label_width = natural_width(w_.higher);
  in.smaller_label_width = natural_width(w_.smaller);
  controls_ = layout_edit_controls(in);
  // The qualifier is needed: inside the class the plain name finds this method and not the free
  // function.
  const auto body = gtk::layout_body(width, height, controls_);
  frame_box_place(w_.body, w_.preview, body.preview);
  frame_box_place(w_.body, w_.footer, controls_.footer_hidden ? Rect{} : body.footer);
}

// The strength row is offered the whole footer, and the edit controls get the same size and choose
// their places from `controls_`.
void EditorWindow::layout_footer(double w, double h) {
  frame_box_place(w_.footer, w_.quality, controls_.quality_footer_hidden ? Rect{} : Rect{0, 0, w, h});
  edit_controls_->place(w, h, controls_);
}

void EditorWindow::layout_preview(double w, double h) {
  frame_box_place(w_.preview, w_.comparison, {0, 0, w, h});
  const Rect hover{std::floor((w - 80) / 2), std::floor((h - 80) / 2), 80, 80};
  frame_box_place(w_.preview, w_.plate,
                  controls_.playback_overlay_shown ? Rect{hover.x + 20, hover.y + 20, 40, 40} : Rect{});
  comparison_->media().place(w, h);
}

// Passes one reading of the playback state to the plate and to the edit controls, so the two
// cannot disagree. The body is laid out again because whether there is a player also decides which
// controls are present.
void EditorWindow::update_playback_controls() {
  if (!alive()) return;
  const bool enabled = !editor_.suspended() && comparison_->media().has_source_player();
  play_plate_set_enabled(w_.plate, enabled);
  const bool playing = comparison_->media().playing();
  const std::string label = playing ? editor_.text("pause", "Pause") : editor_.text("play", "Play");
  play_plate_set_playing(w_.plate, playing, label);
  edit_controls_->set_playback(enabled, playing, label);
  gtk_widget_queue_resize(w_.body);
}

void EditorWindow::pointer_moved(std::optional<Point> p) {
  if (!alive()) return;
  play_plate_set_hovered(w_.plate, p && hover_area().contains(p->x, p->y));
}

// Refreshes the controls directly, so they are right after a seek even if no playback change is
// reported.
void EditorWindow::seek_source(double seconds, bool keep_playing) {
  if (!alive()) return;
  comparison_->media().seek_source(seconds, keep_playing);
  update_playback_controls();
}

// Shared by the plate and the edit controls, so that a suspended editor ignores both.
void EditorWindow::toggle_playback() {
  if (editor_.suspended()) return;
  comparison_->media().toggle_playback();
}

// Decides who gets a key; true keeps it from the focus widget. The order matters: saving blocks
// everything but Escape, then Return in a field, then the playback keys, and only after those the
// window's own Escape and Return.
bool EditorWindow::key_pressed(GdkEventKey* e) {
  // A keycode still in the set means that the key is being held and this press is a repeat. The
  // hardware code is used because the key's symbol can change between press and release, for
  // instance when Shift is let go. The insertion comes before every return, so the set is right on
  // all paths.
  const bool repeat = !held_keys_.insert(e->hardware_keycode).second;
  if (editor_.saving()) {
    // While the choice is written, Escape still closes the window and every other key is swallowed.
    if (e->keyval == GDK_KEY_Escape) editor_.cancel();
    return true;
  }
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
  const bool typing = focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus));
  const bool enter = e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter;
  // Handled before the rule for the primary button, so confirming a number in a field does not
  // also start the compression.
  if (enter && focus && GTK_IS_ENTRY(focus)) {
    // Return commits the field once; the presses of a held key are swallowed.
    if (!repeat) gtk_widget_activate(focus);
    return true;
  }
  if (edit_controls_->playback_key(e, focus, repeat, comparison_->media().has_source_player())) return true;
  // Shift and the lock keys are not in the mask, so Return and Escape work the same with Caps Lock
  // on.
  const auto modifiers = e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK);
  // Escape on the trim timeline clears its selection rather than closing the window.
  if (e->keyval == GDK_KEY_Escape && !modifiers && !edit_controls_->takes_escape(focus)) {
    editor_.cancel();
    return true;
  }
  // Since the window sees the key first, Return starts the compression even while another button
  // has the focus. With the primary button switched off the key goes on to the focus widget. A
  // held key starts it once.
  if (enter && !modifiers && !typing && gtk_widget_is_sensitive(w_.primary)) {
    if (!repeat) editor_.compress();
    return true;
  }
  return false;
}

// Without this the next press of the same key would count as a repeat and be ignored by the Return
// rules.
void EditorWindow::key_released(GdkEventKey* e) { held_keys_.erase(e->hardware_keycode); }

void EditorWindow::present() {
  if (!alive()) return;
  // The editor has loaded the shown file's edit by now.
  edit_controls_->configure(comparison_->media().has_source_player());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void EditorWindow::focus_slider() {
  if (alive()) gtk_widget_grab_focus(w_.slider);
}

// Destroys the widgets but not this object. `closing_` is set first, marking the close as the
// program's own, which the delete-event handler does not report to the editor.
void EditorWindow::close() {
  if (!alive()) return;
  closing_ = true;
  gtk_widget_destroy(window_);
}

void EditorWindow::set_after_label(const std::string& text, const std::optional<std::string>& tooltip) {
  if (!alive()) return;
  comparison_->set_after_label(text, tooltip);
}

// Also governs the Return key, since `key_pressed` asks whether this button is sensitive.
void EditorWindow::set_compress_enabled(bool enabled) {
  if (alive()) gtk_widget_set_sensitive(w_.primary, enabled);
}

void EditorWindow::layout_comparison() {
  if (alive()) comparison_->queue_layout();
}

void EditorWindow::set_reveal(bool reveal) {
  if (alive()) comparison_->set_reveal(reveal);
}

void EditorWindow::set_slider(double value, bool enabled) {
  if (!alive()) return;
  // GTK emits "value-changed" from within the set call, so the flag needs to be up only for that
  // one line.
  setting_slider_ = true;
  gtk_range_set_value(GTK_RANGE(w_.slider), value);
  setting_slider_ = false;
  gtk_widget_set_sensitive(w_.slider, enabled);
}

void EditorWindow::set_reset_title(const std::string& title, bool visible) {
  if (!alive()) return;
  gtk_button_set_label(GTK_BUTTON(w_.reset), title.c_str());
  gtk_widget_set_visible(w_.reset, visible);
}

void EditorWindow::set_low_end_label(const std::string& text, const std::optional<std::string>& tooltip,
                                     const std::optional<std::string>& spoken_value) {
  if (!alive()) return;
  gtk_label_set_text(GTK_LABEL(w_.higher), text.c_str());
  // A null text removes the tooltip, so one left by an earlier value does not linger.
  gtk_widget_set_tooltip_text(w_.higher, tooltip ? tooltip->c_str() : nullptr);
  strength_slider_set_value_text(w_.slider, spoken_value);
  // The marker's own label stays hidden (the low end says it); it and the line carry the indicator's texts.
  const std::string tip = editor_.lossless_tooltip();
  gtk_label_set_text(GTK_LABEL(w_.lossless), editor_.lossless_label().c_str());
  gtk_widget_set_tooltip_text(w_.lossless, tip.c_str());
  gtk_widget_set_tooltip_text(w_.lossless_line, tip.c_str());
  // The model refreshes the end label after every change of the lossless indicator.
  gtk_widget_queue_resize(w_.quality);
}

void EditorWindow::show_after_view(std::uint64_t id, AfterViewKind kind, const std::string& path,
                                   const std::optional<std::string>& image) {
  if (alive()) comparison_->media().show_after_view(id, kind, path, image);
}

// Every new request makes the shown results stale.
void EditorWindow::blur_after_views() {
  if (alive()) comparison_->media().preview_pending();
}

bool EditorWindow::after_view_ready(std::uint64_t id) { return comparison_->media().after_view_ready(id); }
bool EditorWindow::after_view_shows_content(std::uint64_t id) {
  return comparison_->media().after_view_shows_content(id);
}

// The identifiers are those given to `show_after_view`; `done` is handed on to the media and not
// called here.
void EditorWindow::cross_fade(std::uint64_t current, std::uint64_t retiring, double seconds,
                              std::function<void()> done) {
  comparison_->media().cross_fade(current, retiring, seconds, std::move(done));
}

void EditorWindow::remove_after_view(std::uint64_t id) { comparison_->media().remove_after_view(id); }

double EditorWindow::source_duration() { return comparison_->source_duration(); }
double EditorWindow::source_frame_rate() { return comparison_->source_frame_rate(); }
bool EditorWindow::source_player_hidden() { return !comparison_->media().has_source_player(); }

// Repeats for a new mode what `show_source` does for a new file, apart from loading it. The
// comparison is laid out again because its arrangement depends on whether the mode is "crop".
void EditorWindow::edit_mode_changed() {
  if (!alive()) return;
  const std::string mode = editor_.mode();
  const char* primary = mode == "crop" ? "Crop" : mode == "trim" ? "Trim" : "Compress";
  gtk_button_set_label(GTK_BUTTON(w_.primary), editor_.text("compress", primary).c_str());
  edit_controls_->configure(comparison_->media().has_source_player());
  update_playback_controls();
  layout_comparison();
}

// Switches the window to its saving state: playback stops, the controls go dead and the progress
// bar takes the primary button's place. The bar's text also becomes its accessible name.
void EditorWindow::show_saving(const std::string& title, const std::string& detail) {
  if (!alive()) return;
  // The call toggles, so it is made only during playback; otherwise it would start a paused video.
  // It goes to the media directly because the window's own `toggle_playback` does nothing while
  // the editor is suspended.
  if (comparison_->media().playing()) comparison_->media().toggle_playback();
  // Nothing but the close button acts any more: the choice has gone to be written.
  gtk_widget_set_sensitive(w_.body, FALSE);
  gtk_widget_set_sensitive(w_.primary, FALSE);
  if (w_.previous) gtk_widget_set_sensitive(w_.previous, FALSE);
  if (w_.next) gtk_widget_set_sensitive(w_.next, FALSE);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(w_.saving), title.c_str());
  gtk_widget_set_tooltip_text(w_.saving, detail.empty() ? nullptr : detail.c_str());
  atk_object_set_name(gtk_widget_get_accessible(w_.saving), title.c_str());
  gtk_widget_hide(w_.primary);
  gtk_widget_show(w_.saving);
  // The exchange is completed by `layout_header`, which sees the bar visible and gives the button
  // an empty frame.
  gtk_widget_queue_resize(w_.header);
}

// With a fraction the bar shows it; without one each call moves the bar's block a single step, so
// the movement lasts only as long as calls keep coming.
void EditorWindow::set_saving_progress(std::optional<double> fraction) {
  if (!alive()) return;
  if (fraction)
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w_.saving), *fraction);
  else
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(w_.saving));
}

namespace {

class WindowFactory final : public ViewFactory {
 public:
  std::unique_ptr<EditorView> create(Editor& editor, void* webview) override {
    // The editor embedded over the converter's page is not a window of its own.
    if (webview || editor.embedded()) return make_embedded_view(editor, webview);
    // Without a display no window can be made, and the caller gets null.
    if (!gdk_display_get_default()) return nullptr;
    return std::make_unique<EditorWindow>(editor);
  }
  void show_opening(const std::string& key, const std::string& file, std::function<void()> drawn) override {
    show_opening_window(key, file, std::move(drawn));
  }
  bool hand_over_opening(const std::string& key) override { return hand_over_opening_window(key); }
  void close_opening(const std::string& key) override { close_opening_window(key); }
};

class GtkMediaFacts final : public MediaPort {
 public:
  // What the players play, asked of the file itself.
  bool playable(const std::string& path) override { return media::playable(path); }
  bool video_playable(const std::string& path) override { return media::video_playable(path); }
  // Reads just enough of the file to recognise the format and size, without decoding the picture;
  // a file damaged further on can still pass.
  bool image_loads(const std::string& path) override {
    return gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr) != nullptr;
  }
  bool reduce_motion() override {
    // Where there are no GTK settings the initial value stands, and motion is not reduced.
    gboolean animations = TRUE;
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return !animations;
  }
};

}  // namespace

// Both objects are made on the first call and never deleted, since the ports hold plain pointers
// to them. A second call installs the same two again.
void register_editor_windows() {
  static auto* factory = new WindowFactory();
  static auto* media = new GtkMediaFacts();
  // Starts from a copy of the ports already installed, so those not set here keep their values.
  auto p = ports();
  p.views = factory;
  p.media = media;
  p.beep = [] {
    // The bell sounds on the first active window, and with none active there is no sound. The list
    // has to be freed here, but the windows in it are not ours to release.
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
      if (gtk_window_is_active(GTK_WINDOW(l->data))) {
        gtk_widget_error_bell(GTK_WIDGET(l->data));
        break;
      }
    g_list_free(windows);
  };
  install_ports(std::move(p));
}

}  // namespace mph::editor::gtk
