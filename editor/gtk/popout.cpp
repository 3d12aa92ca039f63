#include "editor/gtk/popout.h"

#include <algorithm>

#include "editor/core/editor.h"
#include "editor/gtk/frame_box.h"
#include "editor/gtk/layout.h"
#include "editor/gtk/overlay_host.h"

namespace mph::editor::gtk {
namespace {

constexpr const char* kPicture = "mph-popout-picture";

// A placeholder draws its picture scaled to fill its frame on both axes.
gboolean draw_picture(GtkWidget* widget, cairo_t* cr, gpointer) {
  auto* picture = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(widget), kPicture));
  if (!picture) return FALSE;
  const double pw = cairo_image_surface_get_width(picture), ph = cairo_image_surface_get_height(picture);
  if (pw <= 0 || ph <= 0) return FALSE;
  cairo_scale(cr, gtk_widget_get_allocated_width(widget) / pw, gtk_widget_get_allocated_height(widget) / ph);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  return FALSE;
}

// The work area of the monitor that shows `widget`'s window, or the whole screen without one.
Size work_area_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {1000, 530};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return {double(area.width), double(area.height)};
}

}  // namespace

Popout::Popout(Editor& editor, GtkOverlay* overlay, GtkWidget* webview, GtkWidget* root, GtkWidget* after,
               GtkWidget* slider, const std::string& tool, const std::string& file)
    : editor_(editor), overlay_(GTK_OVERLAY(g_object_ref(overlay))), webview_(webview), root_(root) {
  // Pictures first, while the views still lie in the page with their holes: each goes directly below its view.
  placeholders_.push_back(leave_picture(root_));
  if (after && gtk_widget_get_visible(after)) {
    placeholders_.push_back(leave_picture(after));
    after_ = after;
    gtk_widget_hide(after_);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  GtkWidget* parent = gtk_widget_get_toplevel(webview_);
  // Not destroyed with its parent: the root lives in it until the editor closes it.
  g_object_ref(window_);
  if (GTK_IS_WINDOW(parent) && gtk_widget_is_toplevel(parent))
    gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(parent));
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
  const Size size = content_size_for(file, work_area_of(webview_));
  gtk_window_set_default_size(GTK_WINDOW(window_), int(size.w), int(size.h));
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  // The root fills the window below a 44-point bar with the close button at the left and the done button at
  // the right, 12 points in from the sides and 8 from the bottom.
  body_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(bar, -1, 44);
  close_ = gtk_button_new_with_label("×");
  gtk_button_set_relief(GTK_BUTTON(close_), GTK_RELIEF_NONE);
  gtk_widget_set_size_request(close_, 24, 24);
  gtk_widget_set_valign(close_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(close_, 10);
  gtk_widget_set_tooltip_text(close_, editor_.text("close", "Close").c_str());
  gtk_widget_set_can_focus(close_, FALSE);
  const std::string done = tool == "crop"   ? editor_.text("doneCropping", "Done cropping")
                           : tool == "trim" ? editor_.text("doneTrimming", "Done trimming")
                                            : editor_.text("done", "Done");
  done_ = gtk_button_new_with_label(done.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(done_), GTK_STYLE_CLASS_SUGGESTED_ACTION);
  gtk_widget_set_valign(done_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_end(done_, 12);
  gtk_widget_set_can_default(done_, TRUE);
  gtk_box_pack_start(GTK_BOX(bar), close_, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(bar), done_, FALSE, FALSE, 0);
  g_signal_connect(close_, "clicked", G_CALLBACK(on_finish), this);
  g_signal_connect(done_, "clicked", G_CALLBACK(on_finish), this);
  gtk_box_pack_start(GTK_BOX(body_), bar, FALSE, FALSE, 0);

  // In the window nothing of the page lies over the root.
  frame_box_set_cutouts(root_, Cutouts{});
  gtk_container_remove(GTK_CONTAINER(overlay_), root_);
  gtk_widget_set_hexpand(root_, TRUE);
  gtk_widget_set_vexpand(root_, TRUE);
  gtk_widget_set_margin_start(root_, 12);
  gtk_widget_set_margin_end(root_, 12);
  gtk_widget_set_margin_bottom(root_, 8);
  gtk_box_pack_start(GTK_BOX(body_), root_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), body_);
  gtk_widget_show_all(bar);
  gtk_widget_show(body_);
  gtk_widget_show(root_);
  gtk_window_set_default(GTK_WINDOW(window_), done_);
  gtk_window_set_focus(GTK_WINDOW(window_), tool == "compress" && slider ? slider : done_);
  // Without a shown page window the popout is made but not shown.
  if (GTK_IS_WINDOW(parent) && gtk_widget_get_visible(parent)) gtk_window_present(GTK_WINDOW(window_));
}

Popout::~Popout() {
  // The root goes back directly above the web view; its frame is still the one the page gave it. A page
  // window already gone has taken the overlay down and gets nothing back.
  gtk_container_remove(GTK_CONTAINER(body_), root_);
  for (auto setter : {gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_bottom})
    setter(root_, 0);
  gtk_widget_set_hexpand(root_, FALSE);
  gtk_widget_set_vexpand(root_, FALSE);
  if (gtk_widget_get_parent(GTK_WIDGET(overlay_))) {
    overlay_add(overlay_, root_);
    gtk_overlay_reorder_overlay(overlay_, root_, 0);
  }
  if (after_) gtk_widget_show(after_);
  for (GtkWidget* picture : placeholders_) {
    gtk_widget_destroy(picture);
    g_object_unref(picture);
  }
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  g_object_unref(overlay_);
}

// A picture of `view` as its widget tree draws it, holes and all, at its frame in the page, directly below it.
GtkWidget* Popout::leave_picture(GtkWidget* view) {
  // A view that changed since its last layout is laid out again at its frame first: GTK draws no widget
  // that waits for its layout, and the picture is to show what the view shows now.
  GtkAllocation frame;
  gtk_widget_get_allocation(view, &frame);
  gtk_widget_get_preferred_size(view, nullptr, nullptr);
  gtk_widget_size_allocate(view, &frame);
  const int w = std::max(gtk_widget_get_allocated_width(view), 1),
            h = std::max(gtk_widget_get_allocated_height(view), 1);
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(picture);
  if (gtk_widget_is_drawable(view)) gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  GtkWidget* placeholder = gtk_drawing_area_new();
  g_object_ref_sink(placeholder);
  g_object_set_data_full(G_OBJECT(placeholder), kPicture, picture,
                         [](gpointer s) { cairo_surface_destroy(static_cast<cairo_surface_t*>(s)); });
  g_signal_connect(placeholder, "draw", G_CALLBACK(draw_picture), nullptr);
  int index = 0;
  gtk_container_child_get(GTK_CONTAINER(overlay_), view, "index", &index, nullptr);
  overlay_add(overlay_, placeholder);
  overlay_place(placeholder, overlay_frame(view));
  gtk_overlay_reorder_overlay(overlay_, placeholder, index);
  gtk_widget_show(placeholder);
  return placeholder;
}

// Escape is the close button and Return the done button; both finish the popout.
gboolean Popout::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  if (event->keyval != GDK_KEY_Escape && event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter)
    return FALSE;
  static_cast<Popout*>(self)->editor_.finish_popout();
  return TRUE;
}

// A close of the window finishes the popout instead; the window itself stays until the editor drops it.
gboolean Popout::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Popout*>(self)->editor_.finish_popout();
  return TRUE;
}

void Popout::on_finish(GtkWidget*, gpointer self) { static_cast<Popout*>(self)->editor_.finish_popout(); }

}  // namespace mph::editor::gtk
