// The desktop's notification server and file manager for the whole-application tests: owns their names on
// the session bus, prints "ready" and then one line per call ("Notify (...)", "ShowItems (...)"), and clicks
// every notice that offers to show its file, as a user would.
#include <cstdio>
#include <cstring>

#include "tests/fakes/desktop_servers.h"

int main() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 1;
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
  g_main_loop_run(loop);
  return 0;
}
