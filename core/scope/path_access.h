// The one check every path a page names goes through before anything reads, runs or replaces it.
//
// A path is judged on its canonical form (".." resolved, links in its existing part followed) against what
// the caller says may be reached: the calling window's grants for a plugin command, the run-time additions
// (dialog choices, dropped files, right-click files), the private temporary folder, or only the converter's
// own temporary files in it. Where the caller then opens the file, open_checked reaches the canonical path
// one folder at a time without following links, so a link swapped in after the check is refused.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/fd.h"
#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::scope {

struct Reach {
  // The calling window's grants for this plugin command ("plugin:fs|read_file"): its path patterns and,
  // where it is granted them, the run-time additions.
  std::string_view plugin_command{};
  // The run-time additions, whatever the window.
  bool runtime = false;
  // Anything below the private temporary folder; a missing path is judged by its folder, which must exist.
  bool temp = false;
  // Only converter-owned files directly inside the private temporary folder (the name as given counts,
  // and a link there must still lead inside the folder).
  bool owned_temp = false;
};

// A checked path. `target` has every link resolved: what content work touches. `entry` has only the folders
// above it resolved: the directory entry itself, what remove and rename touch. They differ only when the
// entry is a link.
struct CheckedPath {
  std::filesystem::path target;
  std::filesystem::path entry;
};

// Nothing when the path is empty, relative, holds a NUL, cannot be resolved or lies outside every reach.
std::optional<CheckedPath> check_path(desktop::AppHandle& app, std::string_view label, std::string_view given,
                                      const Reach& reach);

// Opens what was checked without following any link on the way; answers 0 or the errno.
int open_checked(const CheckedPath& checked, int flags, Fd& out, mode_t mode = 0666);

}  // namespace mph::scope
