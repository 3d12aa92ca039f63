/*
 * Finds a per-user data folder, creates it with its requests subfolder, and reads and writes a
 * small JSON record there. A record is written by creating the folders, filling a temporary file
 * and renaming it over the old one, so a reader opening the path gets either the old content or
 * the new, whole. Reading goes through read_file and decode_registration, where each failure ends
 * as none. Writing reports failures as errno values instead, and the first one stops the work.
 */
#include "core/quick/shared_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/wire_bytes.h"

namespace mph::quick::shared {
namespace fs = std::filesystem;

namespace {

// Folders from the environment or the account record count only when absolute, as the application's own
// data folder rule has it: a relative one would depend on the working folder.
std::optional<fs::path> data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg) / kIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    // The account record stands in only for a HOME that is unset or empty. A relative HOME such as
    // "home/me" is not replaced by it and yields no folder below.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir) home = entry->pw_dir;
  }
  if (!home || home[0] != '/') return std::nullopt;
  return fs::path(home) / ".local" / "share" / kIdentifier;
}

// Creating first and looking only on EEXIST lets two processes make the same folder at once and
// both succeed. A folder already there keeps its mode, and a link to a folder passes because stat
// follows links.
int make_one(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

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
  // The shared folder comes first because mkdir does not create parents.
  if (int code = make_one(shared)) return code;
  return make_one(shared / kRequestsName);
}

int create_temp(const fs::path& folder, fs::path& made) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameAlphabet.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(kTempPrefix);
    for (int i = 0; i < 6; ++i) name.push_back(kNameAlphabet[pick(random)]);
    made = folder / name;
    // O_EXCL turns a name already taken into EEXIST, the one error worth another random name;
    // others end the search at once. The caller owns the descriptor and must close it.
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

int replace_file(const fs::path& target, std::string_view bytes) {
  fs::path temp;
  // The temporary file sits in the target's own folder because rename cannot move a file across
  // file systems.
  const int fd = create_temp(target.parent_path(), temp);
  if (fd < 0) return -fd;
  std::size_t written = 0;
  int code = 0;
  // write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at offset 4
  // with 6 left.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // An error from close counts as a failed write, but never replaces an earlier one.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) ::unlink(temp.c_str());
  return code;
}

std::optional<Registration> decode_registration(std::string_view bytes) {
  // With exceptions off, malformed text gives a discarded value, which is no object and so ends as
  // none.
  const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto identifier = document.find("identifier");
  const auto path = document.find("path");
  const auto enabled = document.find("enabled");
  if (identifier == document.end() || !identifier->is_string() || *identifier != kExtensionIdentifier) {
    return std::nullopt;
  }
  if (path == document.end() || !path->is_string() || enabled == document.end() || !enabled->is_boolean()) {
    return std::nullopt;
  }
  return Registration{wire_bytes::decode(path->get<std::string>()), enabled->get<bool>()};
}

std::string encode_registration(const Registration& record) {
  nlohmann::ordered_json document;
  document["identifier"] = kExtensionIdentifier;
  document["path"] = wire_bytes::encode(record.path.string());
  document["enabled"] = record.enabled;
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  // Checking the open descriptor judges the very file that is read, even if the path is renamed
  // meanwhile. An empty file gives an empty string, not none.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.emplace();
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        text.reset();
        break;
      }
      if (n == 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

std::optional<Registration> read_registration(const fs::path& shared) {
  auto text = read_file(shared / kRegistrationName);
  if (!text) return std::nullopt;
  return decode_registration(*text);
}

int write_registration(const fs::path& shared, const Registration& record) {
  if (int code = make_folders(shared)) return code;
  return replace_file(shared / kRegistrationName, encode_registration(record));
}

}  // namespace mph::quick::shared
