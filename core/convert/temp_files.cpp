/*
 * Creates, recognises and deletes prefix-named files in a private temporary folder, and separately
 * turns a file's content into Base64. The folder is looked up anew on each operation that needs
 * it, and paths are canonicalised before they are compared with it. Deletion by window and
 * deletion at start both pass through remove_owned_temp_file, so its checks hold for them too. The
 * state kept in memory is a map from window label to paths, guarded by a mutex; a path has to be
 * remembered there before closing its window can remove it.
 */
#include "core/convert/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <spdlog/spdlog.h>

#include "core/base/paths.h"
#include "core/base/process_stat.h"
#include "core/base/text.h"
#include "core/base/uuid.h"
#include "core/jobs/conversion_jobs.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;

// Resolves links and dots in an absolute path. When the path itself can't be resolved, as for a
// file not yet created, the parent is resolved and the name appended, so the parent must exist.
std::optional<fs::path> canonical_or_parent(const fs::path& path) {
  std::error_code error;
  if (!path.is_absolute()) return std::nullopt;
  auto resolved = fs::canonical(path, error);
  if (!error) return resolved;
  auto parent = fs::canonical(path.parent_path(), error);
  // A final ".." is refused because it would be appended unresolved: the result would look inside
  // the parent while naming the folder above it.
  if (error || path.filename().empty() || path.filename() == "..") return std::nullopt;
  return parent / path.filename();
}

}  // namespace

Result<std::string> write_temp_file(const std::vector<std::uint8_t>& bytes, const std::string& extension) {
  auto folder = paths::private_temp_dir();
  // The folder is looked up afresh and recreated (0700) when it went missing.
  if (!folder) return fail(folder.kind(), "Failed to create temp directory: " + folder.error());
  // The extension ends up in a file name: it must not reach another folder.
  if (extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos) {
    return fail(FailureKind::InvalidArgument, "Failed to create temp file: invalid extension");
  }
  const fs::path path = *folder / (std::string(kTempPrefix) + new_uuid_v4() + "." + extension);
  // O_EXCL turns an existing name, even a link, into a failure instead of overwriting it, and mode
  // 0600 keeps other users out.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(FailureKind::Io, std::string("Failed to create temp file: ") + std::strerror(errno));
  std::size_t written = 0;
  // One write may take fewer bytes than asked, so the loop goes on from the count reached; empty
  // input skips it and leaves an empty file.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is copied first, since close and unlink may change errno. The partial file is
      // then deleted.
      const std::string reason = std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return fail(FailureKind::Io, "Failed to write temp file: " + reason);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the path is returned after close
  // succeeds.
  if (::close(fd) != 0) return fail(FailureKind::Io, std::string("Failed to write temp file: ") + std::strerror(errno));
  return path.string();
}

// Accepts files in nested folders too and doesn't look at the name prefix, unlike
// is_owned_temp_file. An unresolvable path or folder gives false.
bool is_in_temp_directory(const fs::path& path) {
  auto folder = paths::private_temp_dir();
  if (!folder) return false;
  auto resolved = canonical_or_parent(path);
  return resolved && paths::is_inside(*resolved, *folder);
}

// Only the parent is resolved, so the file need not exist and a final link is judged by its own
// name.
bool is_owned_temp_file(const fs::path& path) {
  auto folder = paths::private_temp_dir();
  if (!folder || !path.is_absolute()) return false;
  std::error_code error;
  auto parent = fs::canonical(path.parent_path(), error);
  return !error && parent == *folder && path.filename().string().starts_with(kTempPrefix);
}

namespace {

// Codes of these two categories are errno values, so they get the same wording as failures
// reported straight from errno.
std::string error_text(const std::error_code& error) {
  return error.category() == std::system_category() || error.category() == std::generic_category()
             ? os_error_text(error.value())
             : error.message();
}

}  // namespace

Result<bool> remove_owned_temp_file(const std::string& path_text) {
  auto folder = paths::private_temp_dir();
  if (!folder) return fail(folder.kind(), "Could not resolve the temporary directory: " + folder.error());
  const fs::path path(path_text);
  const std::string name = path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name))
    return fail(FailureKind::InvalidArgument, "Temporary output has no valid filename: " + path_text);
  if (!name.starts_with(kTempPrefix)) {
    return fail(FailureKind::OutsideScope, "Refusing to remove a file not owned by the converter: " + path_text);
  }
  if (!path.has_filename())
    return fail(FailureKind::InvalidArgument, "Temporary output has no parent directory: " + path_text);
  const fs::path parent = path.parent_path();
  std::error_code error;
  char* real = ::realpath(parent.c_str(), nullptr);  // an empty parent is "no such file", as the system says
  if (real == nullptr) {
    return fail(FailureKind::Io,
                "Could not resolve temporary output parent " + parent.string() + ": " + os_error_text(errno));
  }
  const fs::path resolved_parent(real);
  std::free(real);
  // Equality, not containment: a correctly prefixed file in a subfolder is refused here.
  if (resolved_parent != *folder) {
    return fail(
        FailureKind::OutsideScope,
        "Refusing to remove conversion-test output outside the top level of the temporary directory: " + path_text);
  }
  // lstat describes the entry itself, so a link shows up as a link in the type check below.
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return false;
    return fail(FailureKind::Io, "Could not inspect temporary output " + path_text + ": " + os_error_text(errno));
  }
  // This follows a final link, so one pointing outside the folder is refused, and one whose target
  // is missing fails here and stays in place.
  const fs::path resolved = fs::canonical(path, error);
  if (error) return fail(FailureKind::Io, "Could not resolve temporary output " + path_text + ": " + error_text(error));
  if (!paths::is_inside(resolved, *folder)) {
    return fail(FailureKind::OutsideScope,
                "Refusing to remove conversion-test output outside the temporary directory: " + path_text);
  }
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
    return fail(FailureKind::InvalidArgument, "Conversion-test output is not a file: " + path_text);
  }
  if (::unlink(path.c_str()) != 0) {
    return fail(FailureKind::Io, "Could not remove temporary output " + path_text + ": " + os_error_text(errno));
  }
  // Its resource fork goes with it; the sidecar is only ever a plain file of our own making.
  const fs::path sidecar = temp_names::resource_sidecar(path);
  struct stat fork {};
  // A missing or non-regular sidecar is passed over. If its unlink fails, the call reports failure
  // although the main file is already gone.
  if (::lstat(sidecar.c_str(), &fork) == 0 && S_ISREG(fork.st_mode) && ::unlink(sidecar.c_str()) != 0) {
    return fail(FailureKind::Io, "Could not remove temporary output " + sidecar.string() + ": " + os_error_text(errno));
  }
  if (::lstat(path.c_str(), &entry) == 0)
    return fail(FailureKind::Io, "Temporary output still exists after cleanup: " + path_text);
  // errno still belongs to the lstat just above, so no other call may come between them.
  if (errno != ENOENT) {
    return fail(FailureKind::Io,
                "Could not verify removal of temporary output " + path_text + ": " + os_error_text(errno));
  }
  return true;
}

