// The Nautilus module: a thin layer that hands the selection to the core and turns its menu into Nautilus
// items. Only glib/gio and the extension's own types cross here; no GTK, because Files runs GTK 4.
#include <dlfcn.h>
#include <gio/gio.h>
// The umbrella header declares the entry points without C linkage of its own.
extern "C" {
#include <nautilus-extension.h>
}

#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "finder-extension/core/finder_core.h"
#include "finder-extension/module/module_files.h"
#include "finder-extension/module/pango_measurer.h"
#include "finder-extension/module/progress_client.h"

// Declared by hand with C linkage so that the name matches at link time; fallback_text passes the
// bundle it returns straight to the lookup.
extern "C" GResource* morphelio_finder_get_resource(void);

namespace {

namespace fs = std::filesystem;
using namespace mph::finder;

// The text goes through "%s", so a percent sign in a path or an error message is printed and not
// read as a format.
void log_line(const std::string& line) { g_warning("%s", line.c_str()); }

class GioLauncher final : public Launcher {
 public:
  // The program is started without a shell, so the URL arrives as one argument whatever characters
  // it holds. The child starts in the home folder with its input closed off.
  Error start(const fs::path& executable, const std::string& url) override {
    std::string exe = executable.string();
    // GLib takes a null-terminated array of mutable strings, hence the local copy of the path.
    // Both strings outlive the call.
    gchar* argv[] = {exe.data(), const_cast<gchar*>(url.c_str()), nullptr};
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so Files keeps no zombie.
    gboolean ok =
        g_spawn_async(g_get_home_dir(), argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr, &error);
    return taken(ok, error);
  }
  Error open_uri(const std::string& url) override {
    GError* error = nullptr;
    return taken(g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error), error);
  }
  // A desktop notification, sent without waiting: Files never blocks on it.
  void tell(const std::string& title, const std::string& body) override {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // With no session bus there is nobody to show a notification, so the text goes to the log
    // instead.
    if (bus == nullptr) return log_line("Morphelio: " + title + ": " + body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // g_variant_new consumes both builders, here still empty, so neither needs clearing. With no
    // callback given, no reply is awaited and a failed delivery goes unnoticed.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Morphelio", 0U, std::string(kMenuIcon).c_str(),
                                         title.c_str(), body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
  }

 private:
  // Turns GLib's result pair into an Error, where nullopt means success. It takes over the GError:
  // the message is copied before the error is freed, and a failure without a GError still yields a
  // text.
  static Error taken(gboolean ok, GError* error) {
    if (ok) return std::nullopt;
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
  }
};

// Handed to ManifestCache as a function. The resource bytes are copied into the string, so the
// result doesn't depend on the GBytes released here; nullopt means the resource wasn't found.
std::optional<std::string> fallback_text() {
  GBytes* bytes =
      g_resource_lookup_data(morphelio_finder_get_resource(), "/io/morphelio/Morphelio/finder/fallback-menu.json",
                             G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

// The module's own folder, the extension bundle, when no record names one.
fs::path own_bundle() {
  // Looking up the address of this very function finds the shared object it was loaded from, where
  // the running program's own path would lead to Files. An empty path means the lookup failed.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_bundle), &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  // Symbolic links are resolved first, because the three parent steps below count folders of the
  // real location, not of a link to it.
  if (realpath(info.dli_fname, resolved) == nullptr) return {};
  // ".../MorphelioFinder.appex/Contents/MacOS/MorphelioFinder"
  return fs::path(resolved).parent_path().parent_path().parent_path();
}

// Everything the module keeps between calls; Files calls from its main thread, the lock only guards against a
// second provider object.
struct Extension {
  // Held by the callbacks for as long as they use any other member. The progress client has its
  // own mutex, taken while this one may be held, so code that holds the client's mutex must not
  // come back for this one.
  std::mutex mutex;
  // The cache gets a reference to this layer, so it has to outlive the cache; it is declared
  // earlier and therefore destroyed later.
  std::unique_ptr<FileLayer> files = module::module_files();
  // Stays null until a menu with at least one source file is built, so loading the module costs no
  // font setup.
  std::unique_ptr<TextMeasurer> measurer;
  // The folder the current cache was built for; manifests compares against it.
  fs::path folder;
  std::unique_ptr<ManifestCache> cache;
  // Modification time that belongs to `record`. Empty means no record file was there at the last
  // look.
  std::optional<Stamp> record_stamp;
  std::optional<Registration> record;
  // Monotonic microseconds of the last look made by update_file_info; 0 means none was made yet.
  gint64 record_checked = 0;

  // Keeps one cache and replaces it when the shared folder changes. The returned reference ends
  // with that replacement, so use it under the lock and don't keep it.
  ManifestCache& manifests(const fs::path& shared) {
    if (!cache || shared != folder) {
      folder = shared;
      cache = std::make_unique<ManifestCache>(*files, folder, fallback_text);
    }
    return *cache;
  }

  // Re-read only when the record's modification time changes.
  std::optional<Registration> registration(const fs::path& shared) {
    auto path = shared / std::string(mph::quick::shared::kRegistrationName);
    auto stamp = files->modified(path);
    // A record that has gone clears both fields, so the menu disappears at once and a file that
    // comes back is read again.
    if (!stamp) {
      record_stamp.reset();
      record.reset();
    } else if (stamp != record_stamp) {
      // The time was taken before the read. If the file is replaced in between, the older time is
      // kept with the newer text, and the next call sees a difference and reads once more.
      auto text = files->read(path);
      // A text that can't be read or decoded leaves no record, and that result too is kept until
      // the modification time changes.
      record = text ? mph::quick::shared::decode_registration(*text) : std::nullopt;
      record_stamp = stamp;
    }
    return record;
  }
};

Extension& extension() {
  // Created on first use and never deleted, so no destructor runs at exit while Files may still
  // hold items whose handlers come here.
  static Extension* instance = new Extension();
  return *instance;
}

// Files reads an underscore in a label as the mark of the letter that chooses the item from the keyboard: a
// format's name shows as written (doubled, the underscore stands for itself) and no letter converts a file.
NautilusMenuItem* menu_item(const std::string& name, const std::string& title, const char* icon) {
  std::string literal;
  for (char c : title) {
    literal += c;
    if (c == '_') literal += '_';
  }
  return nautilus_menu_item_new(name.c_str(), literal.c_str(), nullptr, icon);
}

// Names of the data attached to menu items. make_item writes the first three for on_activate, and
// cancel_item writes the fourth for on_cancel; both sides cast by hand, so a change of type must
// be made in both places.
constexpr const char* kTagKey = "morphelio-tag";
constexpr const char* kFormatKey = "morphelio-format";
constexpr const char* kFilesKey = "morphelio-files";
constexpr const char* kCancelKey = "morphelio-cancel";
constexpr const char* kReservedEmblem = "emblem-synchronizing";

// Called from C code, which an exception must not pass through, so everything is caught and logged
// here. The other callbacks that do real work follow the same rule.
void on_cancel(NautilusMenuItem* item, gpointer) {
  try {
    // The array belongs to the item and is only borrowed. Each entry is the D-Bus object path of
    // one output.
    auto* objects = static_cast<gchar**>(g_object_get_data(G_OBJECT(item), kCancelKey));
    for (gchar** p = objects; p != nullptr && *p != nullptr; ++p) module::ProgressClient::instance().cancel(*p);
  } catch (const std::exception& error) {
    log_line(std::string("Morphelio: couldn't cancel the conversion: ") + error.what());
  } catch (...) {
    log_line("Morphelio: couldn't cancel the conversion: unexpected failure");
  }
}

// One item cancels every selected output still being written; the share done shows once it is known.
NautilusMenuItem* cancel_item(const std::vector<module::OutputProgress>& outputs, const MenuManifest* manifest) {
  // The manifest may be missing while an output is still being written; cancelling must work even
  // then, so the label has a built-in text.
  std::string title = manifest != nullptr && manifest->labels.cancel ? *manifest->labels.cancel : "Cancel conversion";
  // A share is shown for a single output only, and a total of 0 or an unknown one (-1) is left
  // out, which also avoids dividing by zero. The division drops the fraction: 2 of 3 gives "66 %".
  if (outputs.size() == 1 && outputs[0].total > 0) {
    title += " (" + std::to_string(outputs[0].completed * 100 / outputs[0].total) + " %)";
  }
  NautilusMenuItem* item = menu_item("Morphelio::cancel", title, std::string(kMenuIcon).c_str());
  std::vector<gchar*> paths;
  for (const auto& output : outputs) paths.push_back(const_cast<gchar*>(output.object_path.c_str()));
  paths.push_back(nullptr);
  // g_strdupv copies the strings as well as the array, since `outputs` is gone by the time the
  // user clicks. The item frees the copy when it is finalized.
  g_object_set_data_full(G_OBJECT(item), kCancelKey, g_strdupv(paths.data()),
                         reinterpret_cast<GDestroyNotify>(g_strfreev));
  g_signal_connect(item, "activate", G_CALLBACK(on_cancel), nullptr);
  return item;
}

void on_activate(NautilusMenuItem* item, gpointer) {
  try {
    auto& ext = extension();
    std::lock_guard lock(ext.mutex);
    auto shared = shared_folder();
    if (!shared) return;
    // The record is checked again here because the menu may have been open for a while; if the
    // extension was disabled or removed meanwhile, the click does nothing.
    auto record = ext.registration(*shared);
    if (!record || !record->enabled) return;
    int tag = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kTagKey));
    const auto* format = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kFormatKey));
    auto* paths = static_cast<gchar**>(g_object_get_data(G_OBJECT(item), kFilesKey));
    std::vector<fs::path> selection;
    for (gchar** p = paths; p != nullptr && *p != nullptr; ++p) selection.emplace_back(*p);
    GioLauncher launcher;
    // The core gets its clock, identifiers, launcher and log from here. GLib counts microseconds,
    // so 1500000 becomes 1.5 seconds.
    Environment env{*ext.files, [] { return static_cast<double>(g_get_real_time()) / 1e6; },
                    [] {
                      gchar* uuid = g_uuid_string_random();
                      std::string text(uuid);
                      g_free(uuid);
                      return text;
                    },
                    launcher, log_line};
    // The record's path wins over the module's own location. If both are empty, `executable` stays
    // empty and choose is still called, with nothing to start.
    auto bundle = record->path.empty() ? own_bundle() : record->path;
    std::optional<fs::path> executable;
    if (!bundle.empty()) executable = application_executable(application_bundle(bundle));
    choose(env, ext.manifests(*shared), *shared, selection, tag, format != nullptr ? format : "", executable);
  } catch (const std::exception& error) {
    log_line(std::string("Morphelio: couldn't write the request: ") + error.what());
  } catch (...) {
    log_line("Morphelio: couldn't write the request: unexpected failure");
  }
}

