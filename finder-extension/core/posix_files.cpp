/*
 * Implements the file layer directly on POSIX calls and turns failures into return values instead
 * of exceptions. Queries answer with an empty optional or false, while the changing calls return
 * the system's error text, and an empty Error means success. A caller that must not expose half a
 * file uses write_new under one name and then rename to the final one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/quick/shared_folder.h"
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
    // Nanoseconds are kept beside the seconds so that two writes within the same second can still
    // give different stamps.
    return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }

  std::optional<std::string> read(const fs::path& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A read error partway drops what was gathered, so a caller never gets a shortened file as if
    // it were whole.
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
      // EEXIST is normal for the leading parts, such as "/" in an absolute path. It also comes
      // back when a plain file has the name, which the stat after the loop tells apart.
      if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return described(errno);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return described(errno);
    if (!S_ISDIR(st.st_mode)) return described(ENOTDIR);
    return std::nullopt;
  }

  Error write_new(const fs::path& path, std::string_view bytes) override {
    // O_EXCL makes an existing name an error, so nothing is overwritten. Mode 0600 leaves the file
    // to its owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return described(errno);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      auto written = ::write(fd, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        // Saved first because close and unlink can change errno.
        int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return described(error);
      }
      // A write may take fewer bytes than asked: if 4 of 10 go out, the next round starts at byte
      // 4 with 6 left.
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    // Some file systems report a failed write at close, so this result counts as well.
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

}  // namespace

std::unique_ptr<FileLayer> posix_files() { return std::make_unique<PosixFiles>(); }

// The application compiles the same rule, so both sides find one folder.
std::optional<fs::path> shared_folder() { return quick::shared::folder(); }

}  // namespace mph::finder
