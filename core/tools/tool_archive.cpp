/*
 * Unpacks tool archives and disk images with libarchive, moves a finished folder into its final
 * place and tidies up after interrupted installs. Both extractors read entry by entry: they check
 * the names, rewrite them to absolute paths below a resolved root, and pass header and data to a
 * disk writer. The first entry that breaks a rule ends the extraction, and what was unpacked
 * before it stays for the caller to remove. The swap and the two cleanups share a naming scheme
 * for old copies put aside, which lets a cleanup bring back a tool lost halfway.
 */
#include "core/tools/tool_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/uuid.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBuffer = 32 * 1024;

// The entry's path as plain name components; none when it has a root, a leading "." component or a ".."
// anywhere.
std::optional<std::vector<std::string>> plain_components(const std::string& path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  bool first = true;
  // The comparison includes the end so that a trailing slash gives one last empty part: for
  // "ffmpeg/" start reaches 7, the size, and the loop ends there. Empty and inner "." parts are
  // dropped, so "ffmpeg//bin/./x" gives ffmpeg, bin, x.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return std::nullopt;
    // The flag stays set until a component has been kept, so "./ffmpeg" is refused while
    // "ffmpeg/./bin" passes.
    if (part == "." && first) return std::nullopt;
    if (!part.empty() && part != ".") {
      parts.push_back(part);
      first = false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// The same, and the first component must be the tool's top folder.
std::optional<std::vector<std::string>> components_under(const std::string& path, const std::string& tool) {
  auto parts = plain_components(path);
  if (!parts || parts->front() != tool) return std::nullopt;
  return parts;
}

// The parts must be relative names, as plain_components gives them: appending an absolute path
// with /= would replace the root instead of extending it.
fs::path joined(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path out = root;
  for (const auto& part : parts) out /= part;
  return out;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing the writer also closes it, and only then does libarchive apply the folder modes and
// times it has held back. A reader needs the other free function, hence two deleters.
struct DiskFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The bytes of a regular file that is no hard link, then the entry's end, from the reader to the disk.
Result<void> write_entry_body(archive* reader, archive* disk, archive_entry* entry, bool with_bytes,
                              const std::string& path) {
  // Folders, links and empty files have no data to copy and go straight to finishing the entry.
  if (with_bytes && archive_entry_size(entry) > 0) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int read = archive_read_data_block(reader, &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      // libarchive's codes fall with severity: a warning is -20, a failed entry -25 and a fatal
      // error -30. Comparing below ARCHIVE_WARN lets warnings pass and stops at the other two.
      if (read < ARCHIVE_WARN) return fail(archive_error_string(reader) ? archive_error_string(reader) : "unreadable");
      if (archive_write_data_block(disk, block, size, offset) < ARCHIVE_WARN) {
        return fail(fmt::format("Couldn't unpack {}: {}", path, archive_error_string(disk)));
      }
    }
  }
  // Finishing sets what remains for the entry, such as its times, and may report errors that the
  // writes did not.
  if (archive_write_finish_entry(disk) < ARCHIVE_WARN) {
    return fail(fmt::format("Couldn't unpack {}: {}", path, archive_error_string(disk)));
  }
  return {};
}

}  // namespace

// Unpacks a gzip-compressed tar whose entries all lie under a top folder named after the tool, and
// answers that folder's resolved path. The staging folder is created when missing and is not
// emptied on failure.
Result<fs::path> extract_tool_archive(const fs::path& archive_path, const std::string& tool, const fs::path& staging) {
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());

  std::error_code error;
  fs::create_directories(staging, error);
  if (error) {
    ::close(fd);
    return os_failure(error.value());
  }
  // parent_inside compares against resolved paths, so the root must be resolved as well. Otherwise
  // a staging folder reached through a link would make each entry look as if it lay outside.
  const fs::path root = fs::canonical(staging, error);
  if (error) {
    ::close(fd);
    return os_failure(error.value());
  }
  // libarchive takes the descriptor and closes it with the reader.
  if (archive_read_open_fd(reader.get(), fd, kReadBuffer) != ARCHIVE_OK) {
    const std::string text = archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable";
    return fail(fmt::format("Couldn't read {}: {}", archive_path.string(), text));
  }

  std::unique_ptr<archive, DiskFree> disk(archive_write_disk_new());
  // Modes and times come from the archive, and a file already at the destination is unlinked
  // before the new one is written. The two SECURE options make the writer itself refuse paths that
  // pass through symbolic links or contain "..", in addition to the checks below.
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  bool first = true;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      const std::string text = archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable";
      // A failure at the first header most likely concerns the file as a whole, so the message
      // names it; later ones carry only libarchive's text.
      if (first) return fail(fmt::format("Couldn't read {}: {}", archive_path.string(), text));
      return fail(text);
    }
    // The filter is known once the first header has been read. libarchive also reads a plain tar
    // without being asked, so the compression has to be checked here.
    if (first && archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return fail(fmt::format("Couldn't read {}: the archive is not gzip-compressed", archive_path.string()));
    }
    first = false;
    const char* raw_path = archive_entry_pathname(entry);
    const std::string path = raw_path ? raw_path : "";
    const auto parts = components_under(path, tool);
    if (!parts) return fail(fmt::format("Unexpected entry {} in the {} archive", path, tool));

    const mode_t type = archive_entry_filetype(entry);
    const char* hard_target = archive_entry_hardlink(entry);
    // A hard link names another entry of the archive, so its target must obey the same naming
    // rule. It is rewritten to the full path under the root, as a relative one would be looked up
    // from the process's working folder.
    if (hard_target) {
      const auto target_parts = components_under(hard_target, tool);
      if (!target_parts) return fail(fmt::format("Unexpected entry {} in the {} archive", path, tool));
      archive_entry_copy_hardlink(entry, joined(root, *target_parts).c_str());
    } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      // Devices, pipes and sockets end here; only files, folders and symbolic links go on.
      return fail(fmt::format("Refused to unpack {}", path));
    }
    const fs::path destination = joined(root, *parts);
    // Asked anew for each entry, as earlier ones may have created links. If "ffmpeg/lib" was
    // unpacked as a link to /tmp, the entry "ffmpeg/lib/x" has /tmp as its resolved parent and is
    // refused.
    if (!parent_inside(destination, root)) {
      return fail(fmt::format("Couldn't unpack {}: the folder lies outside the staging folder", path));
    }
    archive_entry_copy_pathname(entry, destination.c_str());
    // The entry gets the ids of the running user in place of those recorded by whoever packed it.
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());

    const int written = archive_write_header(disk.get(), entry);
    if (written < ARCHIVE_WARN) {
      const char* text = archive_error_string(disk.get());
      if (written == ARCHIVE_FAILED && text == nullptr) return fail(fmt::format("Refused to unpack {}", path));
      return fail(fmt::format("Couldn't unpack {}: {}", path, text ? text : "refused"));
    }
    if (auto written = write_entry_body(reader.get(), disk.get(), entry, type == AE_IFREG && !hard_target, path);
        !written) {
      return written.failure();
    }
  }
  // The status is taken without following links. A missing path fails the same test, which covers
  // an archive without entries.
  const fs::path unpacked = root / tool;
  // A link named after the tool is no tool folder: the installed folder must be what the archive held.
  if (!fs::is_directory(fs::symlink_status(unpacked, error)))
    return fail(fmt::format("The {} archive was empty", tool));
  return unpacked;
}

