/*
 * Decides whether a right-click job can read its sources and save beside them, and asks the user
 * where the system refuses. The command first checks that all paths are absolute, then lets
 * folder_access restore earlier grants without a prompt, and only then runs prepare. prepare holds
 * the order of probes and questions but touches no file itself: the probes and the question come
 * in as functions, so tests can pass their own. A probe's error code decides between a question to
 * the user and an immediate failure.
 */
#include "core/quick/quick_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <set>

#include <spdlog/spdlog.h>

#include "core/base/fd.h"
#include "core/command/command.h"
#include "core/quick/quick_commands.h"
#include "core/quick/quick_state.h"
#include "editor/editor.h"

namespace mph::quick {
namespace access {
namespace {

namespace fs = std::filesystem;

ProbeError system_error(int code) { return ProbeError{code, os_error_text(code)}; }

// The folder a file lies in; none for the root itself.
std::optional<fs::path> folder_of(const fs::path& file) {
  if (!file.has_relative_path()) return std::nullopt;
  return file.parent_path();
}

}  // namespace

bool ProbeError::permission() const { return code == EACCES || code == EPERM; }

// A permission refusal gets a sentence of its own without the system's text; any other error keeps
// that text after the file's name.
Failure describe_error(const std::string& file, const ProbeError& error) {
  if (error.permission()) {
    return fail(FailureKind::Io,
                "Morphelio doesn't have permission to read files and save conversions in “" + file + "”.");
  }
  return fail(FailureKind::Io, "Couldn't access “" + file + "”: " + error.text);
}

// Files are handled in order, and the first one that stays refused ends the call. For two files in
// a protected folder /p the steps are: read a, write /p, ask, read a, write /p, read b.
Result<bool> prepare(const std::vector<std::string>& files, const ReadProbe& read, const WriteProbe& write,
                     const AccessRequest& request) {
  std::set<std::string> verified, asked;
  for (const auto& file : files) {
    const auto folder = folder_of(file);
    if (!folder) return fail(FailureKind::InvalidArgument, "The original file has no folder");
    const std::string key = path_key(*folder);
    // The source is read first, so a missing file is reported without a test file being made in
    // its folder. After a grant the whole probe runs again, since either half may have been
    // refused.
    const auto probe = [&]() -> ProbeResult {
      if (auto error = read(file)) return error;
      if (!verified.contains(key)) return write(*folder);
      return std::nullopt;
    };
    if (auto error = probe()) {
      // Asked once in this call and still refused: no second question.
      if (!error->permission() || asked.contains(key)) return describe_error(file, *error);
      // The folder stays marked after a grant, so a later file in it whose read is refused ends
      // the call instead of raising the panel again.
      asked.insert(key);
      spdlog::info("[app_lib::quick_access] Requesting access to conversion folder: {}", folder->string());
      auto granted = request(*folder);
      if (!granted) return granted.failure();
      // Declining is an answer, not a failure, and the remaining files are left untouched.
      if (!*granted) return false;
      if (auto again = probe()) return describe_error(file, *again);
    }
    verified.insert(key);
  }
  return true;
}

ProbeResult read_source(const fs::path& file) {
  // Non-blocking, so a named pipe in the selection cannot hold the job until something writes to it.
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return system_error(errno);
  // The open descriptor is examined, not the path, so the file checked is the one read below.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  // Opening a directory for reading succeeds, so this check is what refuses it. EINVAL is no
  // permission code, so no question follows.
  if (!S_ISREG(info.st_mode)) return ProbeError{EINVAL, "This is not a regular file"};
  char byte = 0;
  ssize_t got = 0;
  do {
    got = ::read(fd.get(), &byte, 1);
  } while (got < 0 && errno == EINTR);
  // An empty file gives 0 here, not a negative number, and passes.
  if (got < 0) return system_error(errno);
  return std::nullopt;
}

ProbeResult write_folder(const fs::path& folder) {
  // mkostemp overwrites the six X in place, so name must be writable and afterwards holds the real
  // name that unlink needs.
  std::string name = (folder / (std::string(kTestFilePrefix) + "XXXXXX")).string();
  // mkstemp creates the name exclusively and tries other random names while one is taken.
  const Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) {
    // Saved first, because building the text below may change errno.
    const int code = errno;
    return ProbeError{code, os_error_text(code) + " at path \"" + name + "\""};
  }
  (void)::unlink(name.c_str());
  return std::nullopt;
}

Result<bool> folder_access(desktop::AppHandle& app, const fs::path& folder, bool prompt) {
  const std::string text = folder.string();
  // c_str() would end at the NUL, and the question would be about another, shorter path.
  if (text.find('\0') != std::string::npos)
    return fail(FailureKind::InvalidArgument, "The folder's path contains a NUL character");
  // Shared, because the posted closure needs to hold the promise and a promise can't be copied.
  auto answer = std::make_shared<std::promise<bool>>();
  auto arrived = answer->get_future();
  // The folder panel presents itself over everything, which is how a background job reaches the user.
  const bool posted =
      app.run_on_main_thread([answer, text, prompt] { answer->set_value(mph_folder_access(text.c_str(), prompt)); });
  if (!posted) return fail(FailureKind::Failed, "The app is shutting down");
  try {
    return arrived.get();
  } catch (const std::future_error& error) {
    return fail(FailureKind::Failed, error.what());
  }
}

}  // namespace access

void quick_prepare_file_access(const Call& call) {
  const auto files = call.texts("files");
  if (files.empty()) return call.fail(FailureKind::InvalidArgument, "The conversion needs absolute file paths");
  for (const auto& file : files) {
    if (!std::filesystem::path(file).is_absolute())
      return call.fail(FailureKind::InvalidArgument, "The conversion needs absolute file paths");
  }
  auto& app = call.app;
  // Grants of earlier runs come back without a question, once per file.
  for (const auto& file : files) {
    const std::filesystem::path path(file);
    // The root has no folder to restore; it is passed over here and prepare refuses it with its
    // own sentence.
    if (!path.has_relative_path()) continue;
    // Only a failure ends the call. A plain false goes on to prepare, which asks if the probes are
    // refused.
    if (auto restored = access::folder_access(app, path.parent_path(), false); !restored)
      return call.fail(restored.failure());
  }
  call.answer(access::prepare(
      files, access::read_source, access::write_folder,
      [&app](const std::filesystem::path& folder) { return access::folder_access(app, folder, true); }));
}

}  // namespace mph::quick
