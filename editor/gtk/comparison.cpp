/*
 * Shows a source and its result as two panes in one frame box, with a divider and two captions
 * over them. A divider drag, a change of the reveal flag or a move of the after pane positions
 * nothing in the comparison itself: it queues a resize, and layout() then places everything.
 * layout() gathers the owner's arrangement, the divider's fraction and the caption widths, passes
 * them to layout_comparison() and applies the answer. Whether the after pane stands apart is read
 * from its current parent, so there is no separate flag to keep in step. The media views are built
 * last, on finished panes, and destroyed first.
 */
#include "editor/gtk/comparison.h"

#include <utility>

#include "editor/gtk/frame_box.h"
#include "editor/gtk/layout.h"
#include "editor/gtk/widgets.h"

namespace mph::editor::gtk {
namespace {

// Places every child of a pane over the whole pane.
void fill_children(GtkWidget* box) {
  // The children are listed anew on every layout, so widgets added to the pane later are covered
  // too. Freeing the list leaves the widgets alone.
  frame_box_set_layout(box, [box](double w, double h) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* l = children; l; l = l->next) frame_box_place(box, GTK_WIDGET(l->data), {0, 0, w, h});
    g_list_free(children);
  });
}

double natural_width(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(widget, &minimum, &natural);
  return natural;
}

}  // namespace

Comparison::Comparison(Editor& editor, GtkWidget* preview, bool embedded)
    : editor_(editor), embedded_(embedded), view_(frame_box_new(false)), after_(frame_box_new(true)) {
  // A new widget's reference is floating. Sinking it gives this object a reference of its own,
  // without which removing the after pane from a container could destroy it.
  g_object_ref_sink(view_);
  g_object_ref_sink(after_);
  frame_box_set_layout(view_, [this](double w, double h) { layout(w, h); });
  frame_box_add(preview, view_);
  before_ = frame_box_new(true);
  for (GtkWidget* pane : {before_, after_}) {
    frame_box_use_theme_background(pane);
    fill_children(pane);
    frame_box_add(view_, pane);
  }
  gtk_widget_set_name(before_, "before-pane");
  gtk_widget_set_name(after_, "after-pane");
  // The new fraction is ignored here because layout() reads it back from the divider.
  divider_ = divider_new([this](double) { queue_layout(); });
  // The divider spans the picture: its tooltip goes beside the picture, not over its middle at the handle.
  set_tooltip_clear_of(divider_,
                       editor_.text("comparisonHint", "Drag to compare before and after. Use arrow keys to adjust."),
                       divider_);
  atk_object_set_name(gtk_widget_get_accessible(divider_),
                      editor_.text("comparison", "Before and after comparison").c_str());
  gtk_widget_set_name(divider_, "divider");
  frame_box_add(view_, divider_);
  before_caption_ = gtk_label_new(editor_.text("before", "Before").c_str());
  after_caption_ = gtk_label_new(editor_.text("after", "After").c_str());
  // Captions float over the panes, so each sits in a window of its own that lets the pointer through.
  for (GtkWidget* caption : {before_caption_, after_caption_}) {
    style_caption(caption);
    GtkWidget* host = frame_box_new(true);
    fill_children(host);
    frame_box_set_cutouts(host, {.input_disabled = true});
    frame_box_add(host, caption);
    frame_box_add(view_, host);
    gtk_widget_show(caption);
    gtk_widget_show(host);
  }
  for (GtkWidget* widget : {view_, before_, after_, divider_}) gtk_widget_show(widget);
  media_ = std::make_unique<MediaViews>(editor_, before_, after_, preview);
}

Comparison::~Comparison() {
  // The media views work on the panes, so they go while the panes still exist.
  media_.reset();
  // The layout callbacks capture `this`, and the view may live on in its parent. They are cleared
  // so that a later size pass cannot call into a destroyed object; the host of a pane standing
  // apart needs the same.
  frame_box_set_layout(view_, {});
  if (GtkWidget* parent = gtk_widget_get_parent(after_)) {
    if (parent != view_) frame_box_set_layout(parent, {});
    gtk_container_remove(GTK_CONTAINER(parent), after_);
  }
  g_object_unref(after_);
  g_object_unref(view_);
}

void Comparison::show_file() {
  media_->show_file();
  divider_set_fraction(divider_, 0.5);
  divider_set_avoids_transport(divider_, media_->has_source_player());
  gtk_label_set_text(GTK_LABEL(before_caption_), media_->before_caption().c_str());
}

void Comparison::set_reveal(bool reveal) {
  reveal_ = reveal;
  queue_layout();
}

