/*
 * Installs one catalogue-listed zip into the tool folder in the home directory and then proves
 * that the tools run. download_dependencies_now drives the steps: it matches the address against
 * the catalogue, passes the matching entry to download_asset, and then unpacks, marks and checks.
 * Extraction drops the first component of each name, so a wrapper folder in the zip disappears.
 * Files are created without execute permission, so marking has to come between unpacking and the
 * check. A failed download or extraction ends the run, while a failed marking is only printed.
 */
#include "core/tools/legacy_download.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/tool_names.h"
#include "core/tools/install_run.h"
#include "core/tools/legacy_checks.h"
#include "core/tools/locations.h"
#include "core/tools/tool_archive.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;

// Writes the path as a JSON string, quotes and escapes included. The replace handler matters
// because a path may hold bytes that are not UTF-8, on which dump would otherwise throw.
std::string quoted(const fs::path& path) {
  return nlohmann::json(path.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Lets unique_ptr free the reader on each of the many early returns in extract_zip.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The name's components after the first, or none when the name could leave the target: a root, or a ".."
// anywhere (at the front it climbs above the archive's root, further on above the target).
std::optional<std::vector<std::string>> entry_rest(const std::string& name, std::string* top) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Both kinds of slash separate parts. "pkg/bin/x" gives top "pkg" and rest "bin", "x"; "pkg/"
  // gives top "pkg" and an empty rest, because empty parts are skipped.
  while (start <= name.size()) {
    const auto end = name.find_first_of("/\\", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  *top = parts.front();
  parts.erase(parts.begin());
  // Done after the top is taken, so "./ffmpeg/ffmpeg" has "." as its top and keeps both other
  // parts.
  std::erase(parts, std::string("."));
  return parts;
}

// lstat does not follow links, so a link to a folder is not taken for a folder.
bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder the legacy download must never take away.
bool kept_folder(const std::string& name) {
  // Covers hidden names, the receipts and the folders of the managed tools, which may hold
  // installed files.
  if (name.starts_with('.') || name == "receipts") return true;
  return std::any_of(std::begin(tool_names::kManaged), std::end(tool_names::kManaged),
                     [&](const char* id) { return name == id; });
}

// Works from the top down: a folder gets its permissions before it is listed, since one without
// them could not be read. The bits are only added, so 0700 becomes 0755. Links are not followed,
// which also rules out endless loops.
void add_traversal(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  ::chmod(folder.c_str(), (info.st_mode & 07777) | 0755);
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) add_traversal(item.path());
}

// Gathers regular ".dylib" files at any depth. Links are passed over, and a folder that cannot be
// opened adds nothing.
void collect_libraries(const fs::path& folder, std::vector<fs::path>& found) {
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) {
    struct stat info {};
    if (::lstat(item.path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      collect_libraries(item.path(), found);
    } else if (S_ISREG(info.st_mode) && item.path().extension() == ".dylib") {
      found.push_back(item.path());
    }
  }
}

}  // namespace

// Unpacks entry by entry and stops at the first problem; what was written before stays on disk,
// and so does the archive. Only a complete run removes the archive.
Result<void> extract_zip(const fs::path& archive_path, const fs::path& target) {
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to open zip {}: {}", quoted(archive_path), os_error_text(errno)));
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_fd(reader.get(), fd, 32 * 1024) != ARCHIVE_OK) {
    const char* text = archive_error_string(reader.get());
    ::close(fd);
    return fail(fmt::format("Error reading zip archive {}: {}", quoted(archive_path), text ? text : "unreadable"));
  }
  std::error_code error;
  fs::create_directories(target, error);
  if (error)
    return fail(fmt::format("Failed to create target directory {}: {}", quoted(target), os_error_text(error.value())));
  // Has to follow create_directories, because canonical fails on a path that does not exist.
  const fs::path root = fs::canonical(target, error);
  if (error)
    return fail(fmt::format("Failed to create target directory {}: {}", quoted(target), os_error_text(error.value())));

  std::optional<std::string> top;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // libarchive's codes get lower as they get worse, so a mere warning passes and only a failed
    // or fatal status ends the extraction.
    if (status < ARCHIVE_WARN) {
      const char* text = archive_error_string(reader.get());
      return fail(fmt::format("Failed to access file in zip {}: {}", quoted(archive_path), text ? text : "unreadable"));
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    std::string first;
    const auto rest = entry_rest(name, &first);
    if (!rest) return fail(fmt::format("Invalid file path in zip: {}", name));
    // Only the first entry's top is remembered, for the clean-up at the end.
    if (!top) top = first;
    // The top is left out here: "pkg/ffmpeg/bin/ffmpeg" lands in "ffmpeg/bin/ffmpeg" below the
    // root.
    fs::path output = root;
    for (const auto& part : *rest) output /= part;
    // Checked before any folder is created for the entry. An entry that names only the top folder
    // has the root itself as output, whose parent lies outside, so it is exempt.
    if (!rest->empty() && !parent_inside(output, root)) return fail(fmt::format("Invalid file path in zip: {}", name));
    fs::create_directories(output.parent_path(), error);
    if (error) {
      return fail(
          fmt::format("Failed to create directory {}: {}", quoted(output.parent_path()), os_error_text(error.value())));
    }
    // A trailing slash marks a folder entry, which has no data to write.
    if (name.ends_with('/') || name.ends_with('\\')) {
      fs::create_directories(output, error);
      if (error)
        return fail(fmt::format("Failed to create directory {}: {}", quoted(output), os_error_text(error.value())));
      continue;
    }
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link, so data is not
    // written through it. An existing regular file is emptied and written anew.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (out < 0) return fail(fmt::format("Failed to create file {}: {}", quoted(output), os_error_text(errno)));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    // Errors are kept here instead of returned at once, so that the output file is closed before
    // the function leaves.
    std::optional<std::string> problem;
    while (!problem) {
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read < ARCHIVE_WARN) {
        const char* text = archive_error_string(reader.get());
        problem = text ? text : "unreadable";
        break;
      }
      // Each block carries its own offset, so it is written at that place and not simply after the
      // previous one. A short write counts as an error.
      if (::pwrite(out, block, size, offset) != static_cast<ssize_t>(size)) problem = os_error_text(errno);
    }
    ::close(out);
    if (problem) return fail(fmt::format("Failed to write to file {}: {}", quoted(output), *problem));
  }
  // Nothing was unpacked under the top name as such, so a folder found there is removed as a
  // leftover. A zip whose top is "ffmpeg" shows why kept_folder is asked: the root's "ffmpeg"
  // folder may be the tool just installed.
  if (top && *top != "." && !kept_folder(*top) && is_folder(root / *top)) {
    fs::remove_all(root / *top, error);
    if (error) {
      return fail(fmt::format("Failed to remove top-level directory {}: {}", quoted(root / *top),
                              os_error_text(error.value())));
    }
  }
  // The result is not looked at: a leftover archive does not turn a finished extraction into a
  // failure.
  fs::remove(archive_path, error);
  return {};
}

