#include "editor/gtk/embedded_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "editor/gtk/frame_box.h"
#include "editor/gtk/overlay_host.h"
#include "editor/gtk/widgets.h"

namespace mph::editor::gtk {
namespace {

// The window background of the light and the dark appearance: the surface of the editor's views over the page.
constexpr GdkRGBA kSurface{0xf6 / 255.0, 0xf5 / 255.0, 0xf4 / 255.0, 1};
constexpr GdkRGBA kDarkSurface{0x35 / 255.0, 0x35 / 255.0, 0x35 / 255.0, 1};
// Their text colours.
constexpr GdkRGBA kText{0x2e / 255.0, 0x34 / 255.0, 0x36 / 255.0, 1};
constexpr GdkRGBA kDarkText{0xee / 255.0, 0xee / 255.0, 0xec / 255.0, 1};

GtkWidget* surface() {
  GtkWidget* box = frame_box_new(true);
  frame_box_set_background(box, kSurface);
  g_object_ref_sink(box);
  return box;
}

// A box of our own that moves between the surfaces.
GtkWidget* part() {
  GtkWidget* box = frame_box_new(false);
  g_object_ref_sink(box);
  gtk_widget_show(box);
  return box;
}

GtkWidget* caption(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  style_widget(label, "label { font-size: 12px; }");
  gtk_widget_show(label);
  return label;
}

std::pair<double, double> natural_size(GtkWidget* widget) {
  int minimum = 0, width = 0, height = 0;
  gtk_widget_get_preferred_width(widget, &minimum, &width);
  gtk_widget_get_preferred_height(widget, &minimum, &height);
  return {width, height};
}

// Moves `child` (a reference of ours) into the frame box `box`, on top of its children.
void move_into(GtkWidget* child, GtkWidget* box) {
  GtkWidget* parent = gtk_widget_get_parent(child);
  if (parent == box) return;
  if (parent) gtk_container_remove(GTK_CONTAINER(parent), child);
  frame_box_add(box, child);
}

Rect rect_of(const HostRect& r) { return {r.x, r.y, r.w, r.h}; }

Cutouts cutouts_of(const HostHoles& holes) {
  Cutouts cut;
  for (const auto& r : holes.rects) cut.rects.push_back(rect_of(r));
  for (const auto& c : holes.circles) cut.circles.push_back(rect_of(c));
  return cut;
}

void let_go(GtkWidget* widget) {
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
  g_object_unref(widget);
}

}  // namespace

EmbeddedView::EmbeddedView(Editor& editor, GtkOverlay* overlay, GtkWidget* webview)
    : editor_(editor),
      webview_(GTK_WIDGET(g_object_ref(webview))),
      root_(surface()),
      controls_(surface()),
      after_(surface()),
      preview_(part()),
      footer_(part()),
      quality_(part()),
      higher_(caption(editor.text("higherQuality", "Higher quality"))),
      slider_(strength_slider_new()),
      smaller_(caption(editor.text("smallerFile", "Smaller file"))),
      primary_(gtk_button_new_with_label(editor.text("compress", "Compress").c_str())),
      overlay_(overlay) {
  g_object_add_weak_pointer(G_OBJECT(overlay_), reinterpret_cast<gpointer*>(&overlay_));
  frame_box_set_layout(root_, [this](double width, double height) { layout_root(width, height); });
  // The comparison fills the preview, and the audio comparison lies over it.
  comparison_ = std::make_unique<Comparison>(editor_, preview_, true);
  comparison_->set_background(kSurface);
  crop_progress_ = editor_.mode() == "crop" ? 1 : 0;
  comparison_->arrangement = [this] {
    return Comparison::Arrangement{.single_video = controls_layout_.single_video,
                                   .crop_progress = crop_progress_,
                                   .compact = editor_.compact_tools() && !popout_,
                                   .editing_popout = popout_ != nullptr,
                                   .crop = tool_state("crop"),
                                   .trim = tool_state("trim"),
                                   .compression = tool_state("compress")};
  };
  comparison_->media().playback_changed = [this] { update_playback(); };
  frame_box_set_layout(preview_, [this](double width, double height) {
    frame_box_place(preview_, comparison_->view(), {0, 0, width, height});
    comparison_->media().place(width, height);
  });
  // Apart, the footer keeps its height at the bottom of the controls box, as wide as the box.
  frame_box_set_layout(controls_, [this](double width, double height) {
    if (gtk_widget_get_parent(footer_) != controls_) return;
    controls_layout_ = edit_layout();
    const double h = controls_layout_.footer_hidden ? 0 : controls_layout_.footer_height;
    frame_box_place(controls_, footer_, {0, height - h, width, h});
  });
  frame_box_set_layout(footer_, [this](double width, double height) {
    frame_box_place(footer_, quality_, controls_layout_.quality_footer_hidden ? Rect{} : Rect{0, 0, width, height});
    edit_controls_->place(width, height, controls_layout_);
  });
  frame_box_set_layout(quality_, [this](double width, double) { layout_quality(width); });
  // The strength row: the slider between its end captions.
  gtk_widget_set_name(slider_, "slider");
  gtk_range_set_value(GTK_RANGE(slider_), editor.slider());
  atk_object_set_name(gtk_widget_get_accessible(slider_), editor.text("compression", "Compression").c_str());
  g_signal_connect(slider_, "value-changed", G_CALLBACK(+[](GtkRange* range, gpointer data) {
                     auto* self = static_cast<EmbeddedView*>(data);
                     if (!self->setting_slider_) self->editor_.level_changed(gtk_range_get_value(range));
                   }),
                   this);
  gtk_widget_show(slider_);
  reset_ = strength_reset_new(editor.text("resetQuality", "Reset"),
                              editor.text("resetQualityHint", "Restore the default compression setting."),
                              editor.reset_titles(), 12, reset_width_);
  gtk_widget_set_name(reset_, "reset");
  g_signal_connect(reset_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<EmbeddedView*>(self)->editor_.reset_compression();
                   }),
                   this);
  for (GtkWidget* child : {higher_, slider_, smaller_, reset_}) frame_box_add(quality_, child);
  for (GtkWidget* label : {higher_, smaller_})
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(captions_css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // The page shows its own primary button; ours keeps the title and state it asks for, never placed.
  g_object_ref_sink(primary_);
  gtk_widget_set_no_show_all(primary_, TRUE);
  frame_box_add(footer_, quality_);
  frame_box_add(footer_, primary_);
  // The crop rectangle lies over the source in the before pane.
  edit_controls_ =
      std::make_unique<EditControls>(editor_, footer_, comparison_->before_pane(),
                                     EditControls::Hooks{.toggle_playback = [this] { toggle_playback(); },
                                                         .seek = [this](double seconds) { scrub(seconds); }});
  frame_box_add(root_, preview_);
  frame_box_add(root_, footer_);
  // The tool buttons lie over the preview; a press switches the mode, or confirms the one shown.
  for (const auto& tool : editor_.embedded_tools()) {
    GtkWidget* button = preview_button_new(tool, [this, tool] { editor_.embedded_mode(tool); });
    g_object_ref_sink(button);
    const std::string title = editor_.text(tool, tool == "crop" ? "Crop" : tool == "trim" ? "Trim" : "Compress");
    gtk_widget_set_tooltip_text(button, title.c_str());
    atk_object_set_name(gtk_widget_get_accessible(button), title.c_str());
    gtk_widget_show(button);
    frame_box_add(root_, button);
    tools_[tool] = button;
  }
  // Above the web view, the root lowest, as the page's layout stacks them.
  for (GtkWidget* view : {root_, controls_, after_}) overlay_add(overlay, view);
  // The playback keys of the page's window.
  if (GtkWidget* toplevel = gtk_widget_get_toplevel(webview_); GTK_IS_WINDOW(toplevel)) {
    keys_window_ = toplevel;
    g_object_add_weak_pointer(G_OBJECT(keys_window_), reinterpret_cast<gpointer*>(&keys_window_));
    key_handlers_[0] = g_signal_connect(keys_window_, "key-press-event",
                                        G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                                          return static_cast<EmbeddedView*>(self)->key_pressed(e);
                                        }),
                                        this);
    key_handlers_[1] = g_signal_connect(keys_window_, "key-release-event",
                                        G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                                          static_cast<EmbeddedView*>(self)->held_keys_.erase(e->hardware_keycode);
                                          return FALSE;
                                        }),
                                        this);
  }
  // The source's player finds its window once the before pane lies in the page's.
  comparison_->show_file();
  edit_controls_->configure(comparison_->media().has_source_player());
  update_playback();
  // Nothing shows before the page says where.
}

