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
  // The toolkit's own theme, whatever the machine's; a run may ask for its dark variant.
  if (g_strcmp0(g_getenv("GTK_THEME"), "Adwaita:dark") != 0) g_setenv("GTK_THEME", "Adwaita", TRUE);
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

// A key pressed or released on `window` through the toolkit's own path, as the display delivers it. A window
// that a press before has closed gets nothing.
inline void send_key(GtkWidget* window, guint keyval, GdkModifierType state, bool press) {
  if (!gtk_widget_get_window(window)) return;
  GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.time = GDK_CURRENT_TIME;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
      count > 0)
    event->key.hardware_keycode = guint16(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The virtual display's pointer and keyboard, driven as a user would; the command's exit status.
inline int xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()); }

}  // namespace mph::testing
