/*
 * Follows the conversions a running application publishes on the session bus and tells Files when
 * a file's state changes. start connects in the background; until that succeeds, find and cancel
 * do nothing. Once connected, find answers from properties cached on this side, while watch
 * remembers which files Files has asked about. A signal from the bus leads from the object's URI
 * to those files and makes Files ask about them again. All of this shares one State under one
 * mutex.
 */
#include "finder-extension/module/progress_client.h"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>

namespace mph::finder::module {

namespace {

void log_line(const std::string& line) { g_warning("%s", line.c_str()); }

// GLib records the address of a GWeakRef, so the object must not be copied or moved. The lists
// hold it through unique_ptr, which keeps the address fixed when a vector grows.
struct WeakFile {
  GWeakRef ref;
  explicit WeakFile(NautilusFileInfo* file) { g_weak_ref_init(&ref, file); }
  ~WeakFile() { g_weak_ref_clear(&ref); }
  WeakFile(const WeakFile&) = delete;
  WeakFile& operator=(const WeakFile&) = delete;
};

// Reads the proxy's cache, without a round trip on the bus. A property that is missing or of
// another type gives an empty string; the text is copied before the variant is released.
std::string string_property(GDBusProxy* proxy, const char* name) {
  GVariant* value = g_dbus_proxy_get_cached_property(proxy, name);
  std::string out = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                        ? g_variant_get_string(value, nullptr)
                        : "";
  if (value != nullptr) g_variant_unref(value);
  return out;
}

// Same as above for 64-bit counts, with the caller choosing the value that stands for "not known".
std::int64_t count_property(GDBusProxy* proxy, const char* name, std::int64_t otherwise) {
  GVariant* value = g_dbus_proxy_get_cached_property(proxy, name);
  std::int64_t out =
      value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_INT64) ? g_variant_get_int64(value) : otherwise;
  if (value != nullptr) g_variant_unref(value);
  return out;
}

// Returns a new reference the caller must release, or null when the object doesn't carry the
// progress interface.
GDBusProxy* progress_proxy(GDBusObject* object) {
  return G_DBUS_PROXY(g_dbus_object_get_interface(object, kProgressInterface));
}

}  // namespace

struct ProgressClient::State {
  // Guards all the fields below.
  std::mutex mutex;
  // Set when the connection is requested, not when it is ready, and taken back if the request
  // fails.
  bool started = false;
  // Null until the connection is ready, then kept for the rest of the process.
  GDBusObjectManager* manager = nullptr;
  // Every file Files asked about since the client started, by URI; entries of finalized files are pruned.
  std::map<std::string, std::vector<std::unique_ptr<WeakFile>>> files;
  // Number of remembered files at which watch next clears out dead entries.
  std::size_t pruned_at = 64;

  // Asks Files to read the extension info of the files at `uri` again, outside the lock: Files may call back in.
  void invalidate(const std::string& uri) {
    std::vector<NautilusFileInfo*> alive;
    {
      std::lock_guard lock(mutex);
      auto found = files.find(uri);
      if (found == files.end()) return;
      for (const auto& weak : found->second) {
        // g_weak_ref_get returns a strong reference or null, so the files collected here stay
        // alive after the lock is released.
        if (auto* file = static_cast<NautilusFileInfo*>(g_weak_ref_get(&weak->ref))) alive.push_back(file);
      }
    }
    for (auto* file : alive) {
      nautilus_file_info_invalidate_extension_info(file);
      g_object_unref(file);
    }
  }

  void invalidate_object(GDBusObject* object) {
    GDBusProxy* proxy = progress_proxy(object);
    if (proxy == nullptr) return;
    std::string uri = string_property(proxy, "Uri");
    g_object_unref(proxy);
    if (!uri.empty()) invalidate(uri);
  }
};

ProgressClient& ProgressClient::instance() {
  static ProgressClient* client = new ProgressClient();
  return *client;
}

ProgressClient::State& ProgressClient::state() {
  // Never deleted, because the pending request and the signal handlers keep its bare address.
  static State* instance = new State();
  return *instance;
}

bool ProgressClient::started() const {
  auto& s = const_cast<ProgressClient*>(this)->state();
  std::lock_guard lock(s.mutex);
  return s.started;
}

