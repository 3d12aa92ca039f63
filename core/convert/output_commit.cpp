#include "core/convert/output_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/base/fd.h"
#include "core/base/instance_records.h"
#include "core/base/no_follow.h"
#include "core/base/temp_names.h"
#include "core/convert/temp_files.h"
#include "core/jobs/conversion_jobs.h"
#include "core/jobs/output_names.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;

constexpr int kStagingDraws = 64;

// Each staging name is recorded before it exists, so that a start after a crash removes what this one left.
constexpr std::string_view kStagingRecordPrefix = "staging-";

// The file a finished output is staged in beside its destination; deleted unless released. Where the file
// system allows, a new copy begins as a file with no name at all, which vanishes with its descriptor however
// the process ends, and gets its ".morphelio-" name only once complete; elsewhere, and for a second name of
// a finished file itself, the name is drawn at once, created exclusively and recorded first.
class StagingFile {
 public:
  // The errno of the last attempt in `error` on failure.
  static Result<StagingFile> create(const fs::path& folder, int* error = nullptr) {
    const int anonymous = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (anonymous >= 0) return StagingFile(folder, anonymous);
    // Only a file system without such files falls back; any other refusal is the folder's answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      if (error) *error = errno;
      return os_failure(errno, "", " at path \"" + folder.string() + "\"");
    }
    return draw(folder, error, [](const fs::path& path) -> int {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      return fd >= 0 ? fd : -errno;
    });
  }

  // The very file behind `fd` under a staging name, by its descriptor, so no link swapped in at the
  // source's path can be what lands. Fails with EXDEV across file systems.
  static Result<StagingFile> link(const fs::path& folder, int fd, int* error = nullptr) {
    return draw(folder, error, [&](const fs::path& path) -> int {
      if (int code = link_by_descriptor(fd, path)) return -code;
      const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (own < 0) {
        const int code = errno;
        ::unlink(path.c_str());
        return -code;
      }
      return own;
    });
  }

  StagingFile(StagingFile&& other) noexcept
      : folder_(std::move(other.folder_)),
        path_(std::move(other.path_)),
        record_(std::move(other.record_)),
        fd_(std::exchange(other.fd_, -1)),
        keep_(std::exchange(other.keep_, true)) {}
  ~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!keep_ && !path_.empty()) ::unlink(path_.c_str());
    if (!record_.empty()) instance_records::remove(record_);
  }

  // The staging name, given to a file that had none; 0 or the errno.
  int name() {
    if (!path_.empty()) return 0;
    int error = 0;
    auto named = draw(folder_, &error, [&](const fs::path& path) -> int {
      if (int code = link_by_descriptor(fd_, path)) return -code;
      return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    });
    if (!named) return error;
    ::close(named->fd_);
    named->fd_ = -1;
    path_ = std::exchange(named->path_, {});
    record_ = std::exchange(named->record_, {});
    named->keep_ = true;
    return 0;
  }

  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }
  void keep() { keep_ = true; }

 private:
  static int link_by_descriptor(int fd, const fs::path& path) {
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  }

  // `make` answers the new file's descriptor or minus the errno; a taken name is drawn again.
  template <typename Make>
  static Result<StagingFile> draw(const fs::path& folder, int* error, Make make) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    fs::path path;
    int code = EEXIST;
    for (int draw = 0; draw < kStagingDraws && code == EEXIST; ++draw) {
      std::string name(temp_names::kStagingPrefix);
      for (int i = 0; i < 6; ++i) name += kAlphabet[pick(source)];
      path = folder / name;
      const std::string record = std::string(kStagingRecordPrefix) + name;
      // Not recorded, not made: a name the next start could not find must never exist.
      if (!instance_records::write(record, path.string())) {
        code = EIO;
        break;
      }
      const int fd = make(path);
      if (fd >= 0) return StagingFile(folder, path, record, fd);
      instance_records::remove(record);
      code = -fd;
    }
    if (error) *error = code;
    return os_failure(code, "", " at path \"" + path.string() + "\"");
  }

  StagingFile(fs::path folder, int fd) : folder_(std::move(folder)), fd_(fd) {}
  StagingFile(fs::path folder, fs::path path, std::string record, int fd)
      : folder_(std::move(folder)), path_(std::move(path)), record_(std::move(record)), fd_(fd) {}
  fs::path folder_;
  fs::path path_;  // empty while the file has no name
  std::string record_;
  int fd_ = -1;
  bool keep_ = false;
};

