/*
 * Keeps one record per output path and mirrors it as a D-Bus object that clients can list, read
 * and cancel. start() creates and exports a record, set() raises its counts, and finish() or
 * discard() takes it out of the path map and withdraws the object, after a delay or at once. The
 * registry's mutex is not recursive, so signals, cancel actions and calls that lock again are made
 * after it is released. A finished object outlives its path entry for a moment, which is why there
 * are two maps.
 */
#include "core/quick/file_progress.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/quick/quick_state.h"

namespace mph::quick {

// Purely lexical, so links are not resolved and the file need not exist. "/out//./a b.png" and
// "/out/a b.png" give the same key.
std::string path_key(const std::filesystem::path& path) {
  // "/a/b/." normalises to "/a/b/": the trailing separator names no component.
  std::string key = path.lexically_normal().generic_string();
  // The root alone, "/", has size 1 and keeps its slash.
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace mph::quick

namespace mph::quick::progress {
namespace {

constexpr auto kWithdrawDelay = std::chrono::milliseconds(600);

// attach() parses this once. The variants built below have to match these signatures.
const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects">
      <arg type="a{oa{sa{sv}}}" name="objects" direction="out"/>
    </method>
    <signal name="InterfacesAdded">
      <arg type="o" name="object"/>
      <arg type="a{sa{sv}}" name="interfaces"/>
    </signal>
    <signal name="InterfacesRemoved">
      <arg type="o" name="object"/>
      <arg type="as" name="interfaces"/>
    </signal>
  </interface>
  <interface name="io.morphelio.Morphelio.FileProgress1">
    <method name="Cancel"/>
    <property name="Uri" type="s" access="read"/>
    <property name="Total" type="x" access="read"/>
    <property name="Completed" type="x" access="read"/>
    <property name="Cancellable" type="b" access="read"/>
  </interface>
</node>)";

// Counts and the abandoned flag change under the registry mutex. Shared pointers keep a record
// alive for a bus call or a delayed withdrawal after the maps have dropped it.
struct Published {
  std::string uri;
  std::string object_path;
  std::int64_t total = -1;
  std::int64_t completed = 0;
  CancelAction on_cancel;
  // Whether the placeholder was there when the progress began, and whether it has gone since.
  bool placed = false;
  bool abandoned = false;
  guint registration = 0;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Published>> entries;   // by path key
  std::map<std::string, std::shared_ptr<Published>> exported;  // by object path, until unexported
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  guint manager = 0;
  // Counts up for the life of the process, so starting the same output again gives a new object
  // path: ".../FileProgress/1", then ".../2".
  std::uint64_t next = 1;
  // Set by the first attach even when there is no bus, so a failed lookup is not repeated for each
  // output.
  bool tried = false;
};

// Allocated once and not destroyed, so the detached threads of finish() can still lock the mutex
// while the process exits.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

GDBusInterfaceInfo* interface_info(const char* name) {
  return g_dbus_node_info_lookup_interface(registry().info, name);
}

// The caller holds the registry mutex, as the counts may change on another thread. The variant
// comes back floating and is taken over by the container it is put in.
GVariant* properties_of(const Published& item) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "Uri", g_variant_new_string(item.uri.c_str()));
  g_variant_builder_add(&builder, "{sv}", "Total", g_variant_new_int64(item.total));
  g_variant_builder_add(&builder, "{sv}", "Completed", g_variant_new_int64(item.completed));
  g_variant_builder_add(&builder, "{sv}", "Cancellable", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&builder);
}

GVariant* interfaces_of(const Published& item) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sa{sv}}"));
  g_variant_builder_add(&builder, "{s@a{sv}}", kInterface, properties_of(item));
  return g_variant_builder_end(&builder);
}

void on_manager_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "GetManagedObjects") != 0) return;
  auto& reg = registry();
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
  {
    // Held for the whole walk, so the list and the counts belong to one moment; the reply goes out
    // after the release.
    std::lock_guard lock(reg.mutex);
    for (const auto& [path, item] : reg.exported) {
      g_variant_builder_add(&builder, "{o@a{sa{sv}}}", path.c_str(), interfaces_of(*item));
    }
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&builder)));
}

// Returns a shared pointer so the record survives a withdrawal on another thread. It takes the
// mutex itself, so call it without holding it.
std::shared_ptr<Published> exported_at(const char* object_path) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.exported.find(object_path);
  return found == reg.exported.end() ? nullptr : found->second;
}