EmbeddedView::~EmbeddedView() { close(); }

void EmbeddedView::close() {
  if (std::exchange(closed_, true)) return;
  stop_mode_animation();
  if (keys_window_) {
    for (gulong handler : key_handlers_) g_signal_handler_disconnect(keys_window_, handler);
    g_object_remove_weak_pointer(G_OBJECT(keys_window_), reinterpret_cast<gpointer*>(&keys_window_));
    keys_window_ = nullptr;
  }
  popout_.reset();
  // No layout of ours runs while the views come apart.
  for (GtkWidget* box : {root_, controls_, after_, preview_, footer_, quality_}) frame_box_set_layout(box, {});
  edit_controls_.reset();
  // The players stop and the media's widgets leave the panes before the panes go.
  comparison_.reset();
  for (auto& [tool, button] : tools_) let_go(button);
  tools_.clear();
  for (GtkWidget* view : {primary_, quality_, footer_, preview_}) let_go(view);
  g_object_unref(captions_css_);
  // The page's window may have gone first and taken the overlay with it; then there is nothing to remove.
  for (GtkWidget* view : {root_, controls_, after_}) let_go(view);
  alive_.reset();
  shots_.clear();
  for (GtkWidget* panel : panels_) let_go(panel);
  panels_.clear();
  if (overlay_) g_object_remove_weak_pointer(G_OBJECT(overlay_), reinterpret_cast<gpointer*>(&overlay_));
  overlay_ = nullptr;
  g_object_unref(webview_);
}

