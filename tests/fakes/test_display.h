// The display every toolkit test draws on: the X11 backend of the virtual display, the stock theme and one
// device pixel per point, so pictures and pixel probes do not depend on the machine's desktop settings.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace mph::testing {

// Sets the display up and starts the toolkit; false when no display can be opened.
inline bool open_test_display(int* argc = nullptr, char*** argv = nullptr) {
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_setenv("GTK_THEME", "Adwaita", TRUE);
  g_setenv("GDK_SCALE", "1", TRUE);
  return gtk_init_check(argc, argv);
}

// Runs what the main loop has ready, without waiting.
inline void settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the main loop until `done` holds; the test's own time limit stands behind it.
inline void run_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
  settle();
}

// The virtual display's pointer and keyboard, driven as a user would; the command's exit status.
inline int xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()); }

}  // namespace mph::testing