// The source opened without following links; 0 or the errno (EISDIR for a folder, which cannot be copied).
int open_source(const fs::path& source, Fd& out) {
  if (int error = no_follow::open_file(source, O_RDONLY, out)) return error;
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    out.reset();
    return EISDIR;
  }
  return 0;
}

// The system's words for an errno, without its number.
std::string system_reason(int code) { return std::strerror(code); }

// Big enough that the kernel copies at full speed, small enough that a cancel is seen within a moment.
constexpr std::size_t kCopyChunk = 16u << 20;

// The whole contents of `from` after those of `to` (both at their offsets, normally 0): the kernel copies
// within the file system (or shares the blocks) when it can, else the bytes pass through here. Between
// chunks `stop` is asked whether to give up; 0, ECANCELED when it said so, or the errno.
int copy_contents(int from, int to, const std::function<bool()>& stop) {
  bool kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (stop && stop()) return ECANCELED;
    if (kernel) {
      const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kCopyChunk, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // Not across these file systems, not on this kernel, or not for this kind of file: by hand.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) return errno;
      kernel = false;
      buffer.resize(1u << 20);
    }
    std::size_t chunk = 0;
    while (chunk < kCopyChunk) {
      const ssize_t n = ::read(from, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        done += w;
      }
      chunk += static_cast<std::size_t>(n);
    }
  }
}

// Extended attributes the target's file system or the user may not carry (a security label of another
// user's, a file system without them) are left behind, as copying tools do; any other refusal fails.
bool may_skip_attribute(int code) { return code == ENOTSUP || code == EPERM || code == EACCES; }

// The source's owner (where the user may give it), extended attributes, mode (`with_mode`) and access and
// modification times onto `to`; the times last, since the other steps touch the file. 0 or the errno.
int copy_attributes(int from, int to, const struct stat& source, bool with_mode) {
  if (::fchown(to, source.st_uid, source.st_gid) != 0 && errno != EPERM) return errno;
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0 && !may_skip_attribute(errno)) return errno;
  if (size > 0) {
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0) return may_skip_attribute(errno) ? 0 : errno;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
      const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
      if (length < 0) {
        if (may_skip_attribute(errno) || errno == ENODATA) continue;
        return errno;
      }
      value.resize(static_cast<std::size_t>(length));
      const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
      if (got < 0) {
        if (may_skip_attribute(errno) || errno == ENODATA) continue;
        return errno;
      }
      if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0 && !may_skip_attribute(errno)) {
        return errno;
      }
    }
  }
  if (with_mode && ::fchmod(to, source.st_mode & 07777) != 0) return errno;
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(to, times) != 0) return errno;
  return 0;
}

// A job's commit gives up as soon as the job is cancelled or gone.
std::function<bool()> stop_when_cancelled(const std::string& label, const std::optional<std::string>& conversion_id) {
  if (!conversion_id) return {};
  return [label, id = *conversion_id] {
    return !conversion_jobs::exists(label, id) || conversion_jobs::cancelled(label, id);
  };
}

// The mode the saved file ends with: that of the regular file it replaces (through a link, the file the
// link led to, so a link's target keeps its own), or a new file's.
mode_t mode_for(const fs::path& destination) {
  struct stat existing {};
  if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  return new_file_mode();
}

constexpr std::uint32_t kMaxSaveNames = 9999;

// A save's name, held while the save is written and let go once it is over, however it ends.
struct HeldName {
  HeldName(std::string owner, fs::path held) : label(std::move(owner)), path(std::move(held)) {}
  HeldName(const HeldName&) = delete;
  ~HeldName() { output_names::release(label, path); }
  std::string label;
  fs::path path;
};