double EmbeddedView::embedded_coordinate_height() { return closed_ ? 0 : gtk_widget_get_allocated_height(webview_); }

void EmbeddedView::show_after_view(std::uint64_t id, AfterViewKind kind, const std::string& path,
                                   const std::optional<std::string>& image) {
  if (closed_) return;
  comparison_->media().show_after_view(id, kind, path, image);
  raise_tools();
}

// A view's window stacks above the ones made before it: the tool buttons go back above the comparison's panes
// when one of them comes back into it.
void EmbeddedView::raise_tools() {
  for (auto& [tool, button] : tools_)
    if (GdkWindow* window = gtk_widget_get_window(button); window && gtk_widget_get_has_window(button))
      gdk_window_raise(window);
}

void EmbeddedView::blur_after_views() {
  if (!closed_) comparison_->media().preview_pending();
}

bool EmbeddedView::after_view_ready(std::uint64_t id) { return !closed_ && comparison_->media().after_view_ready(id); }
bool EmbeddedView::after_view_shows_content(std::uint64_t id) {
  return !closed_ && comparison_->media().after_view_shows_content(id);
}

void EmbeddedView::cross_fade(std::uint64_t current, std::uint64_t retiring, double seconds,
                              std::function<void()> done) {
  if (closed_) return;
  comparison_->media().cross_fade(current, retiring, seconds, std::move(done));
}

void EmbeddedView::remove_after_view(std::uint64_t id) {
  if (!closed_) comparison_->media().remove_after_view(id);
}

void EmbeddedView::set_after_label(const std::string& text, const std::optional<std::string>& tooltip) {
  if (!closed_) comparison_->set_after_label(text, tooltip);
}

void EmbeddedView::layout_comparison() {
  if (!closed_) comparison_->queue_layout();
}

void EmbeddedView::set_reveal(bool reveal) {
  if (!closed_) comparison_->set_reveal(reveal);
}

double EmbeddedView::source_duration() { return closed_ ? 0 : comparison_->source_duration(); }
double EmbeddedView::source_frame_rate() { return closed_ ? 0 : comparison_->source_frame_rate(); }

bool EmbeddedView::source_player_hidden() { return closed_ || !comparison_->media().has_source_player(); }

void EmbeddedView::seek_source(double seconds, bool keep_playing) {
  if (closed_) return;
  comparison_->media().seek_source(seconds, keep_playing);
  update_playback();
}

bool EmbeddedView::key_pressed(const GdkEventKey* e) {
  if (closed_) return false;
  // The page hands back a press it let pass, and the window runs it again: that is not a repeat.
  if (!(e->time != GDK_CURRENT_TIME && e->time == last_press_time_ && e->hardware_keycode == last_press_key_)) {
    last_press_repeat_ = !held_keys_.insert(e->hardware_keycode).second;
    last_press_time_ = e->time;
    last_press_key_ = e->hardware_keycode;
  }
  if (!gtk_widget_get_mapped(root_)) return false;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(keys_window_));
  const bool has_player = comparison_->media().has_source_player();
  if (!edit_controls_->takes_playback_key(e, focus, has_player)) return false;
  const bool ours = focus && (gtk_widget_is_ancestor(focus, root_) || gtk_widget_is_ancestor(focus, controls_) ||
                              gtk_widget_is_ancestor(focus, after_));
  // Elsewhere the focus widget has the key first (the window's own bindings, which would take Space, do not):
  // a page takes what its fields and controls use, and hands the rest back.
  if (focus && !ours && gtk_window_propagate_key_event(GTK_WINDOW(keys_window_), const_cast<GdkEventKey*>(e)))
    return true;
  return edit_controls_->playback_key(e, focus, last_press_repeat_, has_player);
}

void EmbeddedView::toggle_playback() {
  if (!closed_ && !editor_.suspended()) comparison_->media().toggle_playback();
}

void EmbeddedView::scrub(double seconds) {
  if (!closed_) comparison_->media().scrub(seconds);
}