void on_item_call(GDBusConnection*, const char*, const char* object_path, const char*, const char* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Cancel") != 0) return;
  auto item = exported_at(object_path);
  // Only the page hears of it: its job's clean-up discards the reservation, and with it this progress. The
  // caller's answer comes once the page has been told, so a cancel that returned has been passed on.
  if (item && item->on_cancel) item->on_cancel();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_item_property(GDBusConnection*, const char*, const char* object_path, const char*, const char* name,
                           GError** error, gpointer) {
  auto item = exported_at(object_path);
  if (!item) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "No such progress");
    return nullptr;
  }
  // Taken after exported_at(), which locks the same mutex and would otherwise deadlock.
  std::lock_guard lock(registry().mutex);
  if (g_strcmp0(name, "Uri") == 0) return g_variant_new_string(item->uri.c_str());
  if (g_strcmp0(name, "Total") == 0) return g_variant_new_int64(item->total);
  if (g_strcmp0(name, "Completed") == 0) return g_variant_new_int64(item->completed);
  // Cancellable is what remains of the four declared properties, and it is constant.
  return g_variant_new_boolean(TRUE);
}

const GDBusInterfaceVTable kManagerVTable = {on_manager_call, nullptr, nullptr, {}};
const GDBusInterfaceVTable kItemVTable = {on_item_call, on_item_property, nullptr, {}};

// The bus the application already holds (GIO shares one session connection per process). Tests get theirs
// from their private bus.
void attach(Registry& reg, GDBusConnection* connection) {
  // The caller holds the mutex. A null connection is kept as "no bus", with which export_item()
  // does nothing.
  reg.tried = true;
  if (!reg.info) reg.info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  reg.bus = connection;
  if (reg.bus && reg.info) {
    reg.manager =
        g_dbus_connection_register_object(reg.bus, kManagerPath, interface_info("org.freedesktop.DBus.ObjectManager"),
                                          &kManagerVTable, nullptr, nullptr, nullptr);
  }
}

// Looks the session bus up on first need. After use_connection() the flag is set, so the session
// bus is not asked for, even when that connection was null.
GDBusConnection* bus() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (!reg.tried) attach(reg, g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return reg.bus;
}

// Call without the mutex, which bus() takes. The record enters the map before its object is
// registered, so an early call finds it, and the signal comes last, so a client reacting to it
// finds the object there.
void export_item(const std::shared_ptr<Published>& item) {
  GDBusConnection* connection = bus();
  if (!connection) return;
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    reg.exported[item->object_path] = item;
  }
  item->registration = g_dbus_connection_register_object(
      connection, item->object_path.c_str(), interface_info(kInterface), &kItemVTable, nullptr, nullptr, nullptr);
  GVariant* interfaces = nullptr;
  {
    std::lock_guard lock(reg.mutex);
    interfaces = interfaces_of(*item);
  }
  g_dbus_connection_emit_signal(connection, nullptr, kManagerPath, "org.freedesktop.DBus.ObjectManager",
                                "InterfacesAdded",
                                g_variant_new("(o@a{sa{sv}})", item->object_path.c_str(), interfaces), nullptr);
}

void unexport_item(const std::shared_ptr<Published>& item) {
  auto& reg = registry();
  GDBusConnection* connection = reg.bus;
  if (!connection || item->registration == 0) return;
  // Unregistered before the signal, so a client told of the removal can no longer reach the
  // object.
  g_dbus_connection_unregister_object(connection, item->registration);
  {
    std::lock_guard lock(reg.mutex);
    reg.exported.erase(item->object_path);
  }
  const char* names[] = {kInterface, nullptr};
  g_dbus_connection_emit_signal(connection, nullptr, kManagerPath, "org.freedesktop.DBus.ObjectManager",
                                "InterfacesRemoved", g_variant_new("(o^as)", item->object_path.c_str(), names),
                                nullptr);
}

// Sends just the values that changed; the trailing null makes an empty list of invalidated names.
void announce(const Published& item, bool total_changed, bool completed_changed) {
  GDBusConnection* connection = registry().bus;
  if (!connection || item.registration == 0 || (!total_changed && !completed_changed)) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  if (total_changed) g_variant_builder_add(&changed, "{sv}", "Total", g_variant_new_int64(item.total));
  if (completed_changed) g_variant_builder_add(&changed, "{sv}", "Completed", g_variant_new_int64(item.completed));
  g_dbus_connection_emit_signal(connection, nullptr, item.object_path.c_str(), "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", g_variant_new("(sa{sv}as)", kInterface, &changed, nullptr),
                                nullptr);
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // The conversion fails for a relative path, for one; the path is then appended as it stands,
  // without escaping.
  if (!uri) return "file://" + path;
  std::string out = uri;
  g_free(uri);
  return out;
}

}  // namespace

