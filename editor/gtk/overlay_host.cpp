/*
 * Places native widgets over a web view by rounding a frame stored on each child into the
 * rectangle its GtkOverlay allocates. Adding a child hooks the overlay's position signal once and
 * stores an empty frame; placing it later changes that frame and queues a resize, whose layout
 * pass reads it back. Page pictures take a separate path, through one process-wide function the
 * host installs.
 */
#include "editor/gtk/overlay_host.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mph::editor::gtk {
namespace {

constexpr const char* kFrame = "mph-overlay-frame";
constexpr const char* kPlacing = "mph-overlay-placing";

Rect* frame_of(GtkWidget* child) { return static_cast<Rect*>(g_object_get_data(G_OBJECT(child), kFrame)); }

// Children of ours are where their frame says; the overlay places any other child itself.
gboolean child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer) {
  const Rect* frame = frame_of(child);
  if (!frame) return FALSE;
  out->x = int(std::lround(frame->x));
  out->y = int(std::lround(frame->y));
  out->width = std::max(0, int(std::lround(frame->w)));
  out->height = std::max(0, int(std::lround(frame->h)));
  return TRUE;
}

}  // namespace

GtkOverlay* overlay_of_webview(void* webview) {
  if (!webview || !GTK_IS_WIDGET(webview)) return nullptr;
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(webview));
  return GTK_IS_OVERLAY(parent) ? GTK_OVERLAY(parent) : nullptr;
}

void overlay_add(GtkOverlay* overlay, GtkWidget* child) {
  if (!g_object_get_data(G_OBJECT(overlay), kPlacing)) {
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(child_position), nullptr);
    g_object_set_data(G_OBJECT(overlay), kPlacing, GINT_TO_POINTER(1));
  }
  // Added again, a child keeps its frame; the destroy function frees it with the child.
  if (!frame_of(child))
    g_object_set_data_full(G_OBJECT(child), kFrame, new Rect{}, [](gpointer r) { delete static_cast<Rect*>(r); });
  gtk_overlay_add_overlay(overlay, child);
}

void overlay_place(GtkWidget* child, const Rect& frame) {
  Rect* stored = frame_of(child);
  // A child that was not added through overlay_add has no frame, so placing it does nothing; an
  // unchanged frame returns early to spare a layout pass.
  if (!stored || *stored == frame) return;
  *stored = frame;
  gtk_widget_queue_resize(child);
}

PageSnapshot& page_snapshot() {
  static auto* snapshot = new PageSnapshot();
  return *snapshot;
}

void install_page_snapshot(PageSnapshot snapshot) { page_snapshot() = std::move(snapshot); }

void snapshot_page(GtkWidget* webview, const Rect& region, std::function<void(cairo_surface_t*)> done) {
  if (!page_snapshot()) return done(nullptr);
  page_snapshot()(webview, region, std::move(done));
}

Rect overlay_frame(GtkWidget* child) {
  const Rect* frame = frame_of(child);
  return frame ? *frame : Rect{};
}

}  // namespace mph::editor::gtk