// The timeline's play button follows the source player, as the window's play plate does.
void EmbeddedView::update_playback() {
  if (closed_ || !edit_controls_) return;
  auto& media = comparison_->media();
  const bool playing = media.playing();
  edit_controls_->set_playback(!editor_.suspended() && media.has_source_player(), playing,
                               playing ? editor_.text("pause", "Pause") : editor_.text("play", "Play"));
}

void EmbeddedView::place_embedded(const EmbeddedFrames& frames) {
  if (closed_) return;
  frames_ = frames;
  placed_ = true;
  seat_views();
  overlay_place(root_, rect_of(frames.root));
  if (frames.controls) overlay_place(controls_, rect_of(*frames.controls));
  if (frames.after) overlay_place(after_, rect_of(*frames.after));
  // Outside a mode switch the footer has its mode's height for the new frames at once.
  if (!mode_tick_) {
    mode_start_height_ = mode_target_height_ = mode_target_height();
    mode_step(1);
  }
  update_visibility();
}

void EmbeddedView::show_embedded(bool visible) {
  if (closed_) return;
  visible_ = visible;
  update_visibility();
}

void EmbeddedView::seat_views() {
  // In the popout the footer stays with the root, whatever the page's controls box, and the after pane is back
  // in the comparison.
  move_into(footer_, frames_.controls && !popout_ ? controls_ : root_);
  comparison_->set_after_host(frames_.after && !popout_ ? after_ : nullptr);
  raise_tools();
  for (GtkWidget* view : {root_, controls_, after_}) gtk_widget_queue_resize(view);
}

EditControlsLayout EmbeddedView::edit_layout() const {
  EditControlsInput in;
  in.mode = editor_.mode();
  in.embedded = true;
  in.files = editor_.files().size();
  in.compression_available = editor_.compression_available();
  // In the popout the root has the window's width and the footer with it, and the tools are never compact.
  in.compact = editor_.compact_tools() && !popout_;
  in.gif_setup = editor_.gif_setup();
  in.source_player = comparison_->media().has_source_player();
  in.audio_preview = comparison_->media().uses_audio_preview();
  in.audio_both_sides = comparison_->media().audio_both_sides();
  in.comparison_position = editor_.has_comparison_position();
  in.suspended = editor_.suspended();
  in.control_spacing = editor_.control_spacing();
  in.root_width = popout_ ? gtk_widget_get_allocated_width(root_) : frames_.root.w;
  if (frames_.controls && !popout_) in.detached_width = frames_.controls->w;
  in.reset_button_width = std::ceil(reset_width_);
  in.higher_label_width = end_label_size(0).first;
  in.smaller_label_width = end_label_size(1).first;
  return layout_edit_controls(in);
}

// The footer at the bottom of the root unless it stands apart, and the comparison above it.
void EmbeddedView::layout_root(double width, double height) {
  controls_layout_ = edit_layout();
  Rect preview{0, 0, width, height};
  if (gtk_widget_get_parent(footer_) == root_) {
    const BodyLayout body = layout_body(width, height, controls_layout_);
    preview = body.preview;
    Rect footer = controls_layout_.footer_hidden ? Rect{} : body.footer;
    // While a mode switch runs, the footer's top moves with its height and the preview above follows it.
    if (mode_tick_) {
      const double h = std::min(footer_height_, height);
      preview.h = std::max(0.0, preview.h + footer.h - h);
      footer = {footer.x, height - h, footer.w, h};
    }
    frame_box_place(root_, footer_, footer);
  }
  frame_box_place(root_, preview_, preview);
  layout_tools(preview);
}

ToolButton EmbeddedView::tool_state(const std::string& tool) const {
  ToolButton b;
  GtkWidget* widget = tool_button(tool);
  if (!widget) return b;
  b.present = true;
  const bool active = editor_.mode() == tool;
  b.expansion = active ? 1 : 0;
  b.expanded = active && tool != "compress" ? preview_button_expanded_width(widget) : 24;
  return b;
}

GtkWidget* EmbeddedView::tool_button(const std::string& tool) const {
  const auto it = tools_.find(tool);
  return it == tools_.end() ? nullptr : it->second;
}

