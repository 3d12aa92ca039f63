// Files' side of the right-click menu for the whole-application tests: loads the built module as Files
// does, and lists or chooses the items it offers for the files named.
//
//   mph_files_menu list FILE...             prints each item as "label", children indented
//   mph_files_menu choose PATH FILE...      chooses the item PATH ("Convert to/JPG"; a last label ending
//                                           in "…" matches by its beginning) once the menu offers it
//   mph_files_menu follow FILE              stays, as a Files window would, until FILE carries the emblem of an
//                                           output being written and its cancel item shows a share done
// The session bus, HOME and the registration record are the caller's, as they would be for Files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "finder-extension/module/harness.h"

namespace {

// A FILE is a path, or a file:// address as Files itself hands it over: the one way a caller whose arguments
// must be text (a test's script) can name a file whose name is not.
std::vector<GObject*> files_of(char** paths, int count) {
  std::vector<GObject*> files;
  for (int i = 0; i < count; ++i) {
    const bool address = g_str_has_prefix(paths[i], "file://");
    gchar* path = address ? g_filename_from_uri(paths[i], nullptr, nullptr) : g_strdup(paths[i]);
    gchar* uri = address ? g_strdup(paths[i]) : g_filename_to_uri(paths[i], nullptr, nullptr);
    files.push_back(fake_file(uri, path != nullptr && g_file_test(path, G_FILE_TEST_IS_DIR)));
    g_free(uri);
    g_free(path);
  }
  return files;
}

GList* items_for(GObject* provider, const std::vector<GObject*>& files) {
  GList* selection = nullptr;
  for (auto* file : files) selection = g_list_append(selection, file);
  GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), selection);
  g_list_free(selection);
  return items;
}

// Files asks for each file's extension info before it shows a menu; that is what starts the progress client.
void ask_info(GObject* provider, const std::vector<GObject*>& files) {
  GClosure* complete = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
  g_closure_sink(g_closure_ref(complete));
  for (auto* file : files) {
    NautilusOperationHandle* handle = nullptr;
    nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider), NAUTILUS_FILE_INFO(file), complete,
                                            &handle);
  }
  g_closure_unref(complete);
}

std::string label_of(gpointer item) {
  gchar* label = nullptr;
  g_object_get(item, "label", &label, nullptr);
  std::string out = label != nullptr ? label : "";
  g_free(label);
  return out;
}

GList* children_of(gpointer item) {
  NautilusMenu* menu = nullptr;
  g_object_get(item, "menu", &menu, nullptr);
  if (menu == nullptr) return nullptr;
  GList* children = nautilus_menu_get_items(menu);
  g_object_unref(menu);
  return children;
}

void print(GList* items, const std::string& indent) {
  for (GList* l = items; l != nullptr; l = l->next) {
    std::printf("%s%s\n", indent.c_str(), label_of(l->data).c_str());
    GList* children = children_of(l->data);
    print(children, indent + "  ");
    if (children != nullptr) nautilus_menu_item_list_free(children);
  }
}

bool matches(const std::string& label, const std::string& wanted) {
  constexpr std::string_view kEllipsis = "\u2026";
  if (wanted.size() > kEllipsis.size() && wanted.ends_with(kEllipsis)) {
    return label.starts_with(wanted.substr(0, wanted.size() - kEllipsis.size()));
  }
  return label == wanted;
}

// Chooses the item at `path` (labels split at "/") among `items`; false when the menu does not offer it.
bool choose(GList* items, const std::vector<std::string>& path, std::size_t depth = 0) {
  for (GList* l = items; l != nullptr; l = l->next) {
    if (!matches(label_of(l->data), path[depth])) continue;
    if (depth + 1 == path.size()) {
      nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(l->data));
      return true;
    }
    GList* children = children_of(l->data);
    const bool chosen = choose(children, path, depth + 1);
    if (children != nullptr) nautilus_menu_item_list_free(children);
    if (chosen) return true;
  }
  return false;
}

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    parts.push_back(path.substr(start, slash - start));
  }
  parts.push_back(path.substr(start));
  return parts;
}

// Lets the bus calls the module started go out before the process ends.
void drain(std::chrono::milliseconds how_long) {
  const auto until = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool has_emblem(GObject* file) {
  auto* fake = reinterpret_cast<FakeFile*>(file);
  std::lock_guard lock(*fake->mutex);
  return !fake->emblems->empty();
}

// The share done on the cancel item ("Cancel conversion (12 %)"), or -1 while the menu shows none.
int shown_share(GList* items) {
  for (GList* l = items; l != nullptr; l = l->next) {
    const auto label = label_of(l->data);
    const auto open = label.rfind(" (");
    if (open == std::string::npos || !label.ends_with(" %)")) continue;
    return std::atoi(label.c_str() + open + 2);
  }
  return -1;
}

// Reports what a Files window showing FILE would show, until progress has arrived; 1 when it never does.
int follow(GObject* provider, const char* path) {
  auto files = files_of(const_cast<char**>(&path), 1);
  bool marked = false;
  int status = 1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (status != 0 && std::chrono::steady_clock::now() < until) {
    ask_info(provider, files);
    if (has_emblem(files[0]) && !marked) {
      std::printf("emblem\n");
      std::fflush(stdout);
      marked = true;
    }
    GList* items = items_for(provider, files);
    const int share = shown_share(items);
    if (items != nullptr) nautilus_menu_item_list_free(items);
    if (marked && share > 0) {
      std::printf("progress %d %%\n", share);
      status = 0;
    }
    drain(std::chrono::milliseconds(100));
  }
  if (status != 0) std::fprintf(stderr, "mph_files_menu: no progress arrived for %s\n", path);
  for (auto* file : files) g_object_unref(file);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (provider_type() == G_TYPE_INVALID) {
    std::fprintf(stderr, "mph_files_menu: the module did not load: %s\n", dlerror());
    return 2;
  }
  GObject* provider = static_cast<GObject*>(g_object_new(provider_type(), nullptr));
  int status = 2;
  if (command == "list" && argc > 2) {
    auto files = files_of(argv + 2, argc - 2);
    ask_info(provider, files);
    GList* items = items_for(provider, files);
    print(items, "");
    if (items != nullptr) nautilus_menu_item_list_free(items);
    for (auto* file : files) g_object_unref(file);
    status = 0;
  } else if (command == "choose" && argc > 3) {
    const auto path = split(argv[2]);
    auto files = files_of(argv + 3, argc - 3);
    status = 1;
    // The progress client follows the bus on its own: an item that depends on it comes once it has caught up.
    for (int attempt = 0; attempt < 300 && status != 0; ++attempt) {
      ask_info(provider, files);
      GList* items = items_for(provider, files);
      if (choose(items, path)) status = 0;
      if (items != nullptr) nautilus_menu_item_list_free(items);
      if (status != 0) drain(std::chrono::milliseconds(100));
    }
    if (status == 0) drain(std::chrono::milliseconds(1000));
    if (status != 0) std::fprintf(stderr, "mph_files_menu: the menu never offered %s\n", argv[2]);
    for (auto* file : files) g_object_unref(file);
  } else if (command == "follow" && argc == 3) {
    status = follow(provider, argv[2]);
  } else {
    std::fprintf(stderr, "usage: mph_files_menu list FILE... | choose PATH FILE... | follow FILE\n");
  }
  g_object_unref(provider);
  return status;
}
