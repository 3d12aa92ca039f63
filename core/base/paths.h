// Where the application keeps its files on this machine.
#pragma once

#include <filesystem>
#include <optional>

#include "core/base/result.h"

namespace mph::paths {

// The private temporary folder that holds every converter-owned file: "${TMPDIR:-/tmp}/morphelio-<uid>"
// (TMPDIR only when it is absolute). Created with mode 0700 when missing; refused unless it is a real
// folder, not a symbolic link, owned by this user with exactly mode 0700, because other users could
// otherwise read or plant files in it. Returns the canonical path.
Result<std::filesystem::path> private_temp_dir();

// The one containment test: component by component, so "/a/Pics2" is not inside "/a/Pics"; a folder is
// inside itself. Both are compared as given (empty and "." components aside): pass canonical paths.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The application data folder: "$XDG_DATA_HOME/io.morphelio.Morphelio" (XDG_DATA_HOME only when absolute),
// else "~/.local/share/io.morphelio.Morphelio". Not created here. Fails only when no home folder is known.
Result<std::filesystem::path> data_dir();

// The application state folder, which keeps the native log: "$XDG_STATE_HOME/io.morphelio.Morphelio"
// (XDG_STATE_HOME only when absolute), else "~/.local/state/io.morphelio.Morphelio". Not created here.
Result<std::filesystem::path> state_dir();

// The application cache folder, for what may be thrown away and made again: "$XDG_CACHE_HOME/io.morphelio.Morphelio"
// (XDG_CACHE_HOME only when absolute), else "~/.cache/io.morphelio.Morphelio". Not created here.
Result<std::filesystem::path> cache_dir();

// The application folder's "Contents" of an executable that lies in its "Contents/MacOS"; none for an
// executable outside an application folder.
std::optional<std::filesystem::path> bundle_contents_of(const std::filesystem::path& executable);

}  // namespace mph::paths