// As the comparison lays them out: crop at the top left, trim at the top right, the strength's button only
// with compact tools; the button of the mode shown stands expanded with its "done" title.
void EmbeddedView::layout_tools(const Rect& preview) {
  ComparisonInput in;
  in.W = preview.w;
  in.H = preview.h;
  in.embedded = true;
  in.compact = editor_.compact_tools() && !popout_;
  in.editing_popout = popout_ != nullptr;
  for (const char* tool : {"crop", "trim", "compress"}) {
    GtkWidget* widget = tool_button(tool);
    if (!widget) continue;
    const std::string name = tool;
    preview_button_set_expansion(widget, editor_.mode() == name ? 1 : 0,
                                 name == "crop"   ? editor_.text("doneCropping", "Done cropping")
                                 : name == "trim" ? editor_.text("doneTrimming", "Done trimming")
                                                  : std::string());
  }
  in.crop = tool_state("crop");
  in.trim = tool_state("trim");
  in.compression = tool_state("compress");
  const ComparisonLayout out = gtk::layout_comparison(in);
  const auto place = [&](const char* tool, const Rect& r, bool hidden) {
    if (GtkWidget* widget = tool_button(tool))
      frame_box_place(root_, widget, hidden ? Rect{} : Rect{preview.x + r.x, preview.y + r.y, r.w, r.h});
  };
  place("crop", out.crop_button, out.crop_hidden);
  place("trim", out.trim_button, out.trim_hidden);
  place("compress", out.compression_button, out.compression_hidden);
  raise_tools();
}

std::pair<double, double> EmbeddedView::end_label_size(std::size_t index) const {
  if (page_drawn_[index]) return *page_drawn_[index];
  return natural_size(end_label(index));
}

void EmbeddedView::layout_quality(double width) {
  const auto higher = end_label_size(0), smaller = end_label_size(1);
  const auto row = layout_strength_row({.width = width,
                                        .narrow = controls_layout_.narrow,
                                        .higher_width = higher.first,
                                        .smaller_width = smaller.first,
                                        .reset_width = std::ceil(reset_width_),
                                        .label_height = higher.second,
                                        .slider_height = natural_size(slider_).second});
  frame_box_place(quality_, higher_, row.higher);
  frame_box_place(quality_, slider_, row.slider);
  frame_box_place(quality_, smaller_, row.smaller);
  frame_box_place(quality_, reset_, row.reset);
  editor_.set_slider_width(row.slider.w);
}

void EmbeddedView::set_slider(double value, bool enabled) {
  if (closed_) return;
  setting_slider_ = true;
  gtk_range_set_value(GTK_RANGE(slider_), value);
  setting_slider_ = false;
  gtk_widget_set_sensitive(slider_, enabled);
}

void EmbeddedView::set_reset_title(const std::string& title, bool visible) {
  if (closed_) return;
  gtk_button_set_label(GTK_BUTTON(reset_), title.c_str());
  gtk_widget_set_visible(reset_, visible);
  gtk_widget_queue_resize(quality_);
}

void EmbeddedView::set_low_end_label(const std::string& text, const std::optional<std::string>& tooltip,
                                     const std::optional<std::string>& spoken_value) {
  if (closed_) return;
  gtk_label_set_text(GTK_LABEL(higher_), text.c_str());
  gtk_widget_set_tooltip_text(higher_, tooltip ? tooltip->c_str() : nullptr);
  strength_slider_set_value_text(slider_, spoken_value);
  gtk_widget_queue_resize(quality_);
}

void EmbeddedView::edit_mode_changed() {
  if (closed_) return;
  edit_controls_->configure(comparison_->media().has_source_player());
  for (GtkWidget* view : {root_, controls_}) gtk_widget_queue_resize(view);
}

void EmbeddedView::output_kind_changed() {
  if (closed_) return;
  comparison_->media().output_kind_changed();
  comparison_->queue_layout();
  for (GtkWidget* view : {root_, controls_, after_}) gtk_widget_queue_resize(view);
}

// Every surface and panel takes the appearance: its window background, and the captions' text colour.
void EmbeddedView::set_dark_appearance(bool dark) {
  if (closed_) return;
  dark_ = dark;
  for (GtkWidget* view : {root_, controls_, after_}) {
    frame_box_set_background(view, dark ? kDarkSurface : kSurface);
    gtk_widget_queue_draw(view);
  }
  comparison_->set_background(dark ? kDarkSurface : kSurface);
  const GdkRGBA& text = dark ? kDarkText : kText;
  g_autofree char* colour = gdk_rgba_to_string(&text);
  const std::string css = "label { color: " + std::string(colour) + "; }";
  gtk_css_provider_load_from_data(captions_css_, css.c_str(), -1, nullptr);
  for (GtkWidget* panel : panels_) gtk_widget_queue_draw(panel);
}

void EmbeddedView::set_primary(const std::string& title, bool enabled) {
  if (closed_) return;
  gtk_button_set_label(GTK_BUTTON(primary_), title.c_str());
  gtk_widget_set_sensitive(primary_, enabled);
}

// The page draws the caption through a hole of its own; ours keeps its place at the page's size, drawing nothing
// and leaving the page's caption to assistive technology.
void EmbeddedView::set_page_drawn_label(std::size_t index, double width, double height) {
  if (closed_ || index > 1) return;
  page_drawn_[index] = std::pair{width, height};
  GtkWidget* label = end_label(index);
  gtk_widget_set_opacity(label, 0);
  atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_REDUNDANT_OBJECT);
  gtk_widget_queue_resize(quality_);
}

