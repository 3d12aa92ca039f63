// The module loaded the way Files loads it (MPH_FINDER_MODULE names the built file), and a stand-in for the
// file type Files hands it.
#pragma once

#include <dlfcn.h>
#include <gio/gio.h>
// The umbrella header declares the entry points without C linkage of its own.
extern "C" {
#include <nautilus-extension.h>
}

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- a file as Files describes it -------------------------------------------------------------------------

struct FakeFile {
  // Must stay the first member: GObject casts between GObject* and FakeFile* rely on both having
  // the same address.
  GObject parent;
  gchar* uri;
  gboolean directory;
  // What extensions did to it; the progress client calls in from the bus thread.
  std::mutex* mutex;
  std::vector<std::string>* emblems;
  // These members are pointers because GObject allocates instances as zeroed memory and runs no
  // C++ constructors; fake_file creates the objects and the finalizer deletes them.
  std::atomic<int>* invalidated;
};
struct FakeFileClass {
  GObjectClass parent_class;
};

GFile* fake_location(NautilusFileInfo* info) { return g_file_new_for_uri(reinterpret_cast<FakeFile*>(info)->uri); }
// Reads the flag given to fake_file, not the disk, so a test can call any address a folder.
gboolean fake_is_directory(NautilusFileInfo* info) { return reinterpret_cast<FakeFile*>(info)->directory; }
char* fake_uri(NautilusFileInfo* info) { return g_strdup(reinterpret_cast<FakeFile*>(info)->uri); }

void fake_add_emblem(NautilusFileInfo* info, const char* emblem) {
  auto* file = reinterpret_cast<FakeFile*>(info);
  std::lock_guard lock(*file->mutex);
  // Emblems pile up, repeated ones included, until a test clears them.
  file->emblems->push_back(emblem);
}
void fake_invalidate(NautilusFileInfo* info) { ++*reinterpret_cast<FakeFile*>(info)->invalidated; }

void fake_file_info_init(NautilusFileInfoInterface* iface) {
  iface->get_location = fake_location;
  iface->is_directory = fake_is_directory;
  iface->get_uri = fake_uri;
  iface->add_emblem = fake_add_emblem;
  iface->invalidate_extension_info = fake_invalidate;
}

// Generates fake_file_get_type and fake_file_parent_class, and connects the init, class_init and
// interface functions by their names.
G_DEFINE_TYPE_WITH_CODE(FakeFile, fake_file, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, fake_file_info_init))

void fake_file_finalize(GObject* object) {
  auto* file = reinterpret_cast<FakeFile*>(object);
  g_free(file->uri);
  delete file->mutex;
  delete file->emblems;
  delete file->invalidated;
  // The parent's finalizer comes last, after the members this type owns are gone.
  G_OBJECT_CLASS(fake_file_parent_class)->finalize(object);
}
void fake_file_class_init(FakeFileClass* klass) { G_OBJECT_CLASS(klass)->finalize = fake_file_finalize; }
void fake_file_init(FakeFile*) {}

// Returns the object with one reference, which the caller must release. The members are set after
// g_object_new, so an object created in another way would have null pointers.
GObject* fake_file(const std::string& uri, bool directory) {
  auto* file = static_cast<FakeFile*>(g_object_new(fake_file_get_type(), nullptr));
  file->uri = g_strdup(uri.c_str());
  file->directory = directory;
  file->mutex = new std::mutex();
  file->emblems = new std::vector<std::string>();
  file->invalidated = new std::atomic<int>(0);
  return G_OBJECT(file);
}

// ---- the module, loaded once ------------------------------------------------------------------------------

struct LoaderModule {
  GTypeModule parent;
};
struct LoaderModuleClass {
  GTypeModuleClass parent_class;
};
// GTypeModule is abstract and needs a subclass with load and unload. Both do nothing here, since
// dlopen has already brought the code in.
G_DEFINE_TYPE(LoaderModule, loader_module, G_TYPE_TYPE_MODULE)
gboolean loader_load(GTypeModule*) { return TRUE; }
void loader_unload(GTypeModule*) {}
void loader_module_class_init(LoaderModuleClass* klass) {
  G_TYPE_MODULE_CLASS(klass)->load = loader_load;
  G_TYPE_MODULE_CLASS(klass)->unload = loader_unload;
}
void loader_module_init(LoaderModule*) {}

// Loads the module on the first call and remembers the outcome, failure included, for later calls.
// G_TYPE_INVALID stands for a failure.
GType provider_type() {
  static GType type = [] {
    // RTLD_NOW resolves every function at once, so a missing one fails here and not in the middle
    // of a test. RTLD_LOCAL keeps the module's symbols out of the global lookup.
    void* handle = dlopen(MPH_FINDER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return G_TYPE_INVALID;
    auto initialize = reinterpret_cast<void (*)(GTypeModule*)>(dlsym(handle, "nautilus_module_initialize"));
    auto list = reinterpret_cast<void (*)(const GType**, int*)>(dlsym(handle, "nautilus_module_list_types"));
    if (initialize == nullptr || list == nullptr) return G_TYPE_INVALID;
    auto* module = G_TYPE_MODULE(g_object_new(loader_module_get_type(), nullptr));
    // This use is never given back, so the types the module registers stay usable until the
    // process ends.
    g_type_module_use(module);
    initialize(module);
    const GType* types = nullptr;
    int count = 0;
    list(&types, &count);
    // Any number of types other than one counts as a failed load.
    return count == 1 ? types[0] : G_TYPE_INVALID;
  }();
  return type;
}

}  // namespace
