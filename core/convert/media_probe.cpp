/*
 * Decodes a media file completely with FFmpeg, discards the decoded output and builds a probe
 * result from the diagnostic text on stderr. The input arguments are chosen by file extension; for
 * SD2 files a separate afinfo run supplies the sample layout first. Both child programs are polled
 * against a time limit and released before their output is evaluated. The FFmpeg pipe is drained
 * on its own thread, which has to start before the wait and be joined after the child is gone. A
 * result is returned only when the run succeeded and the text does not report empty streams.
 */
#include "core/convert/media_probe.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/base/fd.h"
#include "core/base/temp_names.h"
#include "core/base/text.h"
#include "core/base/tool_output.h"
#include "core/convert/vpx_alpha.h"
#include "core/jobs/conversion_jobs.h"
#include "core/tools/locations.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;
using conversion_jobs::Command;
using conversion_jobs::Exit;
using conversion_jobs::Process;
using conversion_jobs::Stream;

// Both limits count UTF-8 characters, not bytes, and keep the end of the text. A failed decode
// gets the longer excerpt.
constexpr std::size_t kDecodeTail = 4000;
constexpr std::size_t kReportTail = 2000;

// Independent of the locale. Vertical tab is not included, so it counts as part of a word when a
// number is read.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Short naps first, so a quick child is collected at once, then no more often than every 20 ms.
class Backoff {
 public:
  void nap() {
    std::this_thread::sleep_for(delay_);
    // The naps run 250 µs, 500 µs, 1 ms and so on up to 16 ms, then stay at 20 ms. About 32 ms
    // have passed before the first full-length nap.
    delay_ = std::min(delay_ * 2, std::chrono::microseconds(20000));
  }

 private:
  std::chrono::microseconds delay_{250};
};

// Runs to its end, or until the limit, when dropping the child kills its whole group; the status then
// stays empty.
Result<std::optional<Exit>> wait_within(Process& child, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Backoff backoff;
  for (;;) {
    // Polling comes before the deadline check, so a child that ended during the last nap still
    // reports its status, and even a limit of zero polls once. The wait can overrun the limit by
    // about one nap.
    auto polled = child.poll();
    if (!polled) return polled.failure();
    if (*polled) return *polled;
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<Exit>();
    backoff.nap();
  }
}

// The cut comes before the trim, so the result can be shorter than the count.
std::string tail_trimmed(const std::string& text, std::size_t count) {
  return text::trim(diagnostic_tail(text, count));
}

Failure unsupported_report(const std::string& report) {
  return fail(FailureKind::ToolFailed,
              "afinfo did not report a supported PCM SD2 structure: " + tail_trimmed(report, kReportTail));
}

