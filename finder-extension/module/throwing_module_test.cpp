// The module over a file layer that throws: Files gets no items and no mark, the user's log one line for each,
// and the process goes on.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "finder-extension/module/harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string>* logged = new std::vector<std::string>();

TEST(ThrowingFileLayer, GivesNoItemsNoMarkAndALogLine) {
  ASSERT_NE(provider_type(), G_TYPE_INVALID) << dlerror();
  char pattern[] = "/tmp/mph-finder-throwing-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  g_setenv("HOME", home.c_str(), TRUE);
  g_unsetenv("XDG_DATA_HOME");
  // No session bus: the progress client gives up quietly, so only the file layer's failures are logged.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", TRUE);
  std::ofstream(home / "photo.png") << "png";
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) { logged->push_back(message); }, nullptr);

  GObject* provider = static_cast<GObject*>(g_object_new(provider_type(), nullptr));
  gchar* uri = g_filename_to_uri((home / "photo.png").c_str(), nullptr, nullptr);
  GObject* file = fake_file(uri, false);
  GList* selection = g_list_append(nullptr, file);
  EXPECT_EQ(nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), selection), nullptr);
  GClosure* complete = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
  g_closure_sink(g_closure_ref(complete));
  NautilusOperationHandle* handle = nullptr;
  EXPECT_EQ(nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider), NAUTILUS_FILE_INFO(file),
                                                    complete, &handle),
            NAUTILUS_OPERATION_COMPLETE);
  g_closure_unref(complete);
  EXPECT_TRUE(reinterpret_cast<FakeFile*>(file)->emblems->empty());
  EXPECT_EQ(*logged, (std::vector<std::string>{"Morphelio: couldn't build the menu: the disk went away",
                                               "Morphelio: couldn't mark the file: the disk went away"}));
  g_list_free(selection);
  g_object_unref(file);
  g_free(uri);
  g_object_unref(provider);
  fs::remove_all(home);
}

}  // namespace
