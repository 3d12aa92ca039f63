// The editor harness: opens editors from a JSON file through the editor's flat functions, prints every callback
// as one JSON line on standard output and takes one JSON command a line on standard input:
//   {"command": "result", "result": {...}}      a preview result for the open editors
//   {"command": "update", "update": {...}}      an update for the embedded editor
//   {"command": "screenshot", "path": "a.png"}  draws the front editor window's widget tree into a PNG and
//                                               answers with the frames of its parts in window pixels
//   {"command": "quit"}
// The file holds one opening or a list of them: {"open": "compression" | "edit", "options": {EditorOptions}}.
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "editor/core/editor.h"
#include "editor/editor.h"
#include "editor/gtk/editor_window.h"

using nlohmann::json;

namespace {

void emit(const json& line) { std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl; }

// Each editor's context is its number in the file, kept for the life of the process.
std::size_t id_of(void* context) { return *static_cast<std::size_t*>(context); }

void open_editor(const json& entry, std::size_t id) {
  const std::string options = entry.value("options", json::object()).dump();
  void* context = new std::size_t(id);
  if (entry.value("open", "compression") == "edit") {
    MPHShowQuickEditEditor(
        options.c_str(), context,
        [](void* c, const char* text) {
          emit({{"event", "editCompletion"},
                {"editor", id_of(c)},
                {"reply", text ? json::parse(text, nullptr, false) : json()}});
        },
        [](void* c, const char* text) {
          emit({{"event", "editRequest"}, {"editor", id_of(c)}, {"request", json::parse(text, nullptr, false)}});
        });
  } else {
    MPHShowCompressionEditor(
        options.c_str(), context,
        [](void* c, int32_t result) {
          emit({{"event", "completion"}, {"editor", id_of(c)}, {"result", result}});
        },
        [](void* c, uint64_t index, int32_t strength, uint64_t generation, double position, double duration,
           double frame_rate) {
          emit({{"event", "request"},
                {"editor", id_of(c)},
                {"index", index},
                {"strength", strength},
                {"generation", generation},
                {"position", position},
                {"duration", duration},
                {"frameRate", frame_rate}});
        });
  }
}

GtkWidget* front_editor_window() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), "editor-window") == 0)
      found = GTK_WIDGET(l->data);
  g_list_free(windows);
  return found;
}

// The frames of the named parts, in the window's pixels.
json frames_of(GtkWidget* window) {
  json frames = json::object();
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* w) {
    const char* name = gtk_widget_get_name(w);
    if (name && g_strcmp0(name, G_OBJECT_TYPE_NAME(w)) != 0 && gtk_widget_get_child_visible(w)) {
      int x = 0, y = 0;
      if (gtk_widget_translate_coordinates(w, window, 0, 0, &x, &y))
        frames[name] = {x, y, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)};
    }
    if (GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* l = children; l; l = l->next) visit(GTK_WIDGET(l->data));
      g_list_free(children);
    }
  };
  visit(window);
  if (GtkWidget* titlebar = gtk_window_get_titlebar(GTK_WINDOW(window))) visit(titlebar);
  return frames;
}

void screenshot(const std::string& path) {
  GtkWidget* window = front_editor_window();
  if (!window) {
    emit({{"event", "screenshot"}, {"error", "no editor window"}});
    return;
  }
  while (!gtk_widget_get_mapped(window) || gtk_widget_get_allocated_width(window) <= 1)
    g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // The panes show their files and results first (documents load in the background, new views fade in).
  for (const auto& editor : mph::editor::open_editors()) {
    auto* view = dynamic_cast<mph::editor::gtk::EditorWindow*>(editor->view());
    if (!view || view->widgets().window != window) continue;
    const gint64 give_up = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!view->media().settled() && g_get_monotonic_time() < give_up) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
  }
  // One more frame, whose layout places whatever the panes have just put in.
  bool painted = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  const gulong handler = g_signal_connect(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) { *static_cast<bool*>(p) = true; }), &painted);
  gtk_widget_queue_draw(window);
  while (!painted) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(clock, handler);
  const int w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  emit({{"event", "screenshot"},
        {"path", path},
        {"written", written},
        {"width", w},
        {"height", h},
        {"frames", frames_of(window)}});
}

gboolean read_command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  const json command = json::parse(line ? line : "", nullptr, false);
  g_free(line);
  if (!command.is_object()) return G_SOURCE_CONTINUE;
  const std::string name = command.value("command", "");
  if (name == "result") {
    MPHUpdateCompressionPreview(command.value("result", json::object()).dump().c_str());
  } else if (name == "update") {
    MPHUpdateAppPreview(command.value("update", json::object()).dump().c_str());
  } else if (name == "screenshot") {
    screenshot(command.value("path", "editor.png"));
  } else if (name == "quit") {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s editors.json\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  std::ifstream in(argv[1]);
  const json document = json::parse(in, nullptr, false);
  if (document.is_discarded()) {
    std::fprintf(stderr, "%s is not JSON\n", argv[1]);
    return 2;
  }
  mph::editor::gtk::register_editor_windows();
  // The editor's functions belong to the thread that owns the default main context.
  g_main_context_acquire(nullptr);
  const json openings = document.is_array() ? document : json::array({document});
  std::size_t id = 0;
  for (const auto& entry : openings) open_editor(entry, id++);
  emit({{"event", "opened"}, {"editors", id}});
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), read_command, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
