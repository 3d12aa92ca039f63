#include "core/convert/output_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "core/base/fd.h"
#include "core/base/no_follow.h"
#include "core/base/temp_names.h"
#include "core/base/tool_output.h"
#include "core/jobs/conversion_jobs.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;

constexpr int kStagingDraws = 64;

// ".morphelio-" and six characters, created exclusively and owner-only; deleted unless released.
class StagingFile {
 public:
  // The errno of the last attempt in `error` on failure.
  static Result<StagingFile> create(const fs::path& folder, int* error = nullptr) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    fs::path path;
    for (int draw = 0; draw < kStagingDraws; ++draw) {
      std::string name(temp_names::kStagingPrefix);
      for (int i = 0; i < 6; ++i) name += kAlphabet[pick(source)];
      path = folder / name;
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) return StagingFile(path, fd);
      if (errno != EEXIST) break;
    }
    const int code = errno;
    if (error) *error = code;
    return os_failure(code, "", " at path \"" + path.string() + "\"");
  }

  StagingFile(StagingFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), keep_(std::exchange(other.keep_, true)) {}
  ~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!keep_) ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }
  void keep() { keep_ = true; }

 private:
  StagingFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

// cp reads the source through its standard input, a descriptor opened here without following any link,
// so a link swapped in after the check cannot redirect the copy; cp still carries the attributes (-p and
// the extended attributes) over from that same file, which it reaches as /dev/stdin.
constexpr const char* kOpenedSource = "/dev/stdin";

// The source opened without following links; 0 or the errno (EISDIR for a folder, which cp refuses).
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

// cp names the failure last, after the file it was writing ("cp: error writing '…': No space left on
// device"); only those last words are the reason, the staging file's name is not the user's business.
std::string reason_of_cp(const std::string& diagnostics) {
  std::string text = utf8_lossy(diagnostics);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (const auto line_end = text.find_last_of('\n'); line_end != std::string::npos) text.erase(0, line_end + 1);
  const auto colon = text.rfind(": ");
  return colon == std::string::npos ? std::string() : text.substr(colon + 2);
}

// The mode the saved file ends with: that of the regular file it replaces (through a link, the file the
// link led to, so a link's target keeps its own), or a new file's.
mode_t mode_for(const fs::path& destination) {
  struct stat existing {};
  if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  return new_file_mode();
}

Result<void> commit_one_file(const std::string& label, const std::optional<std::string>& conversion_id,
                             const fs::path& source, const fs::path& destination, std::string* reason);

}  // namespace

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

Result<void> commit_completed_file(const std::string& label, const std::optional<std::string>& conversion_id,
                                   const fs::path& source, const fs::path& destination, std::string* reason) {
  // A resource fork beside the source (an SD2 file's format) is saved first, so that the saved file is
  // never found without it.
  const fs::path fork = temp_names::resource_sidecar(source);
  struct stat fork_info {};
  const bool has_fork = ::lstat(fork.c_str(), &fork_info) == 0 && S_ISREG(fork_info.st_mode);
  const fs::path saved_fork = temp_names::resource_sidecar(destination);
  if (has_fork) {
    if (auto saved = commit_one_file(label, conversion_id, fork, saved_fork, reason); !saved) return saved;
  }
  auto saved = commit_one_file(label, conversion_id, source, destination, reason);
  // A fork whose file was not saved (a cancel, a full disk) must not stay behind on its own.
  if (!saved && has_fork) ::unlink(saved_fork.c_str());
  return saved;
}

namespace {

Result<void> commit_one_file(const std::string& label, const std::optional<std::string>& conversion_id,
                             const fs::path& source, const fs::path& destination, std::string* reason) {
  std::string ignored;
  std::string& why = reason ? *reason : ignored;
  const fs::path folder = destination.parent_path();
  if (folder.empty() || !destination.has_filename())
    return fail(FailureKind::InvalidArgument, "Missing destination directory");
  int error = 0;
  auto staging = StagingFile::create(folder, &error);
  if (!staging) {
    why = system_reason(error);
    return staging.failure();
  }

  Fd input;
  if (const int code = open_source(source, input); code != 0) {
    why = system_reason(code);
    return fail(FailureKind::Io, "Could not stage converted file");
  }
  conversion_jobs::Command copy{"/bin/cp", {"-p", "--preserve=xattr", "--", kOpenedSource, staging->path().string()}};
  copy.stdout_mode = conversion_jobs::Stream::Null;
  copy.stdin_file = input.get();
  auto child = conversion_jobs::Process::spawn(copy, label, conversion_id);
  if (!child) return child.failure();
  auto copied = conversion_jobs::wait_reading_stderr(std::move(*child));
  if (!copied) return copied.failure();
  if (!copied->status.success()) {
    why = reason_of_cp(copied->stderr_bytes);
    if (why.empty()) why = "the copy failed";
    return fail(FailureKind::Io, "Could not stage converted file");
  }

  while (::fsync(staging->fd()) != 0) {
    if (errno != EINTR) {
      why = system_reason(errno);
      return os_failure(errno);
    }
  }
  auto moved = conversion_jobs::commit(label, conversion_id, [&]() -> Result<void> {
    const mode_t mode = mode_for(destination);
    if (::rename(staging->path().c_str(), destination.c_str()) != 0) {
      why = system_reason(errno);
      return os_failure(errno, "failed to persist temporary file: ");
    }
    staging->keep();
    // Only now, through the descriptor still held: until the rename the staged copy stayed owner-only.
    (void)::fchmod(staging->fd(), mode);
    return {};
  });
  if (!moved) return moved;
  // The new name itself survives a crash once the folder is flushed too.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

Result<void> copy_file_preserving_resources_blocking(const fs::path& source, const fs::path& destination) {
  // A source that is missing or a folder is named to cp as it is, so the failure is cp's own sentence; any
  // other failure to open it (a link in the way) is refused here.
  Fd input;
  if (int error = open_source(source, input); error && error != ENOENT && error != ENOTDIR && error != EISDIR) {
    return os_failure(error, "cp command failed: ");
  }
  conversion_jobs::Command copy{
      "cp", {"-p", "--preserve=xattr", "--", input.valid() ? kOpenedSource : source.string(), destination.string()}};
  copy.stdout_mode = conversion_jobs::Stream::Null;
  copy.stdin_file = input.get();
  auto child = conversion_jobs::Process::spawn(copy, "", std::nullopt);
  if (!child) return fail(child.kind(), "Failed to execute cp command: " + child.error());
  auto done = conversion_jobs::wait_reading_stderr(std::move(*child));
  if (!done) return fail(done.kind(), "cp command failed: " + done.error());
  if (!done->status.success()) {
    return fail(FailureKind::ToolFailed, "cp command failed: " + utf8_lossy(done->stderr_bytes));
  }
  return {};
}

}  // namespace mph::convert
