/*
 * Asks an outside program for its version and hands back the first non-blank line of its output.
 * Both public version calls go through one probe, which picks the arguments for the tool, checks
 * the signature of a quarantined LibreOffice bundle before starting it, and then runs the program
 * under time and output limits. The detecting call also leaves a note in the shared tool state
 * when that check fails. Captured output passes through nameless temporary files that are read
 * once the child has exited. Test overrides for limits and bundle checks sit behind one mutex and
 * are copied out before use.
 */
#include "core/tools/version_probe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/fd.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/tool_output.h"
#include "core/tools/locations.h"
#include "core/tools/tool_state.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
namespace jobs = conversion_jobs;
using Clock = std::chrono::steady_clock;

// Time and size limits are looked at once per period, so a program can overrun either by what it
// does in about 20 ms.
constexpr auto kPollPeriod = std::chrono::milliseconds(20);
constexpr std::size_t kOutputCap = 65'536;

// Guards the two overrides below. Readers take a copy and release it, so it is never held while a
// program runs.
std::mutex settings_mutex;
std::optional<ProbeLimits> limits_override;
std::optional<BundleTrust> trust_override;

BundleTrust bundle_trust() {
  std::lock_guard lock(settings_mutex);
  return trust_override.value_or(BundleTrust{});
}

