#include "editor/gtk/opening_window.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "core/base/startup_trace.h"
#include "editor/gtk/frame_box.h"
#include "editor/gtk/layout.h"

namespace mph::editor::gtk {
namespace {

constexpr double kSpinnerSide = 32;
// How long the first frame is waited for before the work that waits on it goes on regardless (ms).
constexpr guint kFrameWait = 400;

struct Opening {
  GtkWidget* window = nullptr;  // none once the user closed it
  gulong closing = 0, keys = 0;
};

std::map<std::string, Opening>& openings() {
  static auto* all = new std::map<std::string, Opening>();
  return *all;
}

// Handed over, waiting for the editor window being built.
GtkWidget*& offered() {
  static GtkWidget* window = nullptr;
  return window;
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The user closed the window before its editor came: the edit is off.
void dismissed(GtkWidget* window) {
  for (auto& [key, opening] : openings()) {
    if (opening.window == window) opening.window = nullptr;
  }
}

void release(Opening& opening) {
  if (!opening.window) return;
  g_signal_handler_disconnect(opening.window, opening.closing);
  g_signal_handler_disconnect(opening.window, opening.keys);
}

struct FrameWait {
  std::function<void()> work;
  GdkFrameClock* clock = nullptr;
  gulong painted = 0;
  guint fallback = 0;
};

// The first frame came, or the wait for it ended: the other is given up, and the work runs from an idle
// turn, outside the painting.
gboolean first_frame_done(gpointer data) {
  auto* wait = static_cast<FrameWait*>(data);
  startup_trace::mark(wait->painted ? "opening-window-drawn" : "opening-window-not-drawn");
  if (wait->painted) g_signal_handler_disconnect(wait->clock, wait->painted);
  if (wait->fallback) g_source_remove(wait->fallback);
  wait->painted = 0;
  wait->fallback = 0;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer idle) -> gboolean {
        std::unique_ptr<FrameWait> done(static_cast<FrameWait*>(idle));
        if (done->clock) g_object_unref(done->clock);
        done->work();
        return G_SOURCE_REMOVE;
      },
      wait, nullptr);
  return G_SOURCE_REMOVE;
}

// Runs `work` once, on a later turn of the loop after `window` painted its first frame, or after a while
// when no frame comes (a window the desktop keeps from the screen paints none).
void after_first_frame(GtkWidget* window, std::function<void()> work) {
  auto* wait = new FrameWait{std::move(work)};
  wait->clock = gtk_widget_get_frame_clock(window);
  if (wait->clock) {
    g_object_ref(wait->clock);
    wait->painted = g_signal_connect_swapped(wait->clock, "after-paint", G_CALLBACK(first_frame_done), wait);
  }
  wait->fallback = g_timeout_add(
      kFrameWait,
      +[](gpointer data) -> gboolean {
        static_cast<FrameWait*>(data)->fallback = 0;  // this source ends by its own answer
        return first_frame_done(data);
      },
      wait);
}

}  // namespace

void size_editor_window(GtkWidget* window, const std::string& file) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1280, 800};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  const Size size = content_size_for(file, {double(area.width), double(area.height)});
  const int width = int(size.w), height = int(size.h - kEditorHeaderHeight);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GdkGeometry hints{};
  hints.min_width = std::min(700, int(size.w));
  hints.min_height = std::min(300, int(size.h)) - int(kEditorHeaderHeight);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_title(GTK_WINDOW(window), base_name(file).c_str());
  if (gtk_widget_get_mapped(window)) gtk_window_resize(GTK_WINDOW(window), width, height);
}

void show_opening_window(const std::string& key, const std::string& file, std::function<void()> drawn) {
  if (openings().contains(key) || !gdk_display_get_default()) return drawn();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "editor-window");
  // A header of the editor's height in the title bar's place, so the editor's own can replace it on screen.
  GtkWidget* header = frame_box_new(true);
  frame_box_set_minimum(header, 0, int(kEditorHeaderHeight));
  frame_box_use_theme_background(header);
  frame_box_set_layout(header, [](double, double) {});
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  GtkWidget* body = frame_box_new(true);
  frame_box_use_theme_background(body);
  GtkWidget* spinner = gtk_spinner_new();
  frame_box_add(body, spinner);
  frame_box_set_layout(body, [body, spinner](double width, double height) {
    frame_box_place(body, spinner,
                    {(width - kSpinnerSide) / 2, (height - kSpinnerSide) / 2, kSpinnerSide, kSpinnerSide});
  });
  gtk_container_add(GTK_CONTAINER(window), body);
  gtk_spinner_start(GTK_SPINNER(spinner));
  size_editor_window(window, file);
  Opening opening{.window = window};
  opening.closing =
      g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* closed, GdkEvent*, gpointer) -> gboolean {
                         dismissed(closed);
                         return FALSE;
                       }),
                       nullptr);
  // Escape closes it as it closes the editor.
  opening.keys = g_signal_connect(window, "key-press-event",
                                  G_CALLBACK(+[](GtkWidget* pressed, GdkEventKey* e, gpointer) -> gboolean {
                                    if (e->keyval != GDK_KEY_Escape) return FALSE;
                                    dismissed(pressed);
                                    gtk_widget_destroy(pressed);
                                    return TRUE;
                                  }),
                                  nullptr);
  openings()[key] = opening;
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  startup_trace::mark("opening-window-shown");
  after_first_frame(window, std::move(drawn));
}

bool hand_over_opening_window(const std::string& key) {
  auto found = openings().find(key);
  if (found == openings().end()) return true;
  Opening opening = found->second;
  openings().erase(found);
  if (!opening.window) return false;
  release(opening);
  if (GtkWidget* earlier = std::exchange(offered(), opening.window)) gtk_widget_destroy(earlier);
  return true;
}

GtkWidget* take_opening_window() {
  GtkWidget* window = std::exchange(offered(), nullptr);
  if (!window) return nullptr;
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_destroy(child);
  return window;
}

void close_opening_window(const std::string& key) {
  if (auto found = openings().find(key); found != openings().end()) {
    Opening opening = found->second;
    openings().erase(found);
    release(opening);
    if (opening.window) gtk_widget_destroy(opening.window);
  }
  if (GtkWidget* untaken = std::exchange(offered(), nullptr)) gtk_widget_destroy(untaken);
}

}  // namespace mph::editor::gtk