void publish() { (void)bus(); }

void start(const std::string& path, CancelAction on_cancel) {
  auto item = std::make_shared<Published>();
  item->uri = file_uri(path);
  item->on_cancel = std::move(on_cancel);
  struct stat info {};
  // lstat looks at the name itself, so a dangling link counts as present. When nothing is there at
  // the start, set() does not take a missing file for a removed one.
  item->placed = ::lstat(path.c_str(), &info) == 0;
  auto& reg = registry();
  std::shared_ptr<Published> replaced;
  {
    std::lock_guard lock(reg.mutex);
    item->object_path = std::string(kManagerPath) + "/" + std::to_string(reg.next++);
    auto& slot = reg.entries[path_key(path)];
    replaced = slot;
    slot = item;
  }
  // A replaced object stays exported, as a second reservation of one path would leave it.
  export_item(item);
}

void set(const std::string& path, double fraction) {
  auto& reg = registry();
  std::shared_ptr<Published> item;
  CancelAction abandoned;
  bool total_changed = false, completed_changed = false;
  {
    std::lock_guard lock(reg.mutex);
    auto found = reg.entries.find(path_key(path));
    if (found == reg.entries.end()) return;
    item = found->second;
    if (item->abandoned) return;
    // ENOENT alone means gone; another failure, such as a folder that can't be searched, leaves
    // the job running.
    if (struct stat info{}; item->placed && ::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
      item->abandoned = true;
      abandoned = item->on_cancel;
    } else {
      // True on the first update, when Total goes from -1 to 1000.
      total_changed = item->total != 1000;
      item->total = 1000;
      // NaN becomes 0 first, because clamp would pass it through and converting it to an integer
      // is undefined. 1.5 is clamped to 1.0 and gives 1000; 0.0004 gives 0.4, cut to 0.
      const double clamped = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
      const auto target = static_cast<std::int64_t>(clamped * 1000);
      if (target > item->completed) {
        item->completed = target;
        completed_changed = true;
      }
    }
  }
  // An empty action falls through to announce(), which sends nothing as both flags are still
  // false.
  if (abandoned) {
    abandoned();
    return;
  }
  announce(*item, total_changed, completed_changed);
}

void abandon(const std::string& path) {
  auto& reg = registry();
  CancelAction abandoned;
  {
    std::lock_guard lock(reg.mutex);
    auto found = reg.entries.find(path_key(path));
    if (found == reg.entries.end() || found->second->abandoned) return;
    // The same flag set() checks, so the two together run the action once. The entry itself stays
    // in the map.
    found->second->abandoned = true;
    abandoned = found->second->on_cancel;
  }
  if (abandoned) abandoned();
}

void finish(const std::string& path) {
  auto& reg = registry();
  std::shared_ptr<Published> item;
  bool total_changed = false, completed_changed = false;
  {
    std::lock_guard lock(reg.mutex);
    auto found = reg.entries.find(path_key(path));
    if (found == reg.entries.end()) return;
    item = found->second;
    // Later updates find no entry, while the object stays exported until the thread below
    // withdraws it. A start() on the same path in the meantime makes an object of its own.
    reg.entries.erase(found);
    total_changed = item->total != 1000;
    // False when updates had already reached 1000, so the completion is not signalled twice.
    completed_changed = item->completed != 1000;
    item->total = 1000;
    item->completed = 1000;
  }
  announce(*item, total_changed, completed_changed);
  std::thread([item] {
    std::this_thread::sleep_for(kWithdrawDelay);
    unexport_item(item);
  }).detach();
}

// The cancel action is not run. A second call, or one after finish(), finds no entry and returns.
void discard(const std::string& path) {
  auto& reg = registry();
  std::shared_ptr<Published> item;
  {
    std::lock_guard lock(reg.mutex);
    auto found = reg.entries.find(path_key(path));
    if (found == reg.entries.end()) return;
    item = found->second;
    reg.entries.erase(found);
  }
  unexport_item(item);
}

void use_connection(void* connection) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (reg.bus && reg.manager) g_dbus_connection_unregister_object(reg.bus, reg.manager);
  reg.manager = 0;
  reg.entries.clear();
  reg.exported.clear();
  attach(reg, static_cast<GDBusConnection*>(connection));
}

// Empty once finish() or discard() has removed the entry, even while the finished object is still
// on the bus.
std::optional<Counts> counts(const std::string& path) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.entries.find(path_key(path));
  if (found == reg.entries.end()) return std::nullopt;
  return Counts{found->second->total, found->second->completed};
}

}  // namespace mph::quick::progress