void EmbeddedView::update_visibility() {
  const bool shown = placed_ && visible_;
  // In the popout the root shows whatever the page says; the output pane stays in its picture.
  gtk_widget_set_visible(root_, shown || popout_);
  gtk_widget_set_visible(controls_, shown && frames_.controls.has_value());
  gtk_widget_set_visible(after_, shown && frames_.after.has_value() && !popout_);
  // The panels show only while the views they stand over do, and never while the popout is open.
  for (GtkWidget* panel : panels_) gtk_widget_set_visible(panel, shown && !popout_);
}

double EmbeddedView::mode_target_height() const { return edit_layout().footer_height; }

// A mode switch shows the new mode's controls and moves the footer to their height over 0.18 s on the root's
// frame clock, easing in and out; without animation, or while the root is not on screen, it goes there at
// once. A switch during another starts from the height reached.
void EmbeddedView::edit_mode_switched(bool animated) {
  if (closed_) return;
  // The new mode's controls first: the crop rectangle and fields, or the timeline, are made on their first use.
  edit_controls_->configure(comparison_->media().has_source_player());
  update_playback();
  stop_mode_animation();
  mode_start_height_ = footer_height_;
  mode_start_crop_ = crop_progress_;
  mode_target_height_ = mode_target_height();
  if (!animated || !gtk_widget_get_mapped(root_)) return mode_step(1);
  mode_step(0);
  mode_start_time_ = -1;
  mode_tick_ = gtk_widget_add_tick_callback(root_, on_mode_tick, this, nullptr);
}

void EmbeddedView::mode_step(double p) {
  footer_height_ = mode_start_height_ + (mode_target_height_ - mode_start_height_) * p;
  const double crop = editor_.mode() == "crop" ? 1 : 0;
  crop_progress_ = mode_start_crop_ + (crop - mode_start_crop_) * p;
  gtk_widget_set_visible(footer_, footer_height_ > 0);
  gtk_widget_queue_resize(root_);
  comparison_->queue_layout();
}

gboolean EmbeddedView::on_mode_tick(GtkWidget*, GdkFrameClock* clock, gpointer self) {
  auto* view = static_cast<EmbeddedView*>(self);
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (view->mode_start_time_ < 0) view->mode_start_time_ = now;
  const double a = std::min(double(now - view->mode_start_time_) / G_USEC_PER_SEC / 0.18, 1.0);
  view->mode_step(a * a * (3 - 2 * a));
  if (a < 1) return G_SOURCE_CONTINUE;
  view->mode_tick_ = 0;
  return G_SOURCE_REMOVE;
}

void EmbeddedView::stop_mode_animation() {
  if (mode_tick_) gtk_widget_remove_tick_callback(root_, std::exchange(mode_tick_, 0));
}

bool EmbeddedView::open_popout(const std::string& tool) {
  if (closed_ || !overlay_ || popout_) return false;
  stop_mode_animation();
  const std::string file = editor_.index() < editor_.files().size() ? editor_.files()[editor_.index()] : "";
  popout_ = std::make_unique<Popout>(editor_, overlay_, webview_, root_, after_, frames_.controls ? nullptr : slider_,
                                     tool, file);
  // Apart controls come along into the window, so that the strength slider is there to take the focus, and an
  // apart after pane goes back into the comparison.
  seat_views();
  if (frames_.controls && tool == "compress") gtk_window_set_focus(GTK_WINDOW(popout_->window()), slider_);
  update_visibility();
  return true;
}

void EmbeddedView::close_popout() {
  if (!popout_) return;
  stop_mode_animation();
  popout_.reset();
  seat_views();
  update_visibility();
}

// A panel takes the pointer over its frame and never the focus; it draws nothing but a native close button.
GtkWidget* EmbeddedView::make_panel() {
  GtkWidget* panel = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(panel), FALSE);
  gtk_widget_set_can_focus(panel, FALSE);
  gtk_widget_set_app_paintable(panel, TRUE);
  gtk_widget_add_events(panel, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                   GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK |
                                   GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(panel, "button-press-event", G_CALLBACK(on_panel_button), this);
  g_signal_connect(panel, "button-release-event", G_CALLBACK(on_panel_button), this);
  g_signal_connect(panel, "motion-notify-event", G_CALLBACK(on_panel_motion), this);
  g_signal_connect(panel, "enter-notify-event", G_CALLBACK(on_panel_crossing), this);
  g_signal_connect(panel, "leave-notify-event", G_CALLBACK(on_panel_crossing), this);
  g_signal_connect(panel, "scroll-event", G_CALLBACK(on_panel_scroll), this);
  g_signal_connect(panel, "draw", G_CALLBACK(on_panel_draw), this);
  g_object_ref_sink(panel);
  if (overlay_) overlay_add(overlay_, panel);
  return panel;
}

