#include "core/convert/output_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  static Result<StagingFile> create(const fs::path& folder) {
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
    const int error = errno;
    return os_failure(error, "", " at path \"" + path.string() + "\"");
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

}  // namespace

Result<void> commit_completed_file(const std::string& label, const std::optional<std::string>& conversion_id,
                                   const fs::path& source, const fs::path& destination) {
  const fs::path folder = destination.parent_path();
  if (folder.empty() || !destination.has_filename())
    return fail(FailureKind::InvalidArgument, "Missing destination directory");
  auto staging = StagingFile::create(folder);
  if (!staging) return staging.failure();

  Fd input;
  if (open_source(source, input) != 0) return fail(FailureKind::Io, "Could not stage converted file");
  conversion_jobs::Command copy{"/bin/cp", {"-p", "--preserve=xattr", "--", kOpenedSource, staging->path().string()}};
  copy.stdout_mode = conversion_jobs::Stream::Null;
  copy.stderr_mode = conversion_jobs::Stream::Null;
  copy.stdin_file = input.get();
  auto child = conversion_jobs::Process::spawn(copy, label, conversion_id);
  if (!child) return child.failure();
  auto copied = std::move(*child).wait();
  if (!copied) return copied.failure();
  if (!copied->status.success()) return fail(FailureKind::Io, "Could not stage converted file");

  while (::fsync(staging->fd()) != 0) {
    if (errno != EINTR) return os_failure(errno);
  }
  auto moved = conversion_jobs::commit(label, conversion_id, [&]() -> Result<void> {
    if (::rename(staging->path().c_str(), destination.c_str()) != 0) {
      return os_failure(errno, "failed to persist temporary file: ");
    }
    staging->keep();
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
  StderrCollector errors(child->take_stderr(), [](const std::string&) {});
  // The Process goes away inside, so a failed wait still kills the group and the collector reaches its end.
  auto done = [&] {
    conversion_jobs::Process process = std::move(*child);
    return std::move(process).wait();
  }();
  std::string diagnostics = errors.join();
  if (!done) return fail(done.kind(), "cp command failed: " + done.error());
  if (!done->status.success()) return fail(FailureKind::ToolFailed, "cp command failed: " + utf8_lossy(diagnostics));
  return {};
}

}  // namespace mph::convert
