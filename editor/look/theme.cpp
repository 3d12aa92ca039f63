/*
 * Resolves named theme colours through the widget's style on every call and caches nothing.
 */
#include "editor/look/theme.h"

namespace mph::editor::look {

namespace {

GdkRGBA named(GtkWidget* widget, const char* name, GdkRGBA fallback) {
  GdkRGBA colour = fallback;
  // Set again on failure, so the result doesn't depend on what the lookup left there.
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), name, &colour)) colour = fallback;
  return colour;
}

}  // namespace

GdkRGBA window_colour(GtkWidget* widget) { return named(widget, "theme_bg_color", {0.965, 0.961, 0.957, 1}); }

GdkRGBA accent_colour(GtkWidget* widget) { return named(widget, "theme_selected_bg_color", {0.21, 0.52, 0.89, 1}); }

}  // namespace mph::editor::look