void Comparison::set_after_label(const std::string& text, const std::optional<std::string>& tooltip) {
  gtk_label_set_text(GTK_LABEL(after_caption_), text.c_str());
  // Without a tooltip, null takes away the one set for an earlier label.
  gtk_widget_set_tooltip_text(after_caption_, tooltip ? tooltip->c_str() : nullptr);
  media_->after_label_changed(text);
}

void Comparison::set_background(const GdkRGBA& colour) {
  for (GtkWidget* pane : {before_, after_}) frame_box_set_background(pane, colour);
}

void Comparison::queue_layout() { gtk_widget_queue_resize(view_); }

bool Comparison::after_apart() const { return gtk_widget_get_parent(after_) != view_; }

void Comparison::set_after_host(GtkWidget* host) {
  GtkWidget* into = host ? host : view_;
  // Already in place: returning here avoids taking the pane out and putting it back, which would
  // unmap and map it again.
  if (gtk_widget_get_parent(after_) == into) return;
  if (GtkWidget* parent = gtk_widget_get_parent(after_)) {
    // The old host's layout would go on placing a pane that is no longer its child.
    if (parent != view_) frame_box_set_layout(parent, {});
    gtk_container_remove(GTK_CONTAINER(parent), after_);
  }
  if (host) {
    // Apart, nothing of the comparison is cut out of it: the pane shows whole.
    frame_box_add(host, after_);
    frame_box_set_layout(host, [this, host](double w, double h) { frame_box_place(host, after_, {0, 0, w, h}); });
    // Changes a copy of the current cut-outs, so the other settings are kept. Once the pane is
    // back, layout() finds -1 different from the fraction it wants and sets the reveal again.
    Cutouts cut = frame_box_cutouts(after_);
    cut.reveal_fraction = -1;
    frame_box_set_cutouts(after_, cut);
  } else {
    frame_box_insert_below(view_, after_, divider_);
  }
  gtk_widget_show(after_);
  queue_layout();
}

void Comparison::layout(double W, double H) {
  // Without a callback from the owner the defaults apply: no crop, no tool buttons, two panes.
  const Arrangement arranged = arrangement ? arrangement() : Arrangement{};
  const bool apart = after_apart();
  ComparisonInput in;
  in.W = W;
  in.H = H;
  in.embedded = embedded_;
  // With the after pane apart, the before pane has the comparison to itself, as for a single video.
  in.single_video = arranged.single_video || apart;
  in.reveal = reveal_;
  in.crop_progress = arranged.crop_progress;
  in.compact = arranged.compact;
  in.editing_popout = arranged.editing_popout;
  in.crop = arranged.crop;
  in.trim = arranged.trim;
  in.compression = arranged.compression;
  in.divider_fraction = divider_fraction(divider_);
  in.before_caption_width = natural_width(before_caption_);
  in.after_caption_width = natural_width(after_caption_);
  const auto out = gtk::layout_comparison(in);
  frame_box_place(view_, before_, flipped(out.before_pane, H));
  // Hidden parts get an empty rectangle instead of gtk_widget_hide, so their visibility flag stays
  // untouched between passes.
  if (!apart) frame_box_place(view_, after_, out.after_hidden ? Rect{} : flipped(out.after_pane, H));
  // Beside pictures, the audio comparison lies over its side's pane, whose caption gives way to the plot's.
  const bool mixed = media_->mixed_media() && media_->audio_comparison();
  const bool before_caption_hidden = mixed && media_->audio_before();
  const bool after_caption_hidden = out.after_hidden || (mixed && !media_->audio_before());
  // Each caption sits in a host box, and it is that host which is a child of the view and gets
  // placed.
  frame_box_place(view_, gtk_widget_get_parent(before_caption_),
                  before_caption_hidden ? Rect{} : flipped(out.before_caption, H));
  frame_box_place(view_, gtk_widget_get_parent(after_caption_),
                  after_caption_hidden ? Rect{} : flipped(out.after_caption, H));
  frame_box_place(view_, divider_, out.divider_hidden ? Rect{} : flipped(out.divider, H));
  gtk_widget_set_opacity(divider_, out.divider_alpha);
  // The cut-outs of a pane standing apart were settled by set_after_host() and must not be
  // overwritten here.
  if (apart) return;
  Cutouts cut = frame_box_cutouts(after_);
  // Set only on a change, so that an ordinary layout pass does not reapply the same cut-outs.
  if (cut.reveal_fraction != out.reveal_fraction) {
    cut.reveal_fraction = out.reveal_fraction;
    frame_box_set_cutouts(after_, cut);
  }
}

}  // namespace mph::editor::gtk
