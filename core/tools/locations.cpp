/*
 * Works out where the outside tools are and which environment ImageMagick needs, from environment
 * variables, the user database and the file system. Managed tools hang off home_dir() and
 * tool_folder(), the application's own resources off the running executable's path. What is not
 * found comes back as an empty optional, an empty environment or a plain command name for the
 * caller to try. For ImageMagick, magick_executable() picks the system program and
 * magick_run_environment() gives the variables to start a program with. The one piece of shared
 * state is the LibreOffice location that tests may replace, kept under a mutex.
 */
#include "core/tools/locations.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "core/base/app_identity.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/tool_output.h"
#include "core/tools/catalogue.h"
#include "core/tools/receipts.h"
#include "core/tools/version_probe.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemLibreOffice = "/usr/lib/libreoffice/program/soffice";

// Guards the override below, which one thread may replace while another reads it.
std::mutex system_libreoffice_mutex;
std::optional<std::string> system_libreoffice_override;

// Metadata readable, following links: a file, a folder or a link whose target exists.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Follows links, so a link to a folder counts here, unlike in is_real_folder().
bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder itself, not a link to one: the ImageMagick library walk never follows links.
bool is_real_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// One execute bit of the three is enough; whether it applies to the current user is not asked.
bool executable_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

bool valid_utf8(const std::string& text) { return text::is_valid_utf8(text); }

// The entries of a folder, in the order the system lists them; nothing when it cannot be listed. An
// entry that cannot be read ends the listing there.
std::vector<fs::path> list(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    entries.push_back(it->path());
  }
  return entries;
}

// Component-wise containment of canonical paths.
bool inside(const fs::path& inner, const fs::path& outer) {
  // Comparing whole components keeps "/a/texlive" out of "/a/tex", which a text prefix would let
  // in. Equal paths count as inside. Both must be canonical, or a ".." or a link could make the
  // answer wrong.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The path must exist, since canonical() resolves every link on the way; a missing file or a
// failed lookup gives none.
std::optional<fs::path> resolved_path(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// The receipt's folder for the managed TeX, when the receipt names a program inside ".morphelio/tex".
std::optional<fs::path> tex_folder_from_receipt(const fs::path& root, const fs::path& tex) {
  auto receipt = read_receipt("tex");
  if (!receipt || receipt->tool != "tex") return std::nullopt;
  const fs::path bin(receipt->bin);
  if (!bin.is_absolute() || !regular_file_at(bin)) return std::nullopt;
  auto root_c = resolved_path(root);
  auto tex_c = resolved_path(tex);
  auto bin_c = resolved_path(bin);
  if (!root_c || !tex_c || !bin_c) return std::nullopt;
  // Both steps are needed on the resolved paths: the first refuses a tex folder that is a link out
  // of the tool folder, the second a program that is a link out of the tex folder.
  if (!inside(*tex_c, *root_c) || !inside(*bin_c, *tex_c)) return std::nullopt;
  if (!bin.has_parent_path() || bin.parent_path() == bin) return std::nullopt;
  // The folder as the receipt writes it, not the resolved one: when the program is a link, its
  // neighbours are beside the link, not beside its target.
  return bin.parent_path();
}

std::optional<std::string> joined_paths(const std::vector<fs::path>& paths) {
  std::string joined;
  for (const auto& path : paths) {
    // A colon separates entries in such a list and cannot be escaped, so one path holding a colon
    // would be read as two; the whole list is given up instead.
    if (path.native().find(':') != std::string::npos) return std::nullopt;
    if (!joined.empty()) joined += ':';
    joined += path.native();
  }
  return joined;
}

}  // namespace

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::optional<fs::path> home_dir() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && *value != '\0') return fs::path(value);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() gives -1 when it knows no limit, and the buffer is then 16,384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r() returns 0 even when the user has no entry and reports that through a null result,
  // so both are tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  // pw_dir points into the local buffer, so the text is copied into a path before the buffer goes.
  return fs::path(found->pw_dir);
}

std::optional<fs::path> tool_folder() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".morphelio";
}

