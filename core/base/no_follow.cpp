/*
 * Walks a path from the root, holding each folder open by descriptor while it opens the next part
 * relative to it, so a folder swapped behind the walk cannot redirect it. Opening a file first
 * reaches its parent this way, then opens the last name with the same refusal of links.
 */
#include "core/base/no_follow.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace mph::no_follow {

namespace fs = std::filesystem;

// The walk starts at "/", so a relative path is read as if from the root. `out` is set only on
// success.
int open_folder(const fs::path& folder, Fd& out, bool create) {
  Fd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return errno;
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (const auto& part : folder.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return EINVAL;  // canonical paths have none
    int fd = ::openat(current.get(), part.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because another process may make the folder first; the second openat
      // still refuses a link or a file there.
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      fd = ::openat(current.get(), part.c_str(), kFlags);
    }
    if (fd < 0) return errno;
    current = Fd(fd);
  }
  out = std::move(current);
  return 0;
}

int locate(const fs::path& path, Entry& out) {
  // A path ending in a slash has no filename: "/a/b/" gives folder "/a/b" and name ".".
  out.name = path.has_filename() ? path.filename().string() : ".";
  return open_folder(path.parent_path(), out.folder);
}

int open_file(const fs::path& path, int flags, Fd& out, mode_t mode) {
  Entry entry;
  if (int error = locate(path, entry)) return error;
  int fd = ::openat(entry.folder.get(), entry.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  out = Fd(fd);
  return 0;
}

}  // namespace mph::no_follow