// The chosen name, which may replace a file that is there (the user said so), else "song (2).mp3",
// "song (3).mp3", ... past every file there and every name another job holds.
Result<fs::path> hold_save_name(const std::string& label, const fs::path& destination,
                                const std::optional<std::string>& conversion_id = std::nullopt) {
  const fs::path folder = destination.parent_path();
  const std::string stem = destination.stem().string();
  const std::string extension = destination.extension().string();
  return output_names::hold_first(
      label, {},
      [&](std::uint32_t n) -> std::optional<fs::path> {
        if (n == 0) return destination;
        if (n >= kMaxSaveNames) return std::nullopt;
        return folder / (output_names::numbered(stem, n) + extension);
      },
      [&](const fs::path& path) -> int {
        if (path == destination) return 0;
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT ? EEXIST : 0;
      },
      "Couldn't find a free name for the converted file", output_names::Held::Save, conversion_id);
}

Result<void> commit_one_file(const std::string& label, const std::optional<std::string>& conversion_id,
                             const fs::path& source, const fs::path& destination, std::string* reason,
                             Placement placement);

}  // namespace

Result<fs::path> hold_save_destination(const std::string& label, const std::string& conversion_id,
                                       const fs::path& destination) {
  if (!destination.has_filename() || destination.parent_path().empty()) {
    return fail(FailureKind::InvalidArgument, "Missing destination directory");
  }
  if (!conversion_jobs::exists(label, conversion_id) || conversion_jobs::cancelled(label, conversion_id)) {
    return conversion_cancelled();
  }
  if (output_names::held_by(label, destination) == output_names::Held::Save) return destination;
  auto held = hold_save_name(label, destination, conversion_id);
  // A conversion that finished while the name was being found must not leave it held.
  if (held && !conversion_jobs::exists(label, conversion_id)) {
    output_names::release(label, *held);
    return conversion_cancelled();
  }
  return held;
}

mode_t new_file_mode() {
  // umask() would have to change the mask to read it, for every thread at once; the kernel reports it.
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:")) {
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
      break;
    }
  }
  return 0666 & ~mask;
}

std::string save_failure_sentence(const fs::path& destination, std::string_view reason) {
  return "Could not save " + destination.filename().string() + " in " + destination.parent_path().string() + ": " +
         std::string(reason);
}

int probe_folder_for_writing(const fs::path& folder) {
  int error = 0;
  auto probe = StagingFile::create(folder, &error);
  return probe ? 0 : error;
}

Result<fs::path> commit_completed_file(const std::string& label, const std::optional<std::string>& conversion_id,
                                       const fs::path& source, const fs::path& destination, std::string* reason,
                                       Placement placement) {
  // A name another job is writing (a right-click output reserved beside its source, another window's save)
  // is never replaced: the result takes the next free name, as a batch's results do. A name the window
  // reserved itself is where its result belongs.
  std::optional<HeldName> held;
  const auto holding = output_names::held_by(label, destination);
  if (holding == output_names::Held::Save) {
    // Held since the conversion began working toward it: this save ends the hold, however it ends.
    held.emplace(label, destination);
  } else if (!holding) {
    auto name = hold_save_name(label, destination);
    if (!name) return name.failure();
    held.emplace(label, std::move(*name));
  }
  const fs::path target = held ? held->path : destination;
  // A resource fork beside the source (an SD2 file's format) is saved first, so that the saved file is
  // never found without it.
  const fs::path fork = temp_names::resource_sidecar(source);
  struct stat fork_info {};
  const bool has_fork = ::lstat(fork.c_str(), &fork_info) == 0 && S_ISREG(fork_info.st_mode);
  const fs::path saved_fork = temp_names::resource_sidecar(target);
  if (has_fork) {
    if (auto saved = commit_one_file(label, conversion_id, fork, saved_fork, reason, Placement::Anywhere); !saved) {
      return saved.failure();
    }
  }
  auto saved = commit_one_file(label, conversion_id, source, target, reason, placement);
  // A fork whose file was not saved (a cancel, a full disk) must not stay behind on its own.
  if (!saved && has_fork) ::unlink(saved_fork.c_str());
  if (!saved) return saved.failure();
  return target;
}

