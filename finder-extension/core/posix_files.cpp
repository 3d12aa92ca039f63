#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "finder-extension/core/finder_core.h"

namespace mph::finder {

namespace fs = std::filesystem;

namespace {

std::string described(int error) { return std::strerror(error); }

class PosixFiles final : public FileLayer {
 public:
  std::optional<Stamp> modified(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }

  std::optional<std::string> read(const fs::path& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
  }

  bool is_regular_file(const fs::path& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  Error make_folders(const fs::path& path) override {
    fs::path built;
    for (const auto& part : path) {
      built /= part;
      if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return described(errno);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return described(errno);
    if (!S_ISDIR(st.st_mode)) return described(ENOTDIR);
    return std::nullopt;
  }

  Error write_new(const fs::path& path, std::string_view bytes) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return described(errno);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      auto written = ::write(fd, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return described(error);
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0) {
      int error = errno;
      ::unlink(path.c_str());
      return described(error);
    }
    return std::nullopt;
  }

  Error rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return described(errno);
    return std::nullopt;
  }

  void remove(const fs::path& path) override { ::unlink(path.c_str()); }
};

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::unique_ptr<FileLayer> posix_files() { return std::make_unique<PosixFiles>(); }

std::optional<fs::path> shared_folder() {
  constexpr const char* kIdentifier = "io.morphelio.Morphelio";
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / kIdentifier / "FinderSync";
  auto home = absolute_env("HOME");
  if (!home) {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir) {
      home = fs::path(pw->pw_dir);
    }
  }
  if (!home || !home->is_absolute()) return std::nullopt;
  return *home / ".local" / "share" / kIdentifier / "FinderSync";
}

}  // namespace mph::finder