void EmbeddedView::set_input_panels(const std::vector<InputPanel>& panels) {
  if (closed_) return;
  while (panels_.size() > panels.size()) {
    if (pressed_panel_ == panels_.back()) pressed_panel_ = nullptr;
    if (hovered_panel_ == panels_.back()) hovered_panel_ = nullptr;
    shots_.erase(panels_.back());
    let_go(panels_.back());
    panels_.pop_back();
  }
  while (panels_.size() < panels.size()) panels_.push_back(make_panel());
  panel_specs_ = panels;
  for (std::size_t i = 0; i < panels.size(); ++i) {
    GtkWidget* panel = panels_[i];
    overlay_place(panel, rect_of(panels[i].frame));
    gtk_widget_set_tooltip_text(panel, panels[i].tooltip.empty() ? nullptr : panels[i].tooltip.c_str());
    gtk_widget_queue_draw(panel);
  }
  update_visibility();
  // A shown panel has its window now (the overlay's, its own): the pointing hand goes on it.
  for (std::size_t i = 0; i < panels.size(); ++i) {
    GdkWindow* window = gtk_widget_get_realized(panels_[i]) ? gtk_widget_get_window(panels_[i]) : nullptr;
    if (!window) continue;
    GdkCursor* hand =
        panels[i].pointing_hand ? gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer") : nullptr;
    gdk_window_set_cursor(window, hand);
    if (hand) g_object_unref(hand);
  }
  // A shown menu panel gets a fresh picture of the page under it; a round one draws none.
  for (std::size_t i = 0; i < panels.size(); ++i) {
    auto& shot = shots_[panels_[i]];
    if (!shot) shot = std::make_shared<PanelShot>();
    shot->panel = panels_[i];
    if (panels[i].control != "menu") {
      if (shot->image) cairo_surface_destroy(std::exchange(shot->image, nullptr));
      continue;
    }
    shot->region = rect_of(panels[i].frame);
    if (gtk_widget_get_visible(panels_[i])) snapshot_menu(shot);
  }
}

void EmbeddedView::snapshot_menu(const std::shared_ptr<PanelShot>& shot) {
  if (shot->pending) {
    shot->dirty = true;
    return;
  }
  shot->pending = true;
  shot->dirty = false;
  std::weak_ptr<PanelShot> weak = shot;
  std::weak_ptr<bool> alive = alive_;
  snapshot_page(webview_, shot->region, [this, weak, alive](cairo_surface_t* image) {
    auto taken = weak.lock();
    if (!taken || alive.expired()) {
      if (image) cairo_surface_destroy(image);
      return;
    }
    taken->pending = false;
    // A failed picture keeps the one before.
    if (image) {
      if (taken->image) cairo_surface_destroy(taken->image);
      taken->image = image;
      gtk_widget_queue_draw(taken->panel);
    }
    if (taken->dirty && !closed_ && gtk_widget_get_visible(taken->panel)) snapshot_menu(taken);
  });
}

void EmbeddedView::panel_input(GtkWidget* panel, const char* kind, double x, double y,
                               const std::optional<ScrollDelta>& scroll) {
  const auto it = std::find(panels_.begin(), panels_.end(), panel);
  if (closed_ || it == panels_.end()) return;
  const auto& spec = panel_specs_[std::size_t(it - panels_.begin())];
  editor_.overlay_input(spec.control, kind, spec.frame.x + x, spec.frame.y + y, scroll);
}

gboolean EmbeddedView::on_panel_button(GtkWidget* panel, GdkEventButton* event, gpointer self) {
  auto* view = static_cast<EmbeddedView*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    view->pressed_panel_ = panel;
    gtk_widget_queue_draw(panel);
    view->panel_input(panel, "press", event->x, event->y, std::nullopt);
    return TRUE;
  }
  if (event->type != GDK_BUTTON_RELEASE) return TRUE;
  const bool pressed_here = std::exchange(view->pressed_panel_, nullptr) == panel;
  gtk_widget_queue_draw(panel);
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < gtk_widget_get_allocated_width(panel) &&
                      event->y < gtk_widget_get_allocated_height(panel);
  // The panel may be gone after any message, when the page answers at once.
  view->panel_input(panel, "release", event->x, event->y, std::nullopt);
  if (pressed_here && inside) view->panel_input(panel, "click", event->x, event->y, std::nullopt);
  view->panel_input(panel, "hover", event->x, event->y, std::nullopt);
  return TRUE;
}

gboolean EmbeddedView::on_panel_motion(GtkWidget* panel, GdkEventMotion* event, gpointer self) {
  auto* view = static_cast<EmbeddedView*>(self);
  view->panel_input(panel, view->pressed_panel_ == panel ? "drag" : "hover", event->x, event->y, std::nullopt);
  return TRUE;
}