// The SD2 data's layout from the first "Data format:" line of afinfo's report.
Result<std::vector<std::string>> sd2_input_arguments(const std::string& path, const ProbeOptions& options) {
  // Files in memory take the output without a reader thread: unlike a pipe, they do not block the
  // child when nobody reads. The close-on-exec flag keeps these descriptors from leaking into
  // other programs.
  Fd out(::memfd_create("afinfo-out", MFD_CLOEXEC));
  Fd err(::memfd_create("afinfo-err", MFD_CLOEXEC));
  if (!out.valid() || !err.valid()) {
    return fail(FailureKind::Io, "Could not inspect SD2 metadata with afinfo: " + os_error_text(errno));
  }
  Command command{options.afinfo.empty() ? tools::afinfo_program() : options.afinfo, {path}};
  command.stdout_mode = Stream::File;
  command.stderr_mode = Stream::File;
  command.stdout_file = out.get();
  command.stderr_file = err.get();
  // The fence lets it read the resource fork beside the file, where an SD2 file keeps its format.
  command.fence.reads = {path};
  auto child = Process::spawn(command, "", std::nullopt);
  if (!child) return fail(child.kind(), "Could not inspect SD2 metadata with afinfo: " + child.error());
  auto status = wait_within(*child, options.afinfo_limit);
  if (!status) return fail(status.kind(), "Could not inspect SD2 metadata with afinfo: " + status.error());
  { auto gone = std::move(*child); }  // a child past its limit dies with its group here
  // Read only after the child has been released, so the text is final. Standard output comes
  // first, so a "Data format:" line there wins over one on stderr.
  const std::string report = utf8_lossy(read_from_start(out.get())) + "\n" + utf8_lossy(read_from_start(err.get()));
  // An empty status means that the limit was reached; it is reported in the same way as an
  // unsuccessful exit.
  if (!*status || !(*status)->success()) {
    return fail(FailureKind::ToolFailed,
                "afinfo could not validate the SD2 output: " + tail_trimmed(report, kReportTail));
  }

  // This is a view into the report, which must stay alive and unchanged for as long as the line is
  // used.
  std::optional<std::string_view> format_line;
  std::string_view rest(report);
  while (!format_line) {
    // When no newline is left, end is npos: substr then yields the whole remainder, and the loop
    // stops after testing that last line.
    const auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto first = line.find_first_not_of(" \t\n\f\r\v");
    if (first != std::string_view::npos && line.substr(first).starts_with("Data format:")) format_line = line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!format_line) return unsupported_report(report);
  const std::string lowered = text::lower(std::string(*format_line));
  // For "2 ch, 44100 Hz, 'lpcm' 16-bit big-endian signed integer" the three lookups give 16 bits,
  // 2 channels and 44100 Hz, and the arguments become -f s16be -ar 44100 -ac 2. The numbers are
  // read from the original line because " Hz" is matched with its capital letter; the words are
  // matched in the lowered copy.
  const auto bits = parse_number_before_text(*format_line, "-bit", 0xFFFF);
  // "unsigned integer" contains "signed integer", so it has to be excluded by a test of its own.
  if (!bits || lowered.find("lpcm") == std::string::npos || lowered.find("signed integer") == std::string::npos ||
      lowered.find("unsigned integer") != std::string::npos) {
    return unsupported_report(report);
  }
  if (*bits != 8 && *bits != 16 && *bits != 24 && *bits != 32) return unsupported_report(report);
  // A single byte has no byte order, so 8-bit data is accepted without the word.
  if (*bits > 8 && lowered.find("big-endian") == std::string::npos) return unsupported_report(report);
  const auto channels = parse_number_before_text(*format_line, " ch", 0xFFFF);
  const auto rate = parse_number_before_text(*format_line, " Hz", 0xFFFFFFFF);
  if (!channels || *channels == 0 || !rate || *rate == 0) return unsupported_report(report);
  // FFmpeg applies options to the file that follows them, so format, rate and channels must stand
  // before -i.
  return std::vector<std::string>{"-f",  *bits == 8 ? "s8" : "s" + std::to_string(*bits) + "be",
                                  "-ar", std::to_string(*rate),
                                  "-ac", std::to_string(*channels),
                                  "-i",  path};
}

// The text after the file name's last dot, ASCII letters lowered; none for a name whose only dot leads it,
// and none when it is not UTF-8.
std::optional<std::string> probe_extension(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = name.substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return std::nullopt;
  return text::lower(extension);
}

// Collects a pipe to its end on a thread of its own, so the child never blocks on a full pipe.
class PipeReader {
 public:
  // Takes over the descriptor and closes it in the destructor. The thread holds a pointer to this
  // object, which therefore must not be copied or moved.
  explicit PipeReader(int fd) : fd_(fd) {
    thread_ = std::thread([this] { bytes_ = read_to_end(fd_); });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    // Joining before closing keeps the descriptor valid while the thread reads. This blocks until
    // the pipe reaches its end.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  // The join makes the thread's bytes visible here. They are moved out, so call it once.
  std::string join() {
    if (thread_.joinable()) thread_.join();
    return std::move(bytes_);
  }

 private:
  int fd_;
  std::string bytes_;
  std::thread thread_;
};

// -xerror and -err_detect explode turn decoding errors into a failed run. Progress goes to pipe:2,
// that is stderr, so it arrives in the same text as the stream lines, and -nostats suppresses the
// usual status line.
const std::vector<std::string> kLeading = {"-nostdin",    "-hide_banner", "-loglevel", "info",   "-xerror",
                                           "-err_detect", "explode",      "-progress", "pipe:2", "-nostats"};
// The question marks make both maps optional, so a file with only audio or only video still runs.
// The asetpts filter derives audio timestamps from the sample count, and the null format discards
// the output.
const std::vector<std::string> kTrailing = {
    "-map", "0:a?", "-map", "0:v?", "-af", "asetpts=N/SR/TB", "-c:a", "pcm_s16le", "-sn", "-dn", "-f", "null", "-"};

}  // namespace

