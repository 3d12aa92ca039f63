// The colours of the running GTK theme that the editor's hand-drawn surfaces take, so that they follow a dark
// theme along with the theme's text.
#pragma once

#include <gtk/gtk.h>

namespace mph::editor::look {

// The theme's window background ("theme_bg_color") as `widget`'s style sees it; Adwaita's light window colour
// where the theme names none.
GdkRGBA window_colour(GtkWidget* widget);

// The theme's selection colour ("theme_selected_bg_color"), the accent of handles and marks; Adwaita's blue
// where the theme names none.
GdkRGBA accent_colour(GtkWidget* widget);

}  // namespace mph::editor::look