namespace {

// Held for access to window_files, not while files are being deleted.
std::mutex window_files_lock;
// Paths by window label; the set makes a path remembered twice be removed once.
std::map<std::string, std::set<std::string>, std::less<>> window_files;

// When this process started, on the wall clock in nanoseconds. The kernel counts a process's start in clock
// ticks after boot; the boot time it prints is whole seconds, too coarse for a file a dead instance wrote in the
// second before this one started, so the start is carried over from the boot clock by the two clocks' offset now.
std::optional<long long> process_start_time() {
  const auto self = process_stat::read();
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (!self || per_second <= 0) return std::nullopt;
  timespec real{}, boot{};
  if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return std::nullopt;
  constexpr long long kNano = 1'000'000'000;
  // With 100 ticks a second, a tick is 10,000,000 ns, so 5000 ticks mean 50 s after boot. If the
  // boot clock now reads 80 s, the process began 30 s ago, and that is taken off the wall clock.
  const long long started_boot = static_cast<long long>(self->start_ticks) * (kNano / per_second);
  const long long boot_now = boot.tv_sec * kNano + boot.tv_nsec, real_now = real.tv_sec * kNano + real.tv_nsec;
  return real_now - (boot_now - started_boot);
}

}  // namespace

void remember_window_temp_file(const std::string& label, const std::string& path) {
  std::lock_guard guard(window_files_lock);
  window_files[label].insert(path);
}

// The set is moved out and its label erased under the lock, then deletion runs without it, so slow
// disk work doesn't hold up remember_window_temp_file. A failed removal is logged and not put
// back; a second call for the label finds nothing.
void remove_window_temp_files(const std::string& label) {
  std::set<std::string> files;
  {
    std::lock_guard guard(window_files_lock);
    auto found = window_files.find(label);
    if (found == window_files.end()) return;
    files = std::move(found->second);
    window_files.erase(found);
  }
  for (const auto& path : files) {
    if (auto removed = remove_owned_temp_file(path); !removed) {
      spdlog::warn("Could not remove a temporary file of a closed window: {}", removed.error());
    }
  }
}

void remove_stale_temp_files() {
  auto folder = paths::private_temp_dir();
  const auto started = process_start_time();
  // Without a start time, leftovers can't be told from this process's own files, so nothing is
  // removed.
  if (!folder || !started) return;
  std::error_code error;
  for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path path = it->path();
    // Filtering here keeps foreign entries from being logged as refused removals.
    if (!path.filename().string().starts_with(kTempPrefix)) continue;
    struct stat entry {};
    // The entry itself: a link's own time, never its target's.
    if (::lstat(path.c_str(), &entry) != 0) continue;
    // A file modified at the very start instant is kept.
    if (entry.st_mtim.tv_sec * 1'000'000'000LL + entry.st_mtim.tv_nsec >= *started) continue;
    if (auto removed = remove_owned_temp_file(path.string()); !removed) {
      spdlog::warn("Could not remove a stale temporary file: {}", removed.error());
    }
  }
}

Result<std::string> read_file_as_base64(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno, "Could not read file " + path + ": ");
  return read_file_as_base64(path, std::move(fd));
}

// Takes ownership of the descriptor and reads from its current position to the end, retrying
// interrupted reads. The content and its encoding are both held in memory.
Result<std::string> read_file_as_base64(const std::string& path, Fd fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return os_failure(errno, "Could not read file " + path + ": ");
    }
  }
  fd.reset();
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts stop bytes from 0x80 up being sign-extended over their neighbours. "Man" packs to
    // 0x4D616E, whose six-bit groups 19, 22, 5 and 46 give "TWFu".
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  // One or two bytes remain, and the absent ones count as zero bits: "M" becomes "TQ==" and "Ma"
  // becomes "TWE=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const auto n =
        (static_cast<unsigned char>(bytes[i]) << 16) | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], two ? kAlphabet[(n >> 6) & 63] : '=', '='};
  }
  return out;
}

}  // namespace mph::convert
