/*
 * Hands files to the desktop through GLib, either to be shown in the file manager or to be opened
 * by their default application. Revealing tries a D-Bus call first and falls back to launching the
 * folder of the first file. Opening first refuses what is no regular file or could run, and only
 * then launches. Each path can be diverted to a function set by tests; both functions sit behind
 * one mutex.
 */
#include "core/tools/reveal.h"

#include <gio/gio.h>

#include <array>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace mph::tools {
namespace {

namespace fs = std::filesystem;

// Bounds the wait for the file manager's reply, in milliseconds. The call blocks its caller, and
// after this time the folder is opened instead.
constexpr int kBusTimeoutMs = 5000;

// Guards both test functions and stays locked while one of them runs. Such a function must not
// reveal, open or set another one, as the mutex is not recursive and would lock up.
std::mutex revealer_mutex;
std::function<Result<void>(const std::vector<fs::path>&)> test_revealer;
std::function<Result<void>(const fs::path&)> test_opener;

// Types whose default handler runs the file rather than showing it.
constexpr std::array<std::string_view, 10> kRunnableTypes = {
    "application/x-executable",   "application/x-sharedlib",         "application/x-shellscript",
    "application/x-desktop",      "application/x-ms-dos-executable", "application/x-msdownload",
    "application/x-java-archive", "application/vnd.appimage",        "application/x-flatpakref",
    "application/x-perl"};

constexpr std::size_t kSniffBytes = 4096;

// The content type GLib guesses from the name and the file's first bytes.
std::string guessed_type(const fs::path& file) {
  std::string head(kSniffBytes, '\0');
  std::ifstream in(file, std::ios::binary);
  // A file shorter than the buffer ends the read early, so the count read sets the length. An
  // unreadable file leaves no bytes, and the guess then rests on the name.
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(file.filename().c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(),
                                     &uncertain);
  std::string text = type != nullptr ? type : "";
  g_free(type);
  return text;
}

bool runnable(const fs::path& file, const fs::file_status& status) {
  constexpr auto kExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // One execute bit for owner, group or others is enough, and it spares reading the file.
  if ((status.permissions() & kExecute) != fs::perms::none) return true;
  const std::string type = guessed_type(file);
  for (auto runs : kRunnableTypes) {
    // A type derived from a listed one counts too. The copy gives GLib the closing zero that a
    // string_view does not promise.
    if (g_content_type_is_a(type.c_str(), std::string(runs).c_str())) return true;
  }
  return false;
}

// Takes over the error and frees it, so the caller must not touch it afterwards. The fallback
// serves when there is no error or no message.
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

// Answers only whether the call succeeded. The error text is dropped, as the caller then tries
// another way.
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
  // The argument is an array of URIs and a startup id, left empty. g_variant_new uses up the
  // builder and the call takes the floating value, so neither is freed here; the reply is ours to
  // release.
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

void set_opener_for_tests(std::function<Result<void>(const fs::path&)> opener) {
  std::lock_guard lock(revealer_mutex);
  test_opener = std::move(opener);
}

Result<void> open_in_default_application(const fs::path& file) {
  std::error_code error;
  const auto status = fs::status(file, error);
  if (error || !fs::is_regular_file(status)) return fail(FailureKind::Io, "Not a file: " + file.string());
  // Checked before the test function is consulted, so tests meet the same refusals as real opens.
  if (runnable(file, status)) {
    return fail(FailureKind::InvalidArgument,
                file.filename().string() + " could run as a program, so it is not opened");
  }
  {
    std::lock_guard lock(revealer_mutex);
    if (test_opener) return test_opener(file);
  }
  GError* failure = nullptr;
  if (!g_app_info_launch_default_for_uri(file_uri(file).c_str(), nullptr, &failure)) {
    return fail(FailureKind::Io,
                "Could not open " + file.filename().string() + ": " + take_message(failure, "no application"));
  }
  return {};
}

}  // namespace mph::tools
