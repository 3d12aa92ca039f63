// Reaching a canonical path one folder at a time without following any symbolic link: a link put in place
// after a path was checked makes the open fail (ELOOP or ENOTDIR) instead of leading somewhere else.
// Functions answer 0 or the errno, so callers word the failure their own way.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/base/fd.h"

namespace mph::no_follow {

// Opens the folder (O_PATH); with `create`, missing folders are made on the way.
int open_folder(const std::filesystem::path& folder, Fd& out, bool create = false);

// A directory entry reached through its folder: the folder's descriptor and the entry's own name.
struct Entry {
  Fd folder;
  std::string name;
};
int locate(const std::filesystem::path& path, Entry& out);

// Opens the file itself; a link in its place is refused, never followed.
int open_file(const std::filesystem::path& path, int flags, Fd& out, mode_t mode = 0666);

}  // namespace mph::no_follow
