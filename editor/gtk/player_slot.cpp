/*
 * Takes the player's widget, or a drawing area painted black when it has none, and keeps its own
 * reference, so the widget outlives its removal from a container.
 */
#include "editor/gtk/player_slot.h"

namespace mph::editor::gtk {

PlayerSlot::PlayerSlot() {
  widget_ = player_.widget();
  if (!widget_) {
    widget_ = gtk_drawing_area_new();
    g_signal_connect(widget_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_set_source_rgb(cr, 0, 0, 0);
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     nullptr);
  }
  g_object_ref_sink(widget_);
  // A parent's show_all passes it by; it needs a show of its own.
  gtk_widget_set_no_show_all(widget_, TRUE);
}

PlayerSlot::~PlayerSlot() {
  player_.unload();
  if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_container_remove(GTK_CONTAINER(parent), widget_);
  g_object_unref(widget_);
}

}  // namespace mph::editor::gtk
