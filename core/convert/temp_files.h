// Converter-owned temporary files: "quorvex-temp-" + a UUID + "." + extension, directly inside the private
// temporary folder. Only such files may be deleted by the pages or committed as outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/fd.h"
#include "core/base/result.h"
#include "core/base/temp_names.h"

namespace mph::convert {

inline constexpr std::string_view kTempPrefix = temp_names::kOwnedFilePrefix;

Result<std::string> write_temp_file(const std::vector<std::uint8_t>& bytes, const std::string& extension);

// True when removed, false when it was already gone; anything not owned by the converter is refused.
// Nothing is deleted before every check has passed: a name with the prefix directly inside the temporary
// folder, resolving (also through a final symbolic link) inside it, a regular file or a link. A link is
// removed itself, never its target.
Result<bool> remove_owned_temp_file(const std::string& path);

// The owned temporary files a window wrote, so that what it still holds when it closes goes with it.
void remember_window_temp_file(const std::string& label, const std::string& path);
// Removes, with remove_owned_temp_file's checks, those of the window's files that are still there.
void remove_window_temp_files(const std::string& label);

// At start: owned files left by an instance that crashed or was killed, those modified before this process
// started, are removed with remove_owned_temp_file's checks (a link itself, never its target).
void remove_stale_temp_files();

// The whole file in standard Base64 with padding; "Could not read file {path}: {system error}".
Result<std::string> read_file_as_base64(const std::string& path);
// The same from a descriptor the caller opened; `path` only names it in the failure.
Result<std::string> read_file_as_base64(const std::string& path, Fd fd);

// The path (or, when it does not exist, its parent folder) canonicalised lies inside the temporary folder.
bool is_in_temp_directory(const std::filesystem::path& path);

// A converter-owned temporary file: directly inside the temporary folder, named with the prefix.
bool is_owned_temp_file(const std::filesystem::path& path);

}  // namespace mph::convert
