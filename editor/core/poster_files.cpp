/*
 * Puts finished bytes at a destination by way of a randomly named file in the same folder, and
 * tells whether a destination is really the source. A rename silently replaces what is there, so
 * writing over the source has to be ruled out with the first function before the second is called.
 * The rename comes last, after every byte is written and the file is closed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include "core/base/fd.h"
#include "core/base/temp_names.h"
#include "editor/core/posters.h"

namespace mph::editor::poster_files {

namespace fs = std::filesystem;

bool is_source(const std::string& source, const std::string& destination) {
  if (source == destination) return true;
  struct stat a {};
  struct stat b {};
  // A destination that does not exist yet cannot be the source.
  if (::stat(source.c_str(), &a) != 0 || ::stat(destination.c_str(), &b) != 0) return false;
  // stat follows symbolic links, so a link to the source matches here too.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

std::string staging_name(const fs::path& destination) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  // The array is 62 characters plus a closing NUL, 63 bytes, so the last usable index is 61.
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string name(temp_names::kStagingPrefix);
  for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
  return (destination.parent_path() / name).string();
}

}  // namespace

bool write_whole(const std::string& destination, const std::vector<std::uint8_t>& bytes) {
  const fs::path target = fs::path(destination).lexically_normal();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string staged = staging_name(target);
    Fd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      // O_EXCL left the other file alone; a new random name is drawn, eight tries in all.
      if (errno == EEXIST) continue;
      return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Some write errors surface only at close, so it must succeed before the rename.
    const bool written = done == bytes.size() && fd.close() == 0;
    if (!written || ::rename(staged.c_str(), target.c_str()) != 0) {
      ::unlink(staged.c_str());
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace mph::editor::poster_files