namespace {

// The staged file takes the held placeholder's place by exchanging the two names, which fails when the
// placeholder is gone; the placeholder then has the staging name and goes with it. A file system that cannot
// exchange names has the placeholder looked for just before the rename.
Result<void> replace_held_placeholder(StagingFile& staging, const fs::path& destination, std::string& why) {
  if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }
  int code = errno;
  if (code == EINVAL || code == ENOSYS) {
    struct stat info {};
    code = ::lstat(destination.c_str(), &info) == 0 ? 0 : errno;
    if (code == 0 && ::rename(staging.path().c_str(), destination.c_str()) == 0) {
      staging.keep();
      return {};
    }
    if (code == 0) code = errno;
  }
  if (code == ENOENT) return conversion_cancelled();
  why = system_reason(code);
  return os_failure(code, "failed to persist temporary file: ");
}

// The source as a whole, flushed file beside its destination in `folder`, still without its final name: the
// finished file itself where it is ours and on that file system, else a copy. `why` receives the system's
// words for an Io failure.
Result<StagingFile> stage_beside(const fs::path& source, const fs::path& folder, const std::function<bool()>& stop,
                                 std::string& why) {
  Fd input;
  const int opened = open_source(source, input);
  // A converter-owned temporary file is dropped by its page once saved, so on the same file system the
  // finished file itself takes the destination's name instead of a copy of it.
  std::optional<StagingFile> staging;
  if (opened == 0 && is_owned_temp_file(source)) {
    if (auto linked = StagingFile::link(folder, input.get())) staging.emplace(std::move(*linked));
  }
  if (!staging) {
    int error = 0;
    auto created = StagingFile::create(folder, &error);
    if (!created) {
      why = system_reason(error);
      return created.failure();
    }
    staging.emplace(std::move(*created));
    struct stat st {};
    int code = opened != 0 ? opened : ::fstat(input.get(), &st) != 0 ? errno : 0;
    if (code == 0) code = copy_contents(input.get(), staging->fd(), stop);
    if (code == ECANCELED) return conversion_cancelled();
    // The mode comes after the rename: until then the staged copy stays owner-only.
    if (code == 0) code = copy_attributes(input.get(), staging->fd(), st, false);
    if (code != 0) {
      why = system_reason(code);
      return fail(FailureKind::Io, "Could not stage converted file");
    }
  }
  while (::fsync(staging->fd()) != 0) {
    if (errno != EINTR) {
      why = system_reason(errno);
      return os_failure(errno);
    }
  }
  return std::move(*staging);
}

