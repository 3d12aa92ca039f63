// The older direct download: one ZIP archive of tools, unpacked into the per-user tool folder with its top
// folder dropped. Only an asset of the verified catalogue may be fetched this way, under the installer's
// size and SHA-256 checks, and it never removes a tool folder, the receipts or a hidden folder.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"
#include "core/tools/installer.h"
#include "platform/desktop/desktop.h"

namespace mph::tools {

// Unpacks `archive` into `target`, each entry's first name component dropped; fails with
// "Invalid file path in zip: {}" for a name that could leave the target. Files are written plain, their
// stored modes and link types not applied. The archive file is removed after a complete unpack.
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target);

// Folders made traversable (0755 added) and the known tool executables and libraries made 0755; the walk
// never follows a link and touches only regular files and folders.
Result<void> mark_files_as_executable(const std::filesystem::path& folder);

// The whole command: the legacy check's text once the tools are in place, or one sentence.
Result<std::string> download_dependencies_now(desktop::AppHandle& app, const InstallerSource& source,
                                              const std::string& url);

}  // namespace mph::tools
