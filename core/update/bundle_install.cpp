/*
 * Unpacks an update package beside the installed bundle, checks each entry before it is written
 * and the result as a whole, then swaps the two folder names. The staging folder shares the
 * bundle's parent, which keeps the renames within one directory. After the swap it holds the old
 * bundle, and its cleanup object deletes it when the installation returns, as it does after a
 * failure. Only one installation per bundle may run at a time, because a starting one removes the
 * staging folders it finds.
 */
#include "core/update/bundle_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace mph::update {
namespace {

namespace fs = std::filesystem;

Failure failed(std::string why) { return Failure{FailureKind::Failed, std::move(why)}; }

// A path inside the archive that stays inside the folder it is unpacked into.
bool stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  const fs::path path(name);
  int depth = 0;
  // Counts how deep the path is after each part and refuses as soon as it climbs above the start.
  // "a/../b" goes 1, 0, 1 and passes; "a/../../b" goes 1, 0, -1 and fails. This looks at names
  // only; links are judged in unpack.
  for (const auto& part : path) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

// Returns the name of the single top folder. Every check on an entry comes before its header is
// written, and a failure leaves earlier entries in the staging folder for the caller to remove.
Result<std::string> unpack(std::string_view package, const fs::path& staging, const InstallHook& at) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return failed(fmt::format("The update package cannot be read: {}", archive_error_string(reader.get())));
  }
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
  // Refuse by construction what the checks below refuse by name, should one slip past them.
  // (Names are made absolute under the staging folder below, so only the relative-name checks apply.)
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  std::string top;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return failed(fmt::format("The update package is damaged: {}", archive_error_string(reader.get())));
    }
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (!stays_inside(name)) return failed(fmt::format("The update package entry {} leaves the bundle", name));
    const std::string first = fs::path(name).begin()->string();
    if (top.empty()) top = first;
    if (first != top) return failed("The update package holds more than one folder");
    // Modes are restored from the package, so these bits have to be refused before the entry
    // reaches the disk.
    if (archive_entry_mode(entry) & (S_ISUID | S_ISGID)) {
      return failed(fmt::format("The update package entry {} is setuid or setgid", name));
    }
    // A hard link names its target from the root of the archive, not from the link's own folder,
    // so it gets the same test as an entry name.
    if (const char* link = archive_entry_hardlink(entry); link && !stays_inside(link)) {
      return failed(fmt::format("The update package entry {} links outside the bundle", name));
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // A symbolic link is resolved from its own folder. "App/Contents/x" pointing to "../../y"
      // resolves to "y": still inside the staging folder, but outside "App", so it is refused. A
      // missing target is replaced by "/" only to keep the expression valid and is refused below.
      const fs::path resolved = (fs::path(name).parent_path() / (target ? target : "/")).lexically_normal();
      if (!target || target[0] == '/' || !stays_inside(resolved.string()) || resolved.begin()->string() != top) {
        return failed(fmt::format("The update package entry {} links outside the bundle", name));
      }
    }
    const auto type = archive_entry_filetype(entry);
    // Devices, pipes and sockets end here.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return failed(fmt::format("The update package entry {} is not a file, folder or link", name));
    }
    // Comes after the checks, which need names relative to the archive. Hard link targets are made
    // absolute too, or they would be looked up from the current directory. Symbolic links keep
    // their relative targets and so still work once the bundle has moved.
    archive_entry_set_pathname(entry, (staging / name).c_str());
    if (const char* link = archive_entry_hardlink(entry)) archive_entry_set_hardlink(entry, (staging / link).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return failed(fmt::format("The update could not be unpacked: {}", archive_error_string(writer.get())));
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    // Each block carries its own offset, so gaps in a sparse file are kept. Warnings count as
    // failures, like errors.
    for (int read; (read = archive_read_data_block(reader.get(), &block, &size, &offset)) != ARCHIVE_EOF;) {
      if (read != ARCHIVE_OK || archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return failed("The update could not be unpacked");
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return failed("The update could not be unpacked");
    if (at) at(InstallStep::Unpacking);
  }
  // Closing applies what was put off during unpacking, such as the times and permissions of
  // folders, so its failure also fails the update.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return failed("The update could not be unpacked");
  // A package without entries reaches its end at once and never sets the top folder.
  if (top.empty()) return failed("The update package is empty");
  return top;
}

// For "App.app" this gives ".App.app.update-". Creation and removal both use it, so the two must
// stay in step.
std::string staging_prefix(const fs::path& bundle) { return "." + bundle.filename().string() + ".update-"; }

// What an installation that was stopped midway left beside the bundle: never the bundle itself.
void remove_stale_staging(const fs::path& bundle) {
  const std::string prefix = staging_prefix(bundle);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(bundle.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // mkdtemp replaces exactly six characters, so a longer or shorter name is not ours. The link
    // test is needed because is_directory follows links.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && entry.is_directory(error) &&
        !entry.is_symlink(error)) {
      fs::remove_all(entry.path(), error);
    }
  }
}

}  // namespace

Result<void> install_bundle(std::string_view package, const fs::path& bundle, const std::string& executable,
                            const InstallHook& at) {
  std::error_code error;
  if (!fs::is_directory(bundle, error)) return failed(fmt::format("{} is not an installed bundle", bundle.string()));
  remove_stale_staging(bundle);
  std::string pattern = (bundle.parent_path() / (staging_prefix(bundle) + "XXXXXX")).string();
  // Creates the folder for this user alone and writes the chosen name back into the buffer, so the
  // path may only be taken from it afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return failed(fmt::format("Cannot make a staging folder beside {}", bundle.string()));
  }
  const fs::path staging = pattern;
  // Runs on every return below. Before the swap it removes the new files, after it the old bundle.
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{staging};

  auto top = unpack(package, staging, at);
  if (!top) return top.failure();
  const fs::path unpacked = staging / *top;
  const fs::path program = unpacked / "Contents" / "MacOS" / executable;
  struct stat info {};
  // lstat does not follow links, so a link in place of the program is refused, as is a file its
  // owner may not execute.
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return failed(fmt::format("The update package lacks Contents/MacOS/{}", executable));
  }
  if (::lstat(unpacked.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return failed("The update package is no bundle");
  if (at) at(InstallStep::Checked);

  // Both names must exist for an exchange, which the checks above ensure. At no moment is the
  // bundle's name missing, unlike in the fallback, where it is absent between the two renames.
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    // A file system without the exchange: two renames, the first undone when the second is refused.
    const fs::path old = staging / ".previous";
    if (::rename(bundle.c_str(), old.c_str()) != 0) return failed("The installed bundle cannot be moved aside");
    if (::rename(unpacked.c_str(), bundle.c_str()) != 0) {
      ::rename(old.c_str(), bundle.c_str());
      return failed("The new bundle cannot be moved into place");
    }
  }
  // The old bundle still lies in the staging folder at this point.
  if (at) at(InstallStep::Swapped);
  return {};
}

}  // namespace mph::update