void sync_folder(const fs::path& folder) {
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

Result<void> commit_one_file(const std::string& label, const std::optional<std::string>& conversion_id,
                             const fs::path& source, const fs::path& destination, std::string* reason,
                             Placement placement) {
  std::string ignored;
  std::string& why = reason ? *reason : ignored;
  const fs::path folder = destination.parent_path();
  if (folder.empty() || !destination.has_filename())
    return fail(FailureKind::InvalidArgument, "Missing destination directory");
  const auto stop = stop_when_cancelled(label, conversion_id);
  if (stop && stop()) return conversion_cancelled();

  auto staged = stage_beside(source, folder, stop, why);
  if (!staged) return staged.failure();
  std::optional<StagingFile> staging;
  staging.emplace(std::move(*staged));
  auto moved = conversion_jobs::commit(label, conversion_id, [&]() -> Result<void> {
    const mode_t mode = mode_for(destination);
    if (const int code = staging->name()) {
      why = system_reason(code);
      return os_failure(code, "failed to persist temporary file: ");
    }
    // Only now that it is whole, through the descriptor still held, and before it has its name: a copy being
    // written stays owner-only, and a process killed right after the rename leaves the file as it should be.
    (void)::fchmod(staging->fd(), mode);
    if (placement == Placement::OverHeldPlaceholder) {
      if (auto replaced = replace_held_placeholder(*staging, destination, why); !replaced) return replaced;
    } else {
      if (::rename(staging->path().c_str(), destination.c_str()) != 0) {
        why = system_reason(errno);
        return os_failure(errno, "failed to persist temporary file: ");
      }
      staging->keep();
    }
    return {};
  });
  if (!moved) return moved;
  // The new name itself survives a crash once the folder is flushed too.
  sync_folder(folder);
  return {};
}

// Results that land together keep a journal while they land: for each, its final name, the staging name
// it waited under (which holds the replaced file once the two are exchanged) and the new file's identity.
// A set found unfinished is undone (every new file taken away, every replaced one put back); a set whose
// every file landed stays. Each staging file keeps its own record as well, removed with it.
constexpr std::string_view kLandingRecordPrefix = "landing-";
// A folder of their own made for results whose names were taken: removed when the set never filled it.
constexpr std::string_view kSetFolderRecordPrefix = "setfolder-";

struct Landing {
  fs::path destination;
  fs::path staging;
  dev_t device = 0;
  ino_t inode = 0;
};

std::string journal_of(const std::vector<Landing>& landings) {
  std::string text;
  for (const auto& landing : landings) {
    text += landing.destination.string();
    text += '\0';
    text += landing.staging.string();
    text += '\0';
    text += std::to_string(landing.device) + ":" + std::to_string(landing.inode);
    text += '\0';
  }
  return text;
}

// Only whole entries; a journal cut short was never acted on.
std::vector<Landing> landings_of(const std::string& journal) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < journal.size();) {
    const std::size_t end = journal.find('\0', at);
    if (end == std::string::npos) break;
    fields.push_back(journal.substr(at, end - at));
    at = end + 1;
  }
  std::vector<Landing> landings;
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
    Landing landing{fields[i], fields[i + 1]};
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(fields[i + 2].c_str(), "%llu:%llu", &device, &inode) != 2) continue;
    landing.device = static_cast<dev_t>(device);
    landing.inode = static_cast<ino_t>(inode);
    // Only what a save of ours can have made: absolute names, a staging name beside its destination.
    if (!landing.destination.is_absolute() || landing.staging.parent_path() != landing.destination.parent_path() ||
        !landing.staging.filename().string().starts_with(temp_names::kStagingPrefix)) {
      continue;
    }
    landings.push_back(std::move(landing));
  }
  return landings;
}

bool landed(const Landing& landing) {
  struct stat info {};
  return ::lstat(landing.destination.c_str(), &info) == 0 && info.st_dev == landing.device &&
         info.st_ino == landing.inode;
}

// Takes back what landed: a replaced file returns from its staging name, a new one goes.
void undo_landings(const std::vector<Landing>& landings) {
  for (const auto& landing : landings) {
    if (!landed(landing)) continue;
    struct stat old {};
    if (::lstat(landing.staging.c_str(), &old) == 0) {
      (void)::rename(landing.staging.c_str(), landing.destination.c_str());
    } else {
      (void)::unlink(landing.destination.c_str());
    }
  }
  if (!landings.empty()) sync_folder(landings.front().destination.parent_path());
}

// The staged file onto its name: exchanged with the file there, which waits under the staging name until
// the whole set is in, or given a name nobody has. 0 or the errno.
int land(StagingFile& staging, const fs::path& destination) {
  for (;;) {
    struct stat there {};
    if (::lstat(destination.c_str(), &there) == 0) {
      if (S_ISDIR(there.st_mode)) return EISDIR;
      if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) return 0;
      if (errno == ENOENT) continue;  // gone meanwhile
      if (errno != EINVAL && errno != ENOSYS) return errno;
      // A file system that cannot exchange names: the old file cannot be kept for an undo.
      if (::rename(staging.path().c_str(), destination.c_str()) != 0) return errno;
      staging.keep();
      return 0;
    }
    if (errno != ENOENT) return errno;
    if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
      staging.keep();
      return 0;
    }
    if (errno == EEXIST) continue;  // made meanwhile
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::rename(staging.path().c_str(), destination.c_str()) != 0) return errno;
    staging.keep();
    return 0;
  }
}