// Turns one node of the core's menu into an item the caller owns, going down through submenus by
// recursion. `files` is a null-terminated array that is only borrowed; each item that converts
// makes its own copy.
NautilusMenuItem* make_item(const MenuNode& node, gchar** files) {
  NautilusMenuItem* item = menu_item(node.name, node.title, node.with_icon ? std::string(kMenuIcon).c_str() : nullptr);
  if (node.kind == MenuNode::Kind::Divider) {
    // A divider is an item that can't be chosen. It gets neither data nor a handler.
    g_object_set(item, "sensitive", FALSE, nullptr);
    return item;
  }
  if (node.kind == MenuNode::Kind::Submenu) {
    NautilusMenu* submenu = nautilus_menu_new();
    for (const auto& child : node.children) {
      NautilusMenuItem* made = make_item(child, files);
      nautilus_menu_append_item(submenu, made);
      // The submenu holds its own reference after the append, so the one from creation is dropped;
      // otherwise the child would outlive its menu.
      g_object_unref(made);
    }
    nautilus_menu_item_set_submenu(item, submenu);
    g_object_unref(submenu);
    return item;
  }
  // The tag is stored in the pointer value itself, so unlike the format and the file list it needs
  // no function to free it.
  g_object_set_data(G_OBJECT(item), kTagKey, GINT_TO_POINTER(node.tag));
  g_object_set_data_full(G_OBJECT(item), kFormatKey, g_strdup(node.format.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(item), kFilesKey, g_strdupv(files), reinterpret_cast<GDestroyNotify>(g_strfreev));
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), nullptr);
  return item;
}

