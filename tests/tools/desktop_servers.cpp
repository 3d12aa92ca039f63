// The desktop's notification server and file manager as stand-ins on the session bus, for whole-application
// runs on a bus of their own: owns their names, prints "ready" and then one line per call ("Notify (...)",
// "ShowItems (['file:///…'], '')"), and clicks every notice that offers to show its file, as a user would.
// Ends when its standard input ends (a test that keeps the pipe open stops it with a signal).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/fakes/desktop_servers.h"

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error != nullptr ? error->message : "unknown");
    return 1;
  }
  mph::testing::DesktopServers servers(bus);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  servers.on_call = [&servers](const std::string& method, const std::string& parameters, guint32 id) {
    std::printf("%s %s\n", method.c_str(), parameters.c_str());
    std::fflush(stdout);
    if (id == 0 || parameters.find("['default'") == std::string::npos) return;
    struct Click {
      mph::testing::DesktopServers* servers;
      guint32 id;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 300,
        [](gpointer data) -> gboolean {
          auto* click = static_cast<Click*>(data);
          click->servers->click(click->id);
          return G_SOURCE_REMOVE;
        },
        new Click{&servers, id}, [](gpointer data) { delete static_cast<Click*>(data); });
  };
  std::printf("ready\n");
  std::fflush(stdout);
  std::thread([loop] {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    g_main_loop_quit(loop);
  }).detach();
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
