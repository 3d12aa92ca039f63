#include "core/quick/shared_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace mph::quick::shared {
namespace fs = std::filesystem;

namespace {

// Folders from the environment or the account record count only when absolute, as the application's own
// data folder rule has it: a relative one would depend on the working folder.
std::optional<fs::path> data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg) / kIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir) home = entry->pw_dir;
  }
  if (!home || home[0] != '/') return std::nullopt;
  return fs::path(home) / ".local" / "share" / kIdentifier;
}

int make_one(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::optional<fs::path> folder() {
  auto data = data_folder();
  if (!data) return std::nullopt;
  return *data / kFolderName;
}

std::optional<fs::path> requests_folder() {
  auto shared = folder();
  if (!shared) return std::nullopt;
  return *shared / kRequestsName;
}

int make_folders(const fs::path& shared) {
  // The parents are the user's own data folders; only the shared ones get the narrow mode.
  std::error_code error;
  fs::create_directories(shared.parent_path(), error);
  if (error) return error.value();
  if (int code = make_one(shared)) return code;
  return make_one(shared / kRequestsName);
}

}  // namespace mph::quick::shared