gboolean EmbeddedView::on_panel_crossing(GtkWidget* panel, GdkEventCrossing* event, gpointer self) {
  auto* view = static_cast<EmbeddedView*>(self);
  if (event->type == GDK_ENTER_NOTIFY)
    view->hovered_panel_ = panel;
  else if (view->hovered_panel_ == panel)
    view->hovered_panel_ = nullptr;
  gtk_widget_queue_draw(panel);
  view->panel_input(panel, event->type == GDK_ENTER_NOTIFY ? "hover" : "leave", event->x, event->y, std::nullopt);
  return TRUE;
}

gboolean EmbeddedView::on_panel_scroll(GtkWidget* panel, GdkEventScroll* event, gpointer self) {
  ScrollDelta delta;
  switch (event->direction) {
    case GDK_SCROLL_SMOOTH: {
      gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &delta.x, &delta.y);
      // A touchpad's deltas are in pixels; a wheel's smooth steps are still lines.
      GdkDevice* source = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event));
      delta.precise = source && gdk_device_get_source(source) == GDK_SOURCE_TOUCHPAD;
      break;
    }
    case GDK_SCROLL_UP: delta.y = -1; break;
    case GDK_SCROLL_DOWN: delta.y = 1; break;
    case GDK_SCROLL_LEFT: delta.x = -1; break;
    case GDK_SCROLL_RIGHT: delta.x = 1; break;
  }
  static_cast<EmbeddedView*>(self)->panel_input(panel, "scroll", event->x, event->y, delta);
  return TRUE;
}

// A native close button, inset 6 points from the panel: a dark disc with a light cross.
gboolean EmbeddedView::on_panel_draw(GtkWidget* panel, cairo_t* cr, gpointer self) {
  auto* view = static_cast<EmbeddedView*>(self);
  const auto it = std::find(view->panels_.begin(), view->panels_.end(), panel);
  if (it == view->panels_.end()) return FALSE;
  const double w = gtk_widget_get_allocated_width(panel), h = gtk_widget_get_allocated_height(panel);
  if (const auto shot = view->shots_.find(panel); shot != view->shots_.end() && shot->second->image) {
    cairo_surface_t* image = shot->second->image;
    const double iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    cairo_save(cr);
    if (iw > 0 && ih > 0) cairo_scale(cr, w / iw, h / ih);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  const InputPanel& spec = view->panel_specs_[std::size_t(it - view->panels_.begin())];
  if (!spec.native_close) return FALSE;
  // The page's colours for the pointer's state, else our own dark plate with a light cross. An enabled button
  // grows under the pointer and shrinks while pressed; a disabled one stays put, faded.
  const bool pressed = view->pressed_panel_ == panel, hovered = view->hovered_panel_ == panel;
  const CloseStyle& style = spec.close_style;
  const Rgba plate = (pressed ? style.press : hovered ? style.hover : style.normal).value_or(Rgba{0.2, 0.2, 0.2, 0.9});
  const Rgba cross = style.foreground.value_or(Rgba{1, 1, 1, 1});
  const double scale = !spec.pointing_hand ? 1 : pressed ? 0.92 : hovered ? 1.1 : 1;
  const double r = std::max(std::min(w, h) / 2 - 6, 0.0) * scale, a = 4 * scale;
  cairo_push_group(cr);
  cairo_arc(cr, w / 2, h / 2, r, 0, 2 * G_PI);
  cairo_set_source_rgba(cr, plate.r, plate.g, plate.b, plate.a);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, cross.r, cross.g, cross.b, cross.a);
  cairo_set_line_width(cr, 4.0 / 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, w / 2 - a, h / 2 - a);
  cairo_line_to(cr, w / 2 + a, h / 2 + a);
  cairo_move_to(cr, w / 2 + a, h / 2 - a);
  cairo_line_to(cr, w / 2 - a, h / 2 + a);
  cairo_stroke(cr);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, spec.pointing_hand ? 1 : 0.45);
  return FALSE;
}

void EmbeddedView::cut_embedded(const HostHoles& root, const HostHoles& controls, const HostHoles& after) {
  if (closed_) return;
  frame_box_set_cutouts(root_, cutouts_of(root));
  frame_box_set_cutouts(controls_, cutouts_of(controls));
  frame_box_set_cutouts(after_, cutouts_of(after));
}

std::unique_ptr<EditorView> make_embedded_view(Editor& editor, void* webview) {
  GtkOverlay* overlay = overlay_of_webview(webview);
  if (!overlay) return nullptr;
  return std::make_unique<EmbeddedView>(editor, overlay, GTK_WIDGET(webview));
}

}  // namespace mph::editor::gtk