// A file in the private temporary folder that has no name from the moment it is open.
Result<Fd> anonymous_file() {
  auto folder = paths::private_temp_dir();
  if (!folder) return folder.failure();
  int fd = ::open(folder->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return Fd(fd);
  // These errors mean that the file system or kernel cannot make a nameless file, so a named one
  // is made and unlinked at once; any other error is returned.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return os_failure(errno);
  std::string name = (*folder / "probe-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  ::unlink(name.c_str());
  return Fd(fd);
}

bool larger_than(int fd, std::size_t limit) {
  struct stat info {};
  // A size that cannot be read counts as within the limit, and a file of exactly the limit still
  // passes.
  return ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) > limit;
}

// The start of one output file, decoded; the error's text when it cannot be read.
Result<std::string> read_probe_output(int fd, std::size_t limit) {
  // The offset is shared with a child that inherited the descriptor, so after its writes it stands
  // at the end; without the rewind the read would find nothing.
  if (::lseek(fd, 0, SEEK_SET) < 0) return os_failure(errno);
  std::string bytes;
  char buffer[65'536];
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // The limit may cut a character in half, so decoding has to tolerate broken bytes at the end.
  return utf8_lossy(bytes);
}

// Lines end at "\n", with a "\r" just before it dropped; a final line end starts no further line.
std::vector<std::string> split_lines(const std::string& text) {
  // For example, "a\r\n\nb" gives "a", "" and "b", "a\n" gives one line, and empty text gives
  // none. A "\r" at the very end with no "\n" after it is kept.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Exit code 1 with "boom\n" on the error output gives "exited with Some(1): boom"; only the last
// line is quoted, and nothing follows the colon when there was no output.
std::string exit_text(const jobs::Exit& status, const std::string& diagnostics) {
  const auto lines = split_lines(diagnostics);
  const std::string last = lines.empty() ? std::string() : lines.back();
  const std::string code = status.code ? "Some(" + std::to_string(*status.code) + ")" : "None";
  return "exited with " + code + ": " + last;
}

// The ".app" bundle that holds the program, when it is signed and carries the quarantine mark.
std::optional<fs::path> quarantined_bundle(const std::string& program, const BundleTrust& trust) {
  std::error_code error;
  // Follows links first, so a link placed elsewhere still leads to the bundle that really holds
  // the program.
  const fs::path resolved = fs::canonical(program, error);
  if (error) return std::nullopt;
  std::optional<fs::path> bundle;
  // Climbs from the program itself, so the innermost ".app" wins:
  // /Applications/LibreOffice.app/Contents/MacOS/soffice stops at LibreOffice.app. At the root the
  // parent equals the path, which ends the loop.
  for (fs::path at = resolved;; at = at.parent_path()) {
    if (at.extension() == ".app") {
      bundle = at;
      break;
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
  }
  if (!bundle) return std::nullopt;
  struct stat info {};
  // The presence of this regular file is taken as the sign that the bundle is signed; whether the
  // signature holds is left to verify_bundle.
  const fs::path resources = *bundle / "Contents" / "_CodeSignature" / "CodeResources";
  if (::stat(resources.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (!trust.quarantined) return std::nullopt;
  // The mark on either the bundle or the program inside it is enough.
  if (!trust.quarantined(*bundle) && !trust.quarantined(resolved)) return std::nullopt;
  return bundle;
}

// Succeeds only when the verifier exits with success; failing to start, failing to poll and
// running past the limit are all failures, which the probe treats alike.
Result<void> verify_bundle(const fs::path& bundle, const BundleTrust& trust, std::chrono::milliseconds limit) {
  jobs::Command command{trust.verifier, {"--verify", "--deep", "--strict", bundle.string()}};
  command.fence.reads = {bundle};
  command.stdout_mode = jobs::Stream::Null;
  command.stderr_mode = jobs::Stream::Null;
  auto child = jobs::Process::spawn(command, "", std::nullopt);
  if (!child) return child.failure();
  const auto started = Clock::now();
  for (;;) {
    auto polled = child->poll();
    if (!polled) return polled.failure();
    // The result holds an optional exit status: empty means the verifier is still running. It is
    // asked before the clock, so one that has just finished is judged by its status even past the
    // limit.
    if (*polled) {
      if ((*polled)->success()) return {};
      return fail(FailureKind::ToolFailed, "signature verification failed");
    }
    if (Clock::now() - started >= limit)
      return fail(FailureKind::ToolFailed, "signature verification timed out");  // the drop kills it
    std::this_thread::sleep_for(kPollPeriod);
  }
}

Result<std::string> run_first_line_with_timeout(jobs::Command command, std::chrono::milliseconds limit) {
  auto run = run_captured(std::move(command), CaptureLimits{limit, kOutputCap, kOutputCap});
  if (!run) return run.failure();
  // Must come before the status test, because a run that timed out carries only a default exit
  // status.
  if (run->timed_out) return fail(FailureKind::ToolFailed, "timed out");
  if (!run->status.success()) return fail(FailureKind::ToolFailed, exit_text(run->status, run->stderr_text));
  // Output "\n  pandoc 3.5 \n" gives "pandoc 3.5"; output of blank lines alone counts as none.
  for (const auto& line : split_lines(run->stdout_text)) {
    auto trimmed = text::trim(line);
    if (!trimmed.empty()) return trimmed;
  }
  return fail(FailureKind::ToolFailed, "produced no output");
}

}  // namespace

void set_probe_limits_for_tests(std::optional<ProbeLimits> limits) {
  std::lock_guard lock(settings_mutex);
  limits_override = limits;
}

void set_bundle_trust_for_tests(std::optional<BundleTrust> trust) {
  std::lock_guard lock(settings_mutex);
  trust_override = std::move(trust);
}

ProbeLimits probe_limits() {
  std::lock_guard lock(settings_mutex);
  return limits_override.value_or(ProbeLimits{});
}

Result<CapturedRun> run_captured(jobs::Command command, const CaptureLimits& limits) {
  // Files instead of pipes mean that the child cannot block on a full pipe while this loop only
  // polls. They are declared before the child and so stay open until after it is dropped.
  auto out = anonymous_file();
  if (!out) return out.failure();
  auto err = anonymous_file();
  if (!err) return err.failure();
  command.stdout_mode = jobs::Stream::File;
  command.stderr_mode = jobs::Stream::File;
  command.stdout_file = out->get();
  command.stderr_file = err->get();

  auto child = jobs::Process::spawn(command, "", std::nullopt);
  if (!child) return child.failure();
  const auto started = Clock::now();
  jobs::Exit status;
  for (;;) {
    auto polled = child->poll();
    if (!polled) return polled.failure();
    // An exit is seen before the size test, so a quick program that wrote too much is not refused;
    // its text is cut at the read limit instead.
    if (*polled) {
      status = **polled;
      break;
    }
    const bool too_much = limits.output_cap &&
                          (larger_than(out->get(), *limits.output_cap) || larger_than(err->get(), *limits.output_cap));
    // Returning drops the child, which kills its whole group and reaps it.
    if (too_much) return fail(FailureKind::ToolFailed, "produced too much output");
    if (Clock::now() - started >= limits.time_limit) {
      CapturedRun late;
      // A timeout is returned as a successful result without text, so callers must look at
      // timed_out before anything else.
      late.timed_out = true;
      return late;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }

  auto out_text = read_probe_output(out->get(), limits.read_limit);
  if (!out_text) return out_text.failure();
  auto err_text = read_probe_output(err->get(), limits.read_limit);
  if (!err_text) return err_text.failure();
  return CapturedRun{status, std::move(*out_text), std::move(*err_text)};
}

namespace {

// `unverified` tells the caller that the version was not asked because the bundle's signature did not hold.
Result<std::string> probe_tool_version(std::string_view tool, const std::string& program, bool& unverified) {
  const ProbeLimits limits = probe_limits();
  if (tool == "libreoffice") {
    const BundleTrust trust = bundle_trust();
    if (auto bundle = quarantined_bundle(program, trust)) {
      // Has to run before the program is started, since asking for the version already executes
      // it. The reason for a failure is dropped in favour of the fixed note.
      if (!verify_bundle(*bundle, trust, limits.signature_time_limit)) {
        unverified = true;
        return fail(FailureKind::ToolFailed, std::string(kLibreOfficeNote));
      }
    }
  }
  jobs::Command command{program, {}};
  if (tool == "ffmpeg") {
    command.args = {"-version"};
  } else if (tool == "libreoffice") {
    command.args = {"--headless", "--version"};
  } else {
    command.args = {"--version"};
  }
  // The extra environment is worked out from the program's own path and is set for ImageMagick
  // alone.
  if (tool == "magick") command.extra_environment = bundled_magick_environment(program);
  return run_first_line_with_timeout(std::move(command), limits.time_limit);
}

}  // namespace

Result<std::string> run_tool_version(std::string_view tool, const std::string& program) {
  bool unverified = false;
  return probe_tool_version(tool, program, unverified);
}

Result<std::string> detected_tool_version(ToolState& state, std::string_view tool, const std::string& program) {
  bool unverified = false;
  auto answer = probe_tool_version(tool, program, unverified);
  if (unverified) {
    // Locked only after the probe has ended, so a slow program does not hold up other users of the
    // notes. An answer without a signature failure leaves existing notes as they are.
    std::lock_guard lock(state.notes_mutex);
    state.notes[std::string(tool)] = std::string(kLibreOfficeNote);
  }
  return answer;
}

Result<std::string> detected_tool_version(desktop::AppHandle& app, std::string_view tool, const std::string& program) {
  return detected_tool_version(app.state<ToolState>(), tool, program);
}

bool matches_tool_version(std::string_view tool, std::string_view line) {
  // Case is ignored. ImageMagick is searched for anywhere because its line begins with "Version:",
  // while the space after "pandoc" keeps out a name that merely starts with it, such as
  // "pandoc-crossref 0.3". An unknown identifier matches nothing.
  const std::string lowered = text::lower(std::string(line));
  if (tool == "ffmpeg") return lowered.starts_with("ffmpeg version");
  if (tool == "magick") return lowered.find("imagemagick") != std::string::npos;
  if (tool == "pandoc") return lowered.starts_with("pandoc ");
  if (tool == "libreoffice") return lowered.starts_with("libreoffice ");
  if (tool == "tex")
    return lowered.find("pdftex") != std::string::npos || lowered.find("pdflatex") != std::string::npos;
  return false;
}

}  // namespace mph::tools