// A record's own random name, so that sets saved at once keep their journals apart.
std::string record_name(std::string_view prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string name(prefix);
  for (int i = 0; i < 12; ++i) name += kAlphabet[pick(source)];
  return name;
}

}  // namespace

Result<std::vector<fs::path>> commit_completed_files(const std::string& label,
                                                     const std::optional<std::string>& conversion_id,
                                                     const std::vector<fs::path>& sources,
                                                     const std::vector<fs::path>& destinations,
                                                     const std::optional<std::string>& together, std::string* reason) {
  std::string ignored;
  std::string& why = reason ? *reason : ignored;
  if (sources.empty() || sources.size() != destinations.size()) {
    return fail(FailureKind::InvalidArgument, "Each converted file needs one destination");
  }
  for (const auto& destination : destinations) {
    if (destination.parent_path().empty() || !destination.has_filename())
      return fail(FailureKind::InvalidArgument, "Missing destination directory");
  }
  const auto stop = stop_when_cancelled(label, conversion_id);
  if (stop && stop()) return conversion_cancelled();

  // Every name is held before the first file lands, and until the last has: a job started meanwhile passes
  // over all of them.
  std::vector<std::unique_ptr<HeldName>> held;
  std::vector<fs::path> targets;
  struct FolderRecord {
    std::string name;
    ~FolderRecord() {
      if (!name.empty()) instance_records::remove(name);
    }
  } made_folder;
  // A folder made for the set that ends up with none of it goes again.
  struct EmptyFolder {
    std::optional<fs::path> path;
    ~EmptyFolder() {
      if (path) (void)::rmdir(path->c_str());
    }
  } unfilled;
  if (together) {
    const fs::path folder = destinations.front().parent_path();
    for (const auto& destination : destinations) {
      if (destination.parent_path() != folder)
        return fail(FailureKind::InvalidArgument, "Files saved together need one folder");
    }
    const auto free_there = [](const fs::path& path) {
      struct stat info {};
      return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT ? EEXIST : 0;
    };
    targets = destinations;
    if (!output_names::hold_all(label, targets, free_there)) {
      // One of the names is taken: all of them go into a new folder of their own beside it.
      const std::string record = record_name(kSetFolderRecordPrefix);
      auto made = output_names::hold_first(
          label, {},
          [&](std::uint32_t n) -> std::optional<fs::path> {
            if (n >= kMaxSaveNames) return std::nullopt;
            return folder / output_names::numbered(*together + "-files", n);
          },
          [&](const fs::path& path) -> int {
            if (free_there(path) != 0) return EEXIST;
            // Recorded before it exists, so that a start after a crash finds it.
            if (!instance_records::write(record, path.string())) return EIO;
            made_folder.name = record;
            return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
          },
          "Couldn't find a free folder for the converted files", output_names::Held::Save, conversion_id);
      if (!made) return made.failure();
      held.push_back(std::make_unique<HeldName>(label, *made));
      unfilled.path = *made;
      targets.clear();
      for (const auto& destination : destinations) targets.push_back(*made / destination.filename());
      if (!output_names::hold_all(label, targets, free_there))
        return fail(FailureKind::Failed, "Couldn't find a free folder for the converted files");
    }
    for (const auto& target : targets) held.push_back(std::make_unique<HeldName>(label, target));
  } else {
    for (const auto& destination : destinations) {
      const auto holding = output_names::held_by(label, destination);
      if (holding == output_names::Held::Save) {
        held.push_back(std::make_unique<HeldName>(label, destination));
        targets.push_back(destination);
      } else if (holding == output_names::Held::Placeholder) {
        targets.push_back(destination);
      } else {
        auto name = hold_save_name(label, destination);
        if (!name) return name.failure();
        held.push_back(std::make_unique<HeldName>(label, *name));
        targets.push_back(*name);
      }
    }
  }
  std::vector<StagingFile> staged;
  staged.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto one = stage_beside(sources[i], targets[i].parent_path(), stop, why);
    if (!one) return one.failure();
    staged.push_back(std::move(*one));
  }
  const std::string journal = record_name(kLandingRecordPrefix);
  struct Journal {
    std::string name;
    bool written = false;
    ~Journal() {
      if (written) instance_records::remove(name);
    }
  } kept{journal};
  auto moved = conversion_jobs::commit(label, conversion_id, [&]() -> Result<void> {
    std::vector<Landing> landings;
    for (std::size_t i = 0; i < staged.size(); ++i) {
      const mode_t mode = mode_for(targets[i]);
      if (const int code = staged[i].name()) {
        why = system_reason(code);
        return os_failure(code, "failed to persist temporary file: ");
      }
      (void)::fchmod(staged[i].fd(), mode);
      struct stat info {};
      if (::fstat(staged[i].fd(), &info) != 0) {
        why = system_reason(errno);
        return os_failure(errno, "failed to persist temporary file: ");
      }
      landings.push_back({targets[i], staged[i].path(), info.st_dev, info.st_ino});
    }
    // Not journalled, not landed: a set the next start could not undo must never be half there.
    if (!instance_records::write(journal, journal_of(landings))) {
      why = system_reason(EIO);
      return os_failure(EIO, "failed to persist temporary file: ");
    }
    kept.written = true;
    for (std::size_t i = 0; i < staged.size(); ++i) {
      if (const int code = land(staged[i], targets[i])) {
        undo_landings({landings.begin(), landings.begin() + static_cast<std::ptrdiff_t>(i)});
        why = system_reason(code);
        return os_failure(code, "failed to persist temporary file: ");
      }
    }
    std::set<fs::path> folders;
    for (const auto& target : targets) folders.insert(target.parent_path());
    for (const auto& folder : folders) sync_folder(folder);
    return {};
  });
  if (!moved) return moved.failure();
  // Whole now: the set stays, and what it replaced goes with the staging names.
  instance_records::remove(journal);
  kept.written = false;
  unfilled.path.reset();
  return targets;
}

