// The folder the application shares with the file-manager extension: "FinderSync" in the application data
// folder, holding the menu manifest "menu.json", the registration record "registration.json" and the
// "requests" folder the extension drops requests into. Plain C++ (and nlohmann) on purpose: the extension
// compiles this source too, so both sides find the same folder and read the record the same way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// The extension inside the application bundle, its module, and the name the file manager loads it under from
// its own extension folder.
inline constexpr std::string_view kExtensionIdentifier = "io.morphelio.Morphelio.FinderSync";
inline constexpr std::string_view kExtensionBundle = "Contents/PlugIns/MorphelioFinder.appex";
inline constexpr std::string_view kExtensionExecutable = "Contents/MacOS/MorphelioFinder";
inline constexpr std::string_view kFilesModuleName = "libmorphelio-finder.so";

// The registration record: which copy of the extension the application elected, and whether it is on. The
// application writes it; the extension offers a menu only while it is enabled.
inline constexpr std::string_view kRegistrationName = "registration.json";
struct Registration {
  std::filesystem::path path;  // the extension bundle
  bool enabled = false;
};
// {"identifier", "path", "enabled"}: another identifier, a missing key or a wrong type is no registration.
std::optional<Registration> decode_registration(std::string_view bytes);
std::string encode_registration(const Registration& record);
// Reading the record is the query: an unreadable or invalid one counts as none.
std::optional<Registration> read_registration(const std::filesystem::path& shared);
// 0600, written under a temporary name and renamed over the old one. Answers 0 or the errno.
int write_registration(const std::filesystem::path& shared, const Registration& record);

// The whole content of a regular file; none when it cannot be opened or read, or is no regular file.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Creates ".tmp" + six random letters and digits in the folder, exclusively and 0600: the open descriptor (the
// path in `made`) or -errno.
int create_temp(const std::filesystem::path& folder, std::filesystem::path& made);
// Writes the bytes to a new temporary file beside `target` and renames it over `target`; nothing is left
// behind on failure and the old file stays. Answers 0 or the errno.
int replace_file(const std::filesystem::path& target, std::string_view bytes);

// "$XDG_DATA_HOME/io.morphelio.Morphelio/FinderSync" (XDG_DATA_HOME only when absolute), else
// "~/.local/share/io.morphelio.Morphelio/FinderSync"; nothing when no home folder is known.
std::optional<std::filesystem::path> folder();
std::optional<std::filesystem::path> requests_folder();

// Creates the folder and its "requests" folder, each 0700: with no sandbox, the mode alone decides who may
// drop requests. Answers 0 or the errno.
int make_folders(const std::filesystem::path& shared);

}  // namespace mph::quick::shared