// Builds the menu for a selection. Files takes over the returned list and its items; a null list
// means nothing is added. Outputs being written are split from possible sources first, and a mixed
// selection gets the cancel item followed by the conversions for the rest.
GList* file_items(NautilusMenuProvider*, GList* selected) {
  try {
    auto& ext = extension();
    std::lock_guard lock(ext.mutex);
    auto shared = shared_folder();
    if (!shared) return nullptr;
    auto record = ext.registration(*shared);
    if (!record || !record->enabled) return nullptr;
    auto& progress = module::ProgressClient::instance();
    // Returns at once, as the connection is made in the background. Until it is ready, find
    // reports nothing and each file counts as a source.
    progress.start();

    // Folders drop out on what Files already knows; the existence check waits for the choice.
    std::vector<fs::path> selection;
    std::vector<module::OutputProgress> writing;
    for (GList* l = selected; l != nullptr; l = l->next) {
      auto* info = NAUTILUS_FILE_INFO(l->data);
      if (nautilus_file_info_is_directory(info)) continue;
      // An output still being written is no source: it offers its cancel only.
      gchar* file_uri = nautilus_file_info_get_uri(info);
      auto output = file_uri != nullptr ? progress.find(file_uri) : std::nullopt;
      g_free(file_uri);
      if (output) {
        writing.push_back(std::move(*output));
        continue;
      }
      GFile* location = nautilus_file_info_get_location(info);
      // A remote file may still have a path through a FUSE mount; the application works on local files only.
      gchar* path = location != nullptr && g_file_is_native(location) ? g_file_get_path(location) : nullptr;
      if (path != nullptr) selection.emplace_back(path);
      g_free(path);
      if (location != nullptr) g_object_unref(location);
    }
    if (selection.empty() && writing.empty()) return nullptr;
    // Loaded even when only the cancel item will be shown, because its label comes from the
    // manifest.
    auto manifest = ext.manifests(*shared).load();
    GList* items = nullptr;
    if (!writing.empty()) items = g_list_append(items, cancel_item(writing, manifest.get()));
    // Without a manifest no conversion can be offered, but a cancel item already made is still
    // returned.
    if (selection.empty() || !manifest) return items;
    if (!ext.measurer) ext.measurer = interface_font_measurer();
    auto menu = build_menu(selection, *manifest, *ext.measurer);

    std::vector<gchar*> paths;
    // These pointers reach into `selection`, which must stay unchanged until the last make_item
    // has copied them.
    for (const auto& file : selection) paths.push_back(const_cast<gchar*>(file.c_str()));
    paths.push_back(nullptr);
    for (const auto& node : menu) items = g_list_append(items, make_item(node, paths.data()));
    return items;
  } catch (const std::exception& error) {
    log_line(std::string("Morphelio: couldn't build the menu: ") + error.what());
  } catch (...) {
    log_line("Morphelio: couldn't build the menu: unexpected failure");
  }
  return nullptr;
}

