// Where the outside tools live and what a managed ImageMagick needs to start. None of these fails and
// none keeps a cache: each looks at the file system afresh, so a tool installed, replaced or removed is
// seen by the next call. They read only and hold no locks, so any thread may call them at any time.
//
// The per-user tool folder is ".morphelio" in the home folder: one folder per tool installed from an
// archive ("ffmpeg", "magick", "pandoc", "tex"), "receipts", ".downloads" and short-lived staging folders.
// LibreOffice goes into "Applications/LibreOffice.app" in the home folder instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mph::tools {

// HOME when it is set and not empty, else the user database's home folder for this user; none when
// neither gives one.
std::optional<std::filesystem::path> home_dir();

// home + ".morphelio"; none without a home folder. Not created here.
std::optional<std::filesystem::path> tool_folder();

// The executable that running `program` through `search_path` (a PATH value) would start: an absolute
// program must itself be a regular file with an execute bit; otherwise the absolute entries of the
// search path are tried in order. Relative and empty entries are skipped.
std::optional<std::filesystem::path> executable_location(const std::filesystem::path& program,
                                                         std::string_view search_path);

// The managed LibreOffice: home + "Applications/LibreOffice.app/program/soffice" when it exists.
std::optional<std::filesystem::path> bundled_libreoffice();

// The application folder's "Contents" when the running executable lies in its "Contents/MacOS"; none
// outside an application folder.
std::optional<std::filesystem::path> bundle_contents_dir();

// The bundle's folder of the shim programs, "Contents/Resources/shims" beside the running executable's
// "Contents/MacOS"; none when the executable does not run from a bundle.
std::optional<std::filesystem::path> bundle_shim_dir();

// The bundle's icon theme folder, "Contents/Resources/icons", which holds the application icon under its
// desktop id; none when the executable does not run from a bundle.
std::optional<std::filesystem::path> bundle_icon_theme_dir();

// The icon to name to the desktop's services that take a name or a file: the bundle's own file when there
// is one, so a copy run from its build folder shows it too, else the desktop id the installed theme knows.
std::string app_icon();

// The program that reads an audio file's format the way macOS's "/usr/bin/afinfo" does: the bundle's
// shim, or "afinfo" on the search path (where start-up puts the shims first) outside a bundle.
std::string afinfo_program();

// The system LibreOffice of the distribution: "/usr/lib/libreoffice/program/soffice".
std::string system_libreoffice();
// Tests point the system location elsewhere (nullopt: back to the real one).
void set_system_libreoffice_for_tests(std::optional<std::string> path);

// The managed TeX's program folder: the folder of the "tex" receipt's `bin` when that lies inside
// ".morphelio/tex", else ".morphelio/tex/bin/<TeX Live platform>" when it is a folder, else none.
std::optional<std::filesystem::path> bundled_tex_bin_dir();

// TeX Live's name for this processor's program folder: "x86_64-linux" or "aarch64-linux".
std::string texlive_platform();

// "/Library/TeX/texbin", then "/usr/local/texlive/<year>/bin/<platform>" for every year from 2023 down
// to 2000: 25 folders.
std::vector<std::string> tex_search_folders();

// A managed FFmpeg (".morphelio/ffmpeg/ffmpeg", then ".morphelio/ffmpeg/bin/ffmpeg"), else "ffmpeg".
std::string default_ffmpeg_executable();

// ImageMagick of the system: "magick" when it is on PATH, else the path of "convert-im6.q16", else a
// "convert" on PATH whose version line names ImageMagick; "magick" when there is none (so a start fails
// with the usual error).
std::string magick_executable();

// libheif's decoder on PATH ("heif-convert"), which keeps a HEIC's alpha where ImageMagick 6 drops it; none
// when it is not installed.
std::optional<std::filesystem::path> heif_decoder();

// The system program names that may be ImageMagick, in the order they are tried.
inline constexpr const char* kSystemMagickNames[] = {"magick", "convert-im6.q16", "convert"};

// Variable name and value, in order; the caller sets each on top of the inherited environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

// For a managed ImageMagick (".../bin/magick" whose root has ".xcpkg" or sits in a ".morphelio" folder):
// LD_LIBRARY_PATH, MAGICK_HOME, MAGICK_CODER_MODULE_PATH and MAGICK_CONFIGURE_PATH, in this order.
// Empty for any other program, and when the library folder holds no usable coders folder.
Environment bundled_magick_environment(const std::filesystem::path& program);

// Morphelio's own ImageMagick configuration: "Contents/Resources/magick" of the application folder the
// running program belongs to, when it is there. Its policy lets PDF be read and its delegates decode
// camera RAW with dcraw.
std::optional<std::filesystem::path> bundled_magick_config_dir();

// What an ImageMagick run adds to the environment: a managed ImageMagick's own folders; for any other, the
// configuration folder (when given) ahead of the folders the user's MAGICK_CONFIGURE_PATH names.
Environment magick_run_environment(const std::filesystem::path& program,
                                   const std::optional<std::filesystem::path>& config_dir);

// The version key of an "ImageMagick-…" library folder name: "ImageMagick-7.1.1-29" is 7, 1, 0.
std::vector<std::uint32_t> magick_version_key(std::string_view folder_name);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace mph::tools
