// The folder the application shares with the file-manager extension: "FinderSync" in the application data
// folder, holding the menu manifest "menu.json" and the "requests" folder the extension drops requests into.
// Plain C++ on purpose: the extension compiles this source too, so both sides find the same folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mph::quick::shared {

inline constexpr std::string_view kIdentifier = "io.morphelio.Morphelio";
inline constexpr std::string_view kFolderName = "FinderSync";
inline constexpr std::string_view kManifestName = "menu.json";
inline constexpr std::string_view kRequestsName = "requests";
// A request file is claimed by renaming it to this prefix and its own name.
inline constexpr std::string_view kClaimedPrefix = ".claimed-";
// Files being written carry this prefix and six random letters and digits until they are renamed.
inline constexpr std::string_view kTempPrefix = ".tmp";

// "$XDG_DATA_HOME/io.morphelio.Morphelio/FinderSync" (XDG_DATA_HOME only when absolute), else
// "~/.local/share/io.morphelio.Morphelio/FinderSync"; nothing when no home folder is known.
std::optional<std::filesystem::path> folder();
std::optional<std::filesystem::path> requests_folder();

// Creates the folder and its "requests" folder, each 0700: with no sandbox, the mode alone decides who may
// drop requests. Answers 0 or the errno.
int make_folders(const std::filesystem::path& shared);

}  // namespace mph::quick::shared