std::optional<fs::path> executable_location(const fs::path& program, std::string_view search_path) {
  if (program.native().starts_with('/')) {
    if (executable_regular_file(program)) return program;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= search_path.size()) {
    // For "/usr/bin:/bin", 13 characters long, the first entry ends at 8 and the next starts at 9;
    // with no further colon the end becomes 13, and the start of 14 then stops the loop.
    const auto end = std::min(search_path.find(':', start), search_path.size());
    const std::string_view entry = search_path.substr(start, end - start);
    // A relative or empty entry would make the answer depend on the current folder.
    if (entry.starts_with('/')) {
      auto candidate = fs::path(entry) / program;
      if (executable_regular_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<fs::path> bundled_libreoffice() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  auto path = *home / "Applications" / "LibreOffice.app" / "program" / "soffice";
  if (!path_exists(path)) return std::nullopt;
  return path;
}

std::optional<fs::path> bundle_contents_dir() {
  std::error_code error;
  // The kernel's link names the running executable whatever the current folder or the command line
  // says.
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return paths::bundle_contents_of(exe);
}

std::optional<fs::path> bundle_shim_dir() {
  const auto contents = bundle_contents_dir();
  if (!contents) return std::nullopt;
  // Only composed, not looked up: the folder may be absent, so a caller that needs it must check.
  return *contents / "Resources" / "shims";
}

std::optional<fs::path> bundle_icon_theme_dir() {
  const auto contents = bundle_contents_dir();
  if (!contents) return std::nullopt;
  return *contents / "Resources" / "icons";
}

std::string app_icon() {
  if (const auto theme = bundle_icon_theme_dir()) {
    const fs::path file = *theme / "hicolor" / "128x128" / "apps" / (std::string(identity::kIdentifier) + ".png");
    std::error_code error;
    // The form with an error code does not throw; an unreadable file simply falls through to the
    // desktop id.
    if (fs::is_regular_file(file, error)) return file.string();
  }
  return std::string(identity::kIdentifier);
}

std::string afinfo_program() {
  if (auto folder = bundle_shim_dir()) return (*folder / "afinfo").string();
  return "afinfo";
}

std::string system_libreoffice() {
  std::lock_guard lock(system_libreoffice_mutex);
  // The copy is made while the lock is held, so the caller's string is not touched by a later
  // override.
  return system_libreoffice_override.value_or(kSystemLibreOffice);
}

void set_system_libreoffice_for_tests(std::optional<std::string> path) {
  std::lock_guard lock(system_libreoffice_mutex);
  system_libreoffice_override = std::move(path);
}

std::string texlive_platform() { return platform_key() == "linux_arm64" ? "aarch64-linux" : "x86_64-linux"; }

std::vector<std::string> tex_search_folders() {
  std::vector<std::string> folders = {"/Library/TeX/texbin"};
  const std::string platform = texlive_platform();
  // Counting down puts newer releases first for a caller that takes the first match. The folders
  // are not checked for existence here.
  for (int year = 2023; year >= 2000; --year) {
    folders.push_back("/usr/local/texlive/" + std::to_string(year) + "/bin/" + platform);
  }
  return folders;
}

std::optional<fs::path> bundled_tex_bin_dir() {
  auto root = tool_folder();
  if (!root) return std::nullopt;
  const fs::path tex = *root / "tex";
  // The receipt goes first because it can name a program folder other than the fixed one; a
  // missing or refused receipt falls back to the fixed layout.
  if (auto from_receipt = tex_folder_from_receipt(*root, tex)) return from_receipt;
  auto fixed = tex / "bin" / texlive_platform();
  if (is_folder(fixed)) return fixed;
  return std::nullopt;
}

std::string default_ffmpeg_executable() {
  if (auto root = tool_folder()) {
    for (const auto& candidate : {*root / "ffmpeg" / "ffmpeg", *root / "ffmpeg" / "bin" / "ffmpeg"}) {
      // Existence is enough here, the execute bit is not looked at. A hit is given as a full path,
      // so PATH plays no part in starting it.
      if (path_exists(candidate)) return path_text(candidate);
    }
  }
  return "ffmpeg";
}

std::string magick_executable() {
  const char* path = std::getenv("PATH");
  const std::string search = path ? path : "";
  if (executable_location("magick", search)) return "magick";
  if (auto im6 = executable_location("convert-im6.q16", search)) return im6->string();
  // Other programs may also be called "convert", so this one is run and its version line must
  // match. That costs a process start, so it comes after the two names accepted on sight.
  if (auto convert = executable_location("convert", search)) {
    auto line = run_tool_version("magick", convert->string());
    if (line && matches_tool_version("magick", *line)) return convert->string();
  }
  return "magick";
}

std::optional<fs::path> heif_decoder() {
  const char* path = std::getenv("PATH");
  // An unset PATH is taken as empty, which has no absolute entry, so the answer is none.
  return executable_location("heif-convert", path ? path : "");
}

std::vector<std::uint32_t> magick_version_key(std::string_view folder_name) {
  constexpr std::string_view kPrefix = "ImageMagick-";
  while (folder_name.starts_with(kPrefix)) folder_name.remove_prefix(kPrefix.size());
  std::vector<std::uint32_t> key;
  std::size_t start = 0;
  for (;;) {
    // In "ImageMagick-7.1.1-29" the pieces are "7", "1" and "1-29"; the last is not a whole number
    // and counts as 0. A name with nothing after the prefix still gives one piece, so the key is
    // not empty.
    const auto dot = folder_name.find('.', start);
    std::string_view piece = folder_name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // from_chars() does not accept a leading plus, so one is dropped first.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // An empty piece, trailing characters or a number too large for 32 bits fails this test and
    // counts as 0.
    const bool whole = !piece.empty() && error == std::errc() && end == piece.data() + piece.size();
    key.push_back(whole ? number : 0);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return key;
}

Environment bundled_magick_environment(const fs::path& program) {
  const fs::path folder = program.parent_path();
  // Goes by the path as written, without resolving links. A bare "magick" has no folder and ends
  // here, so a program found through PATH needs its full path to be recognised.
  if (folder.empty() || !valid_utf8(folder.filename().native()) || folder.filename() != "bin") return {};
  if (!folder.has_parent_path() || folder.parent_path() == folder) return {};
  const fs::path root = folder.parent_path();
  if (root.empty()) return {};

  const bool xcpkg = is_folder(root / ".xcpkg");
  const bool in_tool_folder = root.has_parent_path() && root.parent_path() != root &&
                              valid_utf8(root.parent_path().filename().native()) &&
                              root.parent_path().filename() == ".morphelio";
  if (!xcpkg && !in_tool_folder) return {};

  // The library folders of the installed versions, oldest first; equal keys keep the listing's order.
  std::vector<std::pair<std::vector<std::uint32_t>, fs::path>> versions;
  for (const auto& entry : list(root / "lib")) {
    const std::string name = entry.filename().native();
    // Links are passed over, so an alias for a version folder does not enter the list as a version
    // of its own.
    if (!valid_utf8(name) || !name.starts_with("ImageMagick-") || !is_real_folder(entry)) continue;
    versions.emplace_back(magick_version_key(name), entry);
  }
  // Keys compare number by number, so 7.10 comes after 7.9, which a comparison of the names would
  // reverse.
  std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::optional<fs::path> coders;
  // Walks from the newest version back and stops at the first that has a coders folder, so a newer
  // version without one does not hide an older usable one.
  for (auto version = versions.rbegin(); version != versions.rend() && !coders; ++version) {
    std::vector<fs::path> found;
    for (const auto& entry : list(version->second)) {
      const std::string name = entry.filename().native();
      if (!valid_utf8(name) || !name.starts_with("modules-")) continue;
      if (is_real_folder(entry) && is_real_folder(entry / "coders")) found.push_back(entry / "coders");
    }
    // With several module folders the greatest path wins, whatever order the system lists them in:
    // "modules-Q16HDRI" is taken over "modules-Q16".
    if (!found.empty()) coders = *std::max_element(found.begin(), found.end());
  }
  // The variables are given all together or not at all, so a program is not started with only some
  // of its folders set.
  if (!coders) return {};

  std::vector<fs::path> libraries = {root / "lib"};
  if (is_folder(root / ".xcpkg" / "dependencies" / "lib"))
    libraries.push_back(root / ".xcpkg" / "dependencies" / "lib");
  auto library_path = joined_paths(libraries);
  if (!library_path) return {};

  return {{"LD_LIBRARY_PATH", *library_path},
          {"MAGICK_HOME", root.native()},
          {"MAGICK_CODER_MODULE_PATH", coders->native()},
          {"MAGICK_CONFIGURE_PATH", (root / "etc" / "ImageMagick-7").native()}};
}

std::optional<fs::path> bundled_magick_config_dir() {
  const auto contents = bundle_contents_dir();
  if (!contents) return std::nullopt;
  fs::path folder = *contents / "Resources" / "magick";
  // Unlike the shim and icon folders, this one is returned only when it exists.
  if (!is_folder(folder)) return std::nullopt;
  return folder;
}

Environment magick_run_environment(const fs::path& program, const std::optional<fs::path>& config_dir) {
  Environment managed = bundled_magick_environment(program);
  // A managed ImageMagick keeps its own configuration, and config_dir is ignored for it. A managed
  // one whose environment came out empty goes on to the lines below like any other program.
  if (!managed.empty() || !config_dir) return managed;
  std::string search = config_dir->native();
  const char* inherited = std::getenv("MAGICK_CONFIGURE_PATH");
  // The returned value replaces the inherited variable, so the user's folders are carried over:
  // "/a" with an inherited "/b" gives "/a:/b". An empty value is skipped, as it would leave a
  // trailing colon.
  if (inherited != nullptr && *inherited != '\0') search.append(":").append(inherited);
  return {{"MAGICK_CONFIGURE_PATH", search}};
}

}  // namespace mph::tools
