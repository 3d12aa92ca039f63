/*
 * Turns path text into a canonical target and entry, then tries the reaches the caller switched on
 * until one admits it. check_path refuses malformed input first, resolves links next and only then
 * compares, so containment is judged on resolved paths. The private temporary folder is looked up
 * only when a requested reach needs it. open_checked works on the target of a CheckedPath, so it
 * belongs after a successful check.
 */
#include "core/scope/path_access.h"

#include <sys/stat.h>

#include "core/base/no_follow.h"
#include "core/base/paths.h"
#include "core/base/temp_names.h"
#include "core/config/capabilities.h"
#include "core/config/context.h"

namespace mph::scope {
namespace {

namespace fs = std::filesystem;

// "/a/b/" has an empty filename and becomes "/a/b", so a folder compares equal with or without its
// final slash. The root "/" has no relative part and stays as it is.
fs::path without_trailing_separator(fs::path path) {
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

bool exists_or_has_folder(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) || fs::is_directory(path.parent_path(), error);
}

// The entry's parent must equal temp itself, so a file one folder deeper fails even with the right
// name.
bool owned_temp_file(const CheckedPath& checked, const fs::path& given, const fs::path& temp) {
  return paths::is_inside(checked.target, temp) && checked.entry.parent_path() == temp &&
         given.filename().string().starts_with(temp_names::kOwnedFilePrefix);
}

}  // namespace

std::optional<CheckedPath> check_path(desktop::AppHandle& app, std::string_view label, std::string_view given_text,
                                      const Reach& reach) {
  const fs::path given{std::string(given_text)};
  if (given_text.empty() || given_text.find('\0') != std::string_view::npos || !given.is_absolute()) {
    return std::nullopt;
  }
  std::error_code error;
  fs::path target = without_trailing_separator(fs::weakly_canonical(given, error));
  if (error) return std::nullopt;
  fs::path entry = target;
  const fs::path last = without_trailing_separator(given);
  // "." and ".." name no entry of their own, so for them entry stays equal to target. Otherwise
  // only the parent is resolved: for a link /d/l to /d/f, target is /d/f and entry is /d/l.
  if (last.has_filename() && last.filename() != "." && last.filename() != "..") {
    fs::path folder = fs::weakly_canonical(last.parent_path(), error);
    if (error) return std::nullopt;
    entry = folder / last.filename();
  }
  CheckedPath checked{std::move(target), std::move(entry)};

  std::optional<fs::path> temp;
  if (reach.temp || reach.owned_temp || !reach.plugin_command.empty()) {
    if (auto folder = paths::private_temp_dir()) temp = std::move(folder.value());
  }
  if (!reach.plugin_command.empty()) {
    config::ScopeRoots roots;
    if (temp) roots.temp = *temp;
    const auto& capabilities = *app.context().capabilities;
    auto permits = [&](const fs::path& candidate) {
      return capabilities.permits_path(label, reach.plugin_command, candidate, roots, app.fs_scope());
    };
    // A link: its target is in scope, and so must be the folder that holds it.
    if (permits(checked.target) && (checked.entry == checked.target || permits(checked.entry.parent_path()))) {
      return checked;
    }
  }
  if (reach.runtime && app.fs_scope().contains(checked.target)) return checked;
  if (temp && reach.temp && paths::is_inside(checked.target, *temp) && exists_or_has_folder(checked.target)) {
    return checked;
  }
  if (temp && reach.owned_temp && owned_temp_file(checked, given, *temp)) return checked;
  return std::nullopt;
}

int open_checked(const CheckedPath& checked, int flags, Fd& out, mode_t mode) {
  return no_follow::open_file(checked.target, flags, out, mode);
}

}  // namespace mph::scope