// A click on the folder background has no files to convert, so the list is empty.
GList* background_items(NautilusMenuProvider*, NautilusFileInfo*) { return nullptr; }

// Marks outputs the application is writing. The progress client starts with the first menu or, for a user
// who has the extension enabled, here; the record is looked at no more than every few seconds until then, so
// a folder of thousands of files costs no stat each.
NautilusOperationResult update_file_info(NautilusInfoProvider*, NautilusFileInfo* file, GClosure*,
                                         NautilusOperationHandle**) {
  try {
    auto& progress = module::ProgressClient::instance();
    if (!progress.started()) {
      auto& ext = extension();
      std::lock_guard lock(ext.mutex);
      // The monotonic clock isn't moved by changes to the system time. With the last look at 9 s,
      // a call at 12 s returns early and one at 14 s looks again.
      const gint64 now = g_get_monotonic_time();
      if (ext.record_checked != 0 && now - ext.record_checked < 5 * G_USEC_PER_SEC) return NAUTILUS_OPERATION_COMPLETE;
      ext.record_checked = now;
      auto shared = shared_folder();
      auto record = shared ? ext.registration(*shared) : std::nullopt;
      if (!record || !record->enabled) return NAUTILUS_OPERATION_COMPLETE;
      progress.start();
    }
    gchar* uri = nautilus_file_info_get_uri(file);
    if (uri == nullptr) return NAUTILUS_OPERATION_COMPLETE;
    std::string text(uri);
    g_free(uri);
    // The file is registered before its state is asked for, so a change that comes right after
    // find still makes Files ask again. Files then calls this function anew, and the emblem is
    // added only if the output is still being written.
    progress.watch(file, text);
    if (progress.find(text)) nautilus_file_info_add_emblem(file, kReservedEmblem);
  } catch (const std::exception& error) {
    log_line(std::string("Morphelio: couldn't mark the file: ") + error.what());
  } catch (...) {
    log_line("Morphelio: couldn't mark the file: unexpected failure");
  }
  return NAUTILUS_OPERATION_COMPLETE;
}

}  // namespace

