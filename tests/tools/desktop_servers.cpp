// The desktop's notification server and file manager as stand-ins on the session bus, for whole-application
// runs on a bus of their own: owns the names, then prints each call it answers as one line
// ("ShowItems (['file:///…'], '')") and "ready" once the names are held. Ends with its standard input.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tests/fakes/desktop_servers.h"

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error != nullptr ? error->message : "unknown");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  mph::testing::DesktopServers servers(bus);
  servers.on_call([](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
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
