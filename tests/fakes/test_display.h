// The display every toolkit test draws on: the X11 backend of the virtual display, the stock theme and one
// device pixel per point, so pictures and pixel probes do not depend on the machine's desktop settings.
#pragma once

#include <gtk/gtk.h>

namespace mph::testing {

// Sets the display up and starts the toolkit; false when no display can be opened.
inline bool open_test_display(int* argc = nullptr, char*** argv = nullptr) {
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_setenv("GTK_THEME", "Adwaita", TRUE);
  g_setenv("GDK_SCALE", "1", TRUE);
  return gtk_init_check(argc, argv);
}

}  // namespace mph::testing