extern "C" {

// GObject treats a pointer to the instance as a pointer to its parent, so `parent` must stay the
// first member; the same goes for the class struct.
typedef struct {
  GObject parent;
} MorphelioFinder;
typedef struct {
  GObjectClass parent_class;
} MorphelioFinderClass;

// Puts the menu callbacks into the interface table that Files calls through.
static void morphelio_finder_menu_init(NautilusMenuProviderInterface* iface) {
  iface->get_file_items = file_items;
  iface->get_background_items = background_items;
}

static void morphelio_finder_info_init(NautilusInfoProviderInterface* iface) {
  iface->update_file_info = update_file_info;
}

// A dynamic type is registered through the GTypeModule given at load time. The macro generates
// morphelio_finder_register_type and morphelio_finder_get_type, used below, and expects the init
// and finalize functions by these exact names, even when empty.
G_DEFINE_DYNAMIC_TYPE_EXTENDED(MorphelioFinder, morphelio_finder, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER, morphelio_finder_menu_init)
                                   G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_INFO_PROVIDER,
                                                                 morphelio_finder_info_init))

static void morphelio_finder_init(MorphelioFinder*) {}
static void morphelio_finder_class_init(MorphelioFinderClass*) {}
static void morphelio_finder_class_finalize(MorphelioFinderClass*) {}

// Static because nautilus_module_list_types hands out its address; the count given there must
// match its size.
static GType finder_types[1];

G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
  // Registration has to come first: only then does the get_type call return a usable type.
  morphelio_finder_register_type(module);
  finder_types[0] = morphelio_finder_get_type();
}

G_MODULE_EXPORT void nautilus_module_shutdown(void) {}

G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* count) {
  *types = finder_types;
  *count = 1;
}

}  // extern "C"