void ProgressClient::start() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.started) return;
    // Set under the same lock as the check, so two calls in a row can't make two connections.
    s.started = true;
  }
  // Never starts the application: only one already running publishes anything.
  g_dbus_object_manager_client_new_for_bus(
      G_BUS_TYPE_SESSION, G_DBUS_OBJECT_MANAGER_CLIENT_FLAGS_DO_NOT_AUTO_START, kApplicationName, kProgressManagerPath,
      nullptr, nullptr, nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        GDBusObjectManager* manager = g_dbus_object_manager_client_new_for_bus_finish(result, &error);
        if (manager == nullptr) {
          // No progress to show for now, and nothing else changes; the next file or menu tries again.
          log_line(std::string("Morphelio: couldn't follow conversion progress: ") +
                   (error != nullptr ? error->message : "unknown error"));
          g_clear_error(&error);
          std::lock_guard lock(s->mutex);
          s->started = false;
          return;
        }
        auto changed = +[](GDBusObjectManager*, GDBusObject* object, gpointer data) {
          static_cast<State*>(data)->invalidate_object(object);
        };
        g_signal_connect(manager, "object-added", G_CALLBACK(changed), s);
        g_signal_connect(manager, "object-removed", G_CALLBACK(changed), s);
        g_signal_connect(manager, "interface-proxy-properties-changed",
                         G_CALLBACK(+[](GDBusObjectManagerClient*, GDBusObjectProxy* object, GDBusProxy*, GVariant*,
                                        const gchar* const*, gpointer data) {
                           static_cast<State*>(data)->invalidate_object(G_DBUS_OBJECT(object));
                         }),
                         s);
        {
          std::lock_guard lock(s->mutex);
          // Stored before the objects are walked below: invalidating a file makes Files ask again,
          // and find needs the manager to answer.
          s->manager = manager;
        }
        // Conversions already running when the connection was made give no "object-added" signal,
        // so their files are refreshed once by hand.
        GList* objects = g_dbus_object_manager_get_objects(manager);
        for (GList* l = objects; l != nullptr; l = l->next) s->invalidate_object(G_DBUS_OBJECT(l->data));
        g_list_free_full(objects, g_object_unref);
      },
      &s);
}

std::optional<OutputProgress> ProgressClient::find(const std::string& uri) {
  auto& s = state();
  GDBusObjectManager* manager = nullptr;
  {
    std::lock_guard lock(s.mutex);
    // The extra reference lets the search run without the lock and keeps the manager valid
    // meanwhile.
    if (s.manager != nullptr) manager = G_DBUS_OBJECT_MANAGER(g_object_ref(s.manager));
  }
  if (manager == nullptr) return std::nullopt;
  std::optional<OutputProgress> out;
  GList* objects = g_dbus_object_manager_get_objects(manager);
  for (GList* l = objects; l != nullptr && !out; l = l->next) {
    GDBusProxy* proxy = progress_proxy(G_DBUS_OBJECT(l->data));
    if (proxy == nullptr) continue;
    if (string_property(proxy, "Uri") == uri) {
      // An unknown total becomes -1, which the menu takes as a reason to show no percentage.
      out = OutputProgress{g_dbus_object_get_object_path(G_DBUS_OBJECT(l->data)), count_property(proxy, "Total", -1),
                           count_property(proxy, "Completed", 0)};
    }
    g_object_unref(proxy);
  }
  g_list_free_full(objects, g_object_unref);
  g_object_unref(manager);
  return out;
}

// Remembers a file once per URI, by weak reference, so watching doesn't keep it alive. Several
// file objects may share a URI, and all of them are refreshed.
void ProgressClient::watch(NautilusFileInfo* file, const std::string& uri) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto& refs = s.files[uri];
  for (const auto& weak : refs) {
    GObject* known = static_cast<GObject*>(g_weak_ref_get(&weak->ref));
    // The reference is only needed to learn the address; the comparison below doesn't touch the
    // object.
    if (known != nullptr) g_object_unref(known);
    if (known == G_OBJECT(file)) return;
  }
  refs.push_back(std::make_unique<WeakFile>(file));
  std::size_t count = 0;
  for (const auto& [key, list] : s.files) count += list.size();
  // Clearing visits all entries, so it waits until the count reaches the mark.
  if (count < s.pruned_at) return;
  for (auto it = s.files.begin(); it != s.files.end();) {
    std::erase_if(it->second, [](const std::unique_ptr<WeakFile>& weak) {
      GObject* alive = static_cast<GObject*>(g_weak_ref_get(&weak->ref));
      if (alive != nullptr) g_object_unref(alive);
      return alive == nullptr;
    });
    it = it->second.empty() ? s.files.erase(it) : std::next(it);
  }
  count = 0;
  for (const auto& [key, list] : s.files) count += list.size();
  // The next mark is twice what survived, but at least 64: with 50 left it is 100, with 10 left it
  // stays 64. Clearing thus stays rare even when many files are alive.
  s.pruned_at = std::max<std::size_t>(64, count * 2);
}

void ProgressClient::cancel(const std::string& object_path) {
  auto& s = state();
  GDBusObjectManager* manager = nullptr;
  {
    std::lock_guard lock(s.mutex);
    if (s.manager != nullptr) manager = G_DBUS_OBJECT_MANAGER(g_object_ref(s.manager));
  }
  if (manager == nullptr) return;
  // Null when the object is gone, for instance because the output was finished while the menu was
  // open; there is nothing left to cancel then.
  auto* proxy = G_DBUS_PROXY(g_dbus_object_manager_get_interface(manager, object_path.c_str(), kProgressInterface));
  g_object_unref(manager);
  if (proxy == nullptr) return;
  // Sent without waiting, so Files isn't held up. The answer matters only for logging an error,
  // and the pending call keeps the proxy alive after the release below.
  g_dbus_proxy_call(
      proxy, "Cancel", nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
        if (answer != nullptr) g_variant_unref(answer);
        if (error != nullptr) {
          log_line(std::string("Morphelio: couldn't cancel the conversion: ") + error->message);
          g_clear_error(&error);
        }
      },
      nullptr);
  g_object_unref(proxy);
}

}  // namespace mph::finder::module
