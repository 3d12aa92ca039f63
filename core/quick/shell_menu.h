// Whether the file manager's right-click menu works, and connecting it. The menu works when the running
// copy is an application bundle whose extension module is present and loaded by the file manager, the
// registration record names that copy's extension and has it enabled, and the menu manifest is usable.
// Nothing is kept between calls: every answer reads the disk again, so it follows what the user changed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/quick/shared_folder.h"

namespace mph::quick::shell_menu {

namespace fs = std::filesystem;

// Whether the running user may create a file in `folder`, as the system decides it.
bool may_write_folder(const fs::path& folder);

// What the checks look at; `current()` is the running process's, tests make their own.
struct Environment {
  std::optional<fs::path> executable;  // none: its path could not be read
  std::optional<fs::path> shared;      // the shared folder; none: no home folder is known
  fs::path files_extensions;  // the file manager's extension folder (MORPHELIO_FILES_EXTENSION_DIR, if absolute)
  // Whether this user may put a file into that folder; the system's folder takes an administrator.
  std::function<bool(const fs::path&)> may_write = [](const fs::path& folder) { return may_write_folder(folder); };
};
Environment current();

// The folder holding "Contents" when the executable lies in a folder inside it ("Contents" exactly).
std::optional<fs::path> running_from_bundle(const std::optional<fs::path>& executable);
std::optional<fs::path> running_from_bundle();
fs::path extension_bundle(const fs::path& application_bundle);

struct Status {
  bool enabled = false;
  std::optional<std::string> reason;
  // For "not_in_files" (the copy has its module, but the file manager's folder does not hold it): the
  // command that puts it there, and whether it takes an administrator ("sudo" in front).
  std::optional<std::string> command;
  bool administrator = false;
  // {"platform": "linux", "supported": true, "enabled", "reason" (null when enabled)} in that order, then
  // "command" and "administrator" when there is a command.
  nlohmann::ordered_json to_json() const;
};

std::optional<shared::Registration> registration(const Environment& env);
// Names this bundle's extension in the record, keeping whether it was enabled.
Result<void> register_bundle(const Environment& env, const fs::path& application_bundle);
// Turns the recorded extension on ("use") or off ("ignore"); without a record nothing changes.
void elect(const Environment& env, bool use);

Status status(const Environment& env);

// Called on the main thread when an interactive enable still leaves the menu off. Files has no panel of its
// own for extensions, so it shows nothing unless one is installed.
using ManagementInterface = std::function<void()>;

// Writes the menu with "enabled" set as asked (unless the extension is missing), registers this copy when
// the record is missing or names another, elects it, and answers the status that follows.
Result<Status> set_enabled_with_approval(const Environment& env, bool enabled, nlohmann::json menu, bool interactive,
                                         const ManagementInterface& show_management);
// Writes the menu as given and registers this copy when no record exists yet.
Result<void> refresh(const Environment& env, const nlohmann::json& menu);

}  // namespace mph::quick::shell_menu