Result<void> mark_files_as_executable(const fs::path& folder) {
  // Comes first because lstat on a program fails while a folder above it lacks search permission.
  add_traversal(folder);
  for (const char* relative : {"ffmpeg/ffmpeg", "ffmpeg/bin/ffmpeg", "pandoc/pandoc", "pandoc/bin/pandoc",
                               "magick/magick", "magick/bin/magick"}) {
    const fs::path program = folder / relative;
    struct stat info {};
    // A missing file is normal, as the list names two possible places for each tool. A link in
    // that place is skipped as well.
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      std::fprintf(stdout, "File %s does not exist, skipping.\n", quoted(program).c_str());
      continue;
    }
    if (::chmod(program.c_str(), 0755) != 0) {
      return fail(fmt::format("Could not set permissions for {}: {}", quoted(program), os_error_text(errno)));
    }
    std::fprintf(stdout, "Marked %s as executable.\n", quoted(program).c_str());
  }
  std::vector<fs::path> libraries;
  collect_libraries(folder, libraries);
  // A library whose permissions cannot be changed is passed over, unlike a program, which fails
  // the call.
  for (const auto& library : libraries) ::chmod(library.c_str(), 0755);
  return {};
}

Result<std::string> download_dependencies_now(desktop::AppHandle& app, const InstallerSource& source,
                                              const std::string& url) {
  const auto manifest = load_tool_catalogue(app, source, false);
  const PlatformAsset* listed = nullptr;
  // A catalogue that cannot be loaded leaves listed empty, so the address is refused just like an
  // unlisted one.
  if (manifest) {
    for (const auto& [tool, entry] : manifest.value().tools) {
      const auto asset = entry.platforms.find(std::string(platform_key()));
      if (asset == entry.platforms.end()) continue;
      // An entry with its own downloadUrl is matched against that alone; otherwise against the
      // addresses built from the configuration. The comparison is exact.
      const auto addresses = asset->second.downloadUrl ? std::vector<std::string>{*asset->second.downloadUrl}
                                                       : asset_urls(source.catalogue.config.manifestUrl,
                                                                    source.catalogue.config.fallbackBaseUrl,
                                                                    manifest.value().bundle, asset->second.asset);
      if (std::find(addresses.begin(), addresses.end(), url) != addresses.end()) listed = &asset->second;
    }
  }
  if (!listed) {
    return fail(FailureKind::InvalidArgument, "Only downloads listed in the signed tool catalogue can be installed");
  }
  const auto home = home_dir();
  if (!home) return fail("Unable to determine home directory");
  const fs::path target = *home / ".morphelio/";
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fail(fmt::format("Failed to create target directory for : {}", os_error_text(error.value())));
  const auto slash = url.rfind('/');
  // The file is named after the last slash, so "x/y/a.zip" is stored as "a.zip" in the target
  // folder.
  const fs::path file = target / (slash == std::string::npos ? url : url.substr(slash + 1));

  // Stays false throughout, so nothing here can interrupt the download through it.
  const std::atomic<bool> never{false};
  auto downloaded =
      download_asset(source, {url}, file, *listed, never, [&](const std::string& phase, std::uint64_t got) {
        // Also guards the division below against a size of zero. With 50 of 200 bytes the event
        // carries 25.
        if (phase != "downloading" || listed->size == 0) return;
        app.emit("download_progress", static_cast<double>(got) / static_cast<double>(listed->size) * 100);
      });
  if (!downloaded) {
    // Clears away whatever part of the file had arrived; the outcome of the removal does not
    // matter.
    fs::remove(file, error);
    return downloaded.failure();
  }
  if (auto unpacked = extract_zip(file, target); !unpacked) return unpacked.failure();
  // Not fatal, because the check further down shows whether the programs can really be run.
  if (auto marked = mark_files_as_executable(target); !marked)
    std::fprintf(stderr, "Error: %s\n", marked.error().c_str());
  settle_installed_tool(target);
  auto checked = legacy::check_ffmpeg_and_pandoc();
  // The check covers FFmpeg, Pandoc and Magick together, not just the downloaded tool, so a
  // failure of one of them ends here. The unpacked files stay in place.
  if (!checked) {
    return fail(FailureKind::ToolFailed,
                fmt::format("Tools downloaded to {} but could not be run: {}", path_text(target), checked.error()));
  }
  return checked;
}

}  // namespace mph::tools
