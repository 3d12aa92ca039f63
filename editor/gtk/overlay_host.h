// Native views over the converter's page: overlay children of the overlay that holds the page's web view,
// above it, each at a frame in the overlay's top-left coordinates. A windowed frame box placed here takes its
// cut-outs into the overlay's window for it, so the page gets the pointer in the holes.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "editor/gtk/layout.h"

namespace mph::editor::gtk {

// The overlay that holds `webview` (a GtkWidget); none when the web view sits elsewhere.
GtkOverlay* overlay_of_webview(void* webview);
// Adds `child` on top of the overlay's children, placed nowhere until `overlay_place`.
void overlay_add(GtkOverlay* overlay, GtkWidget* child);
// Moves `child` to `frame`; a frame without area leaves it unallocated.
void overlay_place(GtkWidget* child, const Rect& frame);
Rect overlay_frame(GtkWidget* child);

// A picture of a region of the page's web view (its own top-left points), taken after pending screen
// updates; `done` gets it (and its reference) on the main thread, or none when there is none. The host
// installs how.
using PageSnapshot =
    std::function<void(GtkWidget* webview, const Rect& region, std::function<void(cairo_surface_t*)> done)>;
void install_page_snapshot(PageSnapshot snapshot);
// Without an installed way, `done` gets none at once.
void snapshot_page(GtkWidget* webview, const Rect& region, std::function<void(cairo_surface_t*)> done);

}  // namespace mph::editor::gtk