void remove_stale_staging_files() {
  // Sets first: a replaced file waits under a staging name until its set is undone.
  instance_records::sweep_dead(kLandingRecordPrefix, [](std::string_view, const std::string& journal) {
    const auto landings = landings_of(journal);
    if (!std::all_of(landings.begin(), landings.end(), landed)) undo_landings(landings);
  });
  instance_records::sweep_dead(kStagingRecordPrefix, [](std::string_view, const std::string& recorded) {
    const fs::path path(recorded);
    // Only what a staging name can be: never anything else the record might be made to name.
    if (!path.is_absolute() || !path.filename().string().starts_with(temp_names::kStagingPrefix)) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) (void)::unlink(path.c_str());
  });
  // A folder made for a set is removed only when nothing is in it.
  instance_records::sweep_dead(kSetFolderRecordPrefix, [](std::string_view, const std::string& recorded) {
    const fs::path path(recorded);
    if (path.is_absolute()) (void)::rmdir(path.c_str());
  });
}

Result<void> copy_file_preserving_resources_blocking(const fs::path& source, const fs::path& destination) {
  Fd input;
  if (int error = open_source(source, input))
    return os_failure(error, "cp command failed: ", " at path \"" + source.string() + "\"");
  struct stat st {};
  if (::fstat(input.get(), &st) != 0) return os_failure(errno, "cp command failed: ");
  // Into a folder, the copy keeps the source's name.
  std::error_code ignored;
  const fs::path target = fs::is_directory(destination, ignored) ? destination / source.filename() : destination;
  Fd output(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
  if (!output.valid()) return os_failure(errno, "cp command failed: ", " at path \"" + target.string() + "\"");
  int code = copy_contents(input.get(), output.get(), {});
  if (code == 0) code = copy_attributes(input.get(), output.get(), st, true);
  if (code == 0 && output.close() != 0) code = errno;
  if (code != 0) return os_failure(code, "cp command failed: ", " at path \"" + target.string() + "\"");
  return {};
}

}  // namespace mph::convert