// Reads the word directly before the first occurrence of the marker; later occurrences are not
// tried. Zero is a valid result, so callers that cannot use it must test for it.
std::optional<std::uint64_t> parse_number_before_text(std::string_view text, std::string_view marker,
                                                      std::uint64_t largest) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto before = text.substr(0, at);
  std::size_t end = before.size();
  while (end > 0 && ascii_space(before[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !ascii_space(before[start - 1])) --start;
  auto word = before.substr(start, end - start);
  while (word.ends_with(',')) word.remove_suffix(1);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing overflows. With a largest value of 65535 and 6553 read
    // so far, a 5 passes because 65530 / 10 is 6553, while a 6 fails because 65529 / 10 is 6552.
    // The largest value must be at least 9, or the subtraction wraps.
    if (value > (largest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Walks back one character at a time, stepping over UTF-8 continuation bytes (binary 10xxxxxx) so
// that the cut never splits a character. A count of 1 on "aé" returns both bytes of "é".
std::string diagnostic_tail(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  std::size_t taken = 0;
  while (start > 0 && taken < count) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    ++taken;
  }
  return std::string(text.substr(start));
}

Result<std::vector<std::string>> ffmpeg_probe_input_arguments(const std::string& path, const ProbeOptions& options) {
  const auto extension = probe_extension(path);
  if (extension == "ts" || extension == "mts" || extension == "m2ts")
    return std::vector<std::string>{"-f", "mpegts", "-i", path};
  if (extension == "sd2") return sd2_input_arguments(path, options);
  return std::vector<std::string>{"-i", path};
}

Result<MediaStreamProbe> probe_media_streams_blocking(const std::string& path, const ProbeOptions& options) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(FailureKind::Io, "Media probe input does not exist: " + path);
  }
  std::vector<std::string> args = kLeading;
  // For an SD2 file this runs afinfo and can wait as long as its own limit, in addition to the
  // decode limit.
  auto input = ffmpeg_probe_input_arguments(path, options);
  if (!input) return input.failure();
  args.insert(args.end(), input->begin(), input->end());
  args.insert(args.end(), kTrailing.begin(), kTrailing.end());
  const std::string program = options.ffmpeg.empty() ? tools::default_ffmpeg_executable() : options.ffmpeg;
  // Needs the complete argument list, so it comes after the three parts are joined, and its result
  // is what gets run.
  auto rewritten = vpx_alpha::preserve_alpha(program, args);
  if (!rewritten) return rewritten.failure();

  Command command{program, std::move(*rewritten)};
  command.stdout_mode = Stream::Null;
  command.stderr_mode = Stream::Pipe;
  command.fence.reads = {path};
  // A group of its own and no job: the decode cannot be cancelled, but a run past its limit dies whole.
  auto child = Process::spawn(command, "", std::nullopt);
  if (!child) return fail(child.kind(), "Could not start FFmpeg media decode probe: " + child.error());
  // Must start before the wait: with nobody reading, a full pipe would stall FFmpeg until the
  // limit.
  PipeReader diagnostics(child->take_stderr());
  auto status = wait_within(*child, options.decode_limit);
  if (!status) return status.failure();
  { auto gone = std::move(*child); }  // past the limit the group is killed here, so the pipe reaches its end
  const std::string text = utf8_lossy(diagnostics.join());

  // The flag is passed as true before the status is examined. That holds for a returned probe,
  // because an unsuccessful status ends in a failure below.
  auto probe = media_streams_from_ffmpeg_diagnostic(text, true);
  const auto no_streams = [&] {
    return fail(FailureKind::ToolFailed, "FFmpeg decoded the file but found no parseable audio or video streams: " +
                                             tail_trimmed(text, kReportTail));
  };
  // FFmpeg 5 refuses to start an output that the optional maps left empty, where newer releases decode
  // nothing and succeed: a file without audio or video says so either way.
  if (*status && (*status)->code && probe.audio.empty() && probe.video.empty() &&
      text.find("does not contain any stream") != std::string::npos) {
    return no_streams();
  }
  if (!*status || !(*status)->success()) {
    // A run stopped at the limit has no status and gets the same wording as one ended by a signal.
    const std::string exit = *status && (*status)->code ? std::to_string(*(*status)->code) : "terminated by signal";
    return fail(FailureKind::ToolFailed, "FFmpeg could not fully decode the media output (exit " + exit +
                                             "): " + tail_trimmed(text, kDecodeTail));
  }
  if (probe.audio.empty() && probe.video.empty()) return no_streams();
  // An absent count does not equal zero, so only a reported zero fails here.
  if (!probe.video.empty() && probe.decoded_video_frames == 0u) {
    return fail(FailureKind::ToolFailed, "FFmpeg found a video stream but decoded zero video frames");
  }
  // Both values must be reported as zero; if either is absent or positive, the audio is accepted.
  if (!probe.audio.empty() && probe.decoded_audio_bytes == 0u && probe.decoded_duration_seconds == 0.0) {
    return fail(FailureKind::ToolFailed, "FFmpeg found an audio stream but decoded no audio data");
  }
  return probe;
}

}  // namespace mph::convert
