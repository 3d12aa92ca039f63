// The menu manifest "menu.json" in the shared folder: what the file-manager extension offers, computed by
// the pages and written here whole, so the extension only ever reads a complete document.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace mph::quick {

// The page's menu with "enabled" and "compressEnabled" forced on; refused unless it is an object.
Result<nlohmann::json> built_in_menu(nlohmann::json menu);

// Compact, keys sorted at every level, no final line feed, 0600; written under a ".tmpXXXXXX" name beside
// it and renamed over the old one, which stays as it was when anything fails.
Result<void> write_menu_in(const std::filesystem::path& shared, const nlohmann::json& menu);
// In the given shared folder; none (no home folder known) fails with "No home folder".
Result<void> write_menu(const std::optional<std::filesystem::path>& shared, const nlohmann::json& menu);
Result<void> write_menu(const nlohmann::json& menu);

// Whether the extension can use the manifest document.
bool menu_ready(const nlohmann::json& manifest);
// Whether the shared folder holds a usable manifest and takes requests.
bool manifest_usable(const std::filesystem::path& shared);

}  // namespace mph::quick