// Works like extract_tool_archive, with three differences: the input is an ISO 9660 image with no
// compression filter, entries may have any top-level name, and the scratch folder must exist
// beforehand because it is only resolved, not created.
Result<void> extract_image(const fs::path& image, const fs::path& scratch) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  archive_read_support_format_iso9660(reader.get());
  std::error_code error;
  const fs::path root = fs::canonical(scratch, error);
  if (error) {
    ::close(fd);
    return os_failure(error.value());
  }
  if (archive_read_open_fd(reader.get(), fd, kReadBuffer) != ARCHIVE_OK) {
    return fail(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable");
  }
  std::unique_ptr<archive, DiskFree> disk(archive_write_disk_new());
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      return fail(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable");
    }
    const char* raw_path = archive_entry_pathname(entry);
    const std::string path = raw_path ? raw_path : "";
    // plain_components refuses a leading ".", so the root entry has to be passed over before the
    // check. Its folder is the scratch folder, which exists already.
    if (path == "." || path == "./") continue;  // the volume's own root
    const auto parts = plain_components(path);
    if (!parts) return fail(fmt::format("Unexpected entry {} in the disk image", path));
    const mode_t type = archive_entry_filetype(entry);
    const char* hard_target = archive_entry_hardlink(entry);
    if (hard_target) {
      // The target is held to the image's own rule: plain components, but no fixed top folder.
      const auto target_parts = plain_components(hard_target);
      if (!target_parts) return fail(fmt::format("Unexpected entry {} in the disk image", path));
      archive_entry_copy_hardlink(entry, joined(root, *target_parts).c_str());
    } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return fail(fmt::format("Refused to unpack {}", path));
    }
    const fs::path destination = joined(root, *parts);
    if (!parent_inside(destination, root)) {
      return fail(fmt::format("Couldn't unpack {}: the folder lies outside the scratch folder", path));
    }
    archive_entry_copy_pathname(entry, destination.c_str());
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (archive_write_header(disk.get(), entry) < ARCHIVE_WARN) {
      const char* text = archive_error_string(disk.get());
      return fail(fmt::format("Couldn't unpack {}: {}", path, text ? text : "refused"));
    }
    if (auto written = write_entry_body(reader.get(), disk.get(), entry, type == AE_IFREG && !hard_target, path);
        !written) {
      return written.failure();
    }
  }
  return {};
}

// Resolves the links in the part of the parent that exists and normalises the rest, so folders not
// yet created can be judged. The comparison goes by component: for the root /s/a the parent /s/a/b
// is inside and /s/ab is not, though its text begins the same. The root itself counts as inside.
// The root must already be canonical, and a path that cannot be resolved counts as outside.
bool parent_inside(const fs::path& path, const fs::path& root) {
  std::error_code error;
  const fs::path parent = fs::weakly_canonical(path.parent_path(), error);
  if (error) return false;
  const auto [end, ignored] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
  return end == root.end();
}

