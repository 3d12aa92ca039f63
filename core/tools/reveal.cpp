#include "core/tools/reveal.h"

#include <gio/gio.h>

#include <mutex>
#include <string>

namespace mph::tools {
namespace {

namespace fs = std::filesystem;

constexpr int kBusTimeoutMs = 5000;

std::mutex revealer_mutex;
std::function<Result<void>(const std::vector<fs::path>&)> test_revealer;

std::string take_message(GError* error, const char* fallback) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return message;
}

std::string file_uri(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return text;
}

bool show_items(const std::vector<fs::path>& files) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& file : files) g_variant_builder_add(&uris, "s", file_uri(file).c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

void set_revealer_for_tests(std::function<Result<void>(const std::vector<fs::path>&)> revealer) {
  std::lock_guard lock(revealer_mutex);
  test_revealer = std::move(revealer);
}

Result<void> reveal_in_file_manager(const fs::path& file) {
  return reveal_in_file_manager(std::vector<fs::path>{file});
}

Result<void> reveal_in_file_manager(const std::vector<fs::path>& files) {
  if (files.empty()) return {};
  {
    std::lock_guard lock(revealer_mutex);
    if (test_revealer) return test_revealer(files);
  }
  if (show_items(files)) return {};
  GError* error = nullptr;
  const std::string folder = file_uri(files.front().parent_path());
  if (!g_app_info_launch_default_for_uri(folder.c_str(), nullptr, &error)) {
    return fail(FailureKind::Io, take_message(error, "Could not open the folder"));
  }
  return {};
}

}  // namespace mph::tools
