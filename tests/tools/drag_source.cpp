// A drag as a file manager makes it, for the whole-application tests: a small window offers the given files
// as text/uri-list, and synthetic pointer events (XTest) drag from it to a point of another window, where
// they let go. Exits 0 once the target has taken the drop, 1 when the drop was refused, 2 on a usage or
// display problem or when nothing ended within the time limit.
//
//   mph_drag_source --window TITLE --at X,Y FILE...
//
// X,Y are relative to the named window's top-left corner (the first viewable top-level of that title).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Drag {
  std::string title;
  int at_x = 0, at_y = 0;
  std::vector<std::string> uris;
  GtkWidget* window = nullptr;
  GdkDragContext* context = nullptr;
  Display* display = nullptr;
  int from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  int step = 0;
  int code = 2;
};

constexpr int kSourceSize = 80;
// Pointer moves, each after the last one's events were handled.
constexpr int kLiftSteps = 4;
constexpr int kTravelSteps = 25;
// Moves over the target before letting go: it asks for the data and answers the offer meanwhile. On a
// loaded machine its answer can come later: the hover goes on until the target has accepted the offer.
constexpr int kHoverSteps = 15;

bool accepted(const Drag& drag) { return drag.context && gdk_drag_context_get_selected_action(drag.context) != 0; }

Window find_window(Display* display, Window under, const std::string& title) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

void move(Drag& drag, int x, int y) {
  XTestFakeMotionEvent(drag.display, -1, x, y, CurrentTime);
  XFlush(drag.display);
}

void button(Drag& drag, bool down) {
  XTestFakeButtonEvent(drag.display, 1, down ? True : False, CurrentTime);
  XFlush(drag.display);
}

gboolean next_step(gpointer data) {
  auto& drag = *static_cast<Drag*>(data);
  const int step = drag.step++;
  if (step == 0) {
    move(drag, drag.from_x, drag.from_y);
  } else if (step == 1) {
    button(drag, true);
  } else if (step < 2 + kLiftSteps) {
    const int lifted = step - 1;
    move(drag, drag.from_x - 6 * lifted, drag.from_y - 6 * lifted);
  } else if (step < 2 + kLiftSteps + kTravelSteps) {
    const double part = static_cast<double>(step - 1 - kLiftSteps) / kTravelSteps;
    const int start_x = drag.from_x - 6 * kLiftSteps, start_y = drag.from_y - 6 * kLiftSteps;
    move(drag, start_x + static_cast<int>((drag.to_x - start_x) * part),
         start_y + static_cast<int>((drag.to_y - start_y) * part));
  } else if (step < 2 + kLiftSteps + kTravelSteps + kHoverSteps || !accepted(drag)) {
    move(drag, drag.to_x + (step % 2), drag.to_y);
  } else {
    move(drag, drag.to_x, drag.to_y);
    button(drag, false);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean start(gpointer data) {
  auto& drag = *static_cast<Drag*>(data);
  drag.display = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(drag.window));
  const Window root = DefaultRootWindow(drag.display);
  const Window target = find_window(drag.display, root, drag.title);
  if (!target) {
    std::fprintf(stderr, "no viewable window titled \"%s\"\n", drag.title.c_str());
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  Window child = 0;
  XTranslateCoordinates(drag.display, target, root, drag.at_x, drag.at_y, &drag.to_x, &drag.to_y, &child);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(drag.window), &x, &y);
  drag.from_x = x + kSourceSize / 2;
  drag.from_y = y + kSourceSize / 2;
  g_timeout_add(100, next_step, &drag);
  return G_SOURCE_REMOVE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto& drag = *static_cast<Drag*>(user);
  std::vector<gchar*> uris;
  for (auto& uri : drag.uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer user) { static_cast<Drag*>(user)->context = context; }

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer user) {
  auto& drag = *static_cast<Drag*>(user);
  if (drag.code == 2) drag.code = 0;
  gtk_main_quit();
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer user) {
  std::fprintf(stderr, "the drop was not taken (result %d)\n", static_cast<int>(result));
  static_cast<Drag*>(user)->code = 1;
  return TRUE;
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "the drag did not end in time\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  Drag drag;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
      drag.title = argv[++i];
    } else if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d", &drag.at_x, &drag.at_y) != 2) return 2;
    } else {
      gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
      if (!uri) {
        std::fprintf(stderr, "not an absolute path: %s\n", argv[i]);
        return 2;
      }
      drag.uris.emplace_back(uri);
      g_free(uri);
    }
  }
  if (drag.title.empty() || drag.uris.empty()) {
    std::fprintf(stderr, "usage: %s --window TITLE --at X,Y FILE...\n", argv[0]);
    return 2;
  }

  drag.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(drag.window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(drag.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(drag.window), kSourceSize, kSourceSize);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  gtk_window_move(GTK_WINDOW(drag.window), screen.width - kSourceSize - 20, screen.height - kSourceSize - 20);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(drag.window), box);
  GtkTargetEntry offer{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &offer, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &drag);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), &drag);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &drag);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), &drag);
  gtk_widget_show_all(drag.window);
  // Once the window is on screen and its position is known.
  g_timeout_add(300, start, &drag);
  g_timeout_add_seconds(60, give_up, nullptr);
  gtk_main();
  return drag.code;
}