// Moves the old copy aside, moves the new one in and then deletes the old. Both paths must lie on
// the same file system, as rename does not cross to another. The aside name is hidden, lies in the
// target's own folder and carries a fresh uuid, so it does not clash with an earlier leftover.
Result<void> swap_into_place(const fs::path& fresh, const fs::path& target) {
  const fs::path backup =
      target.parent_path() / fmt::format(".{}-previous-{}", target.filename().string(), new_uuid_v4());
  struct stat info {};
  const bool existed = ::stat(target.c_str(), &info) == 0;
  if (existed && ::rename(target.c_str(), backup.c_str()) != 0) {
    return fail(fmt::format("Couldn't replace {}: {}", target.string(), os_error_text(errno)));
  }
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    // Moving the old copy back may change errno, so the reason for the failed install is kept
    // first.
    const int saved = errno;
    if (existed) ::rename(backup.c_str(), target.c_str());
    return fail(fmt::format("Couldn't install into {}: {}", target.string(), os_error_text(saved)));
  }
  if (existed) {
    // The new copy is in place by now, so a failed deletion does not fail the install. The
    // leftover keeps the name that settle_aside recognises.
    std::error_code ignored;
    fs::remove_all(backup, ignored);
  }
  return {};
}

namespace {

// Must stay the same as the text in swap_into_place's backup name, or the cleanups would no longer
// find old copies.
constexpr std::string_view kAside = "-previous-";

// ".ffmpeg-previous-{uuid}", ".LibreOffice.app-previous-{uuid}": an old copy a swap put aside. Killed
// between moving it aside and moving the new one in, the tool would be gone, so the old copy comes back;
// otherwise it goes. False for any other name.
bool settle_aside(const fs::path& root, const fs::path& path) {
  const std::string name = path.filename().string();
  const auto aside = name.rfind(kAside);
  // At least one character must stand between the dot and the marker. In ".ffmpeg-previous-{uuid}"
  // the marker starts at 7, and the six characters from position 1 give "ffmpeg"; in
  // ".-previous-x" it starts at 1 and the name is left alone.
  if (!name.starts_with('.') || aside == std::string::npos || aside < 2) return false;
  const fs::path tool = root / name.substr(1, aside - 1);
  struct stat info {};
  // lstat does not follow links, so even a dangling link under the tool's name counts as present.
  // Only ENOENT proves the name free; other errors do not bring the old copy back.
  if (::lstat(tool.c_str(), &info) != 0 && errno == ENOENT && ::rename(path.c_str(), tool.c_str()) == 0) return true;
  std::error_code error;
  fs::remove_all(path, error);
  return true;
}

// Looked at first and changed after, so that no entry is missed or seen twice.
std::vector<fs::path> entries_of(const fs::path& folder) {
  // A folder that is missing or cannot be opened gives an empty list, so the cleanups then have
  // nothing to do.
  std::vector<fs::path> entries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) entries.push_back(entry.path());
  return entries;
}

}  // namespace

// Must not run while an install is under way: it goes by names alone and cannot tell a staging
// folder or partial download in use from an abandoned one.
void remove_stale_install_files(const fs::path& root) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root / ".downloads", error)) {
    const std::string name = entry.path().filename().string();
    // Only files go; a folder whose name ends in ".partial" stays.
    if (name.ends_with(".partial") && !entry.is_directory(error)) fs::remove(entry.path(), error);
  }
  for (const auto& path : entries_of(root)) {
    if (path.filename().string().starts_with(".staging-")) {
      fs::remove_all(path, error);
      continue;
    }
    // Names that are not old copies are left untouched, so installed tools and the other folders
    // pass through here unharmed.
    settle_aside(root, path);
  }
}

void remove_stale_app_install_files(const fs::path& applications) {
  for (const auto& path : entries_of(applications)) {
    const std::string name = path.filename().string();
    // Only what an application's installation makes: ".LibreOffice.app-previous-{uuid}", the copy on its
    // way in (".LibreOffice.app.installing") and the unpacked image (".image-XXXXXX").
    if (!name.starts_with('.')) continue;
    // The prefix has 7 characters and the random part 6, so only names of exactly 13 match. A
    // longer one such as ".image-library" has 14 and is kept.
    const bool unpacked = name.starts_with(".image-") && name.size() == std::string_view(".image-XXXXXX").size();
    if (unpacked || name.ends_with(".app.installing")) {
      std::error_code error;
      fs::remove_all(path, error);
      continue;
    }
    const auto aside = name.rfind(kAside);
    // The part before the marker must end in ".app", so ".LibreOffice.app-previous-{uuid}" is
    // settled while ".ffmpeg-previous-{uuid}" is left alone in this folder.
    if (aside != std::string::npos && std::string_view(name).substr(0, aside).ends_with(".app")) {
      settle_aside(applications, path);
    }
  }
}

}  // namespace mph::tools
