/*
 * Answers D-Bus calls to the desktop's notification and file manager names with canned replies and
 * keeps a text line of each call. The constructor registers both objects with one shared handler,
 * then requests the names; after that the handler records a call, tells the listener and replies,
 * in that order. The recorded lines are guarded by a mutex, so a test may read them from another
 * thread while calls arrive. The listener is not under that mutex, so set it before the first call
 * can come. The connection's main context must be running for calls to be answered.
 */
#pragma once

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mph::testing {

// The desktop's notification server and file manager, as fakes on a session bus: a bus of a unit test's own,
// or the private bus of a whole-application run (tests/fakes/desktop_servers_main.cpp).
class DesktopServers {
 public:
  // Takes the connection; the names are owned on it once the constructor returns.
  explicit DesktopServers(GDBusConnection* connection) : connection_(connection) {
    static const char* xml = R"(<node>
      <interface name="org.freedesktop.Notifications">
        <method name="GetServerInformation">
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
        </method>
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
        </method>
      </interface>
      <interface name="org.freedesktop.FileManager1">
        <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
      </interface>
    </node>)";
    // The order of the interfaces in the XML matters, because the registrations below pick them by
    // index: 0 is notifications, 1 the file manager.
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The handler captures nothing, so it converts to a plain C function pointer. One static table
    // can then serve every instance, each arriving through `self`.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* servers = static_cast<DesktopServers*>(self);
          gchar* text = g_variant_print(parameters, FALSE);
          const std::string line = std::string(method) + " " + text;
          g_free(text);
          {
            // The inner block releases the lock before the listener runs. A listener may therefore
            // call `calls()`, which would otherwise deadlock on this non-recursive mutex.
            std::lock_guard lock(servers->mutex_);
            servers->calls_.push_back(line);
          }
          if (servers->on_call_) servers->on_call_(line);
          if (g_strcmp0(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
          } else if (g_strcmp0(method, "Notify") == 0) {
            // Ids count up from 1 for each instance. The id a caller asks to replace is ignored,
            // so a replacement gets a new number too.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++servers->next_id_));
          } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr,
        nullptr,
        {}};
    // Both objects are registered before the names are requested, so a client that sees a name
    // owned also finds its object.
    g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info_->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", info_->interfaces[1], &vtable, this,
                                      nullptr, nullptr);
    for (const char* name : {"org.freedesktop.Notifications", "org.freedesktop.FileManager1"}) {
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
    }
  }
  // Drops the reference handed to the constructor; a caller that goes on using the connection must
  // hold its own.
  ~DesktopServers() {
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
  }

  DesktopServers(const DesktopServers&) = delete;
  DesktopServers& operator=(const DesktopServers&) = delete;

  // Told of each call ("ShowItems (['file:///…'], '')") on the thread of the connection's context.
  void on_call(std::function<void(const std::string&)> told) { on_call_ = std::move(told); }

  std::vector<std::string> calls(const std::string& method) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& call : calls_) {
      if (call.starts_with(method + " ")) out.push_back(call.substr(method.size() + 1));
    }
    return out;
  }
  // Acts as a click on the notification's default action. `id` is the number that Notify returned,
  // so 1 for the first, and it is not checked here.
  void click(guint32 id) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
  }

 private:
  GDBusConnection* connection_;
  GDBusNodeInfo* info_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  guint32 next_id_ = 0;
  std::function<void(const std::string&)> on_call_;
};

}  // namespace mph::testing
