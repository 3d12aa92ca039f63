/*
 * Rewrites FFmpeg argument lists so that transparent WebM and Matroska inputs are decoded with
 * their alpha. preserve_alpha walks the list and, for an input with no video decoder named, takes
 * the decoder choices from a process-wide cache or from read_headers followed by alpha_decoders,
 * then puts them before that "-i". The cache is shared by threads under its own mutex, which is
 * not held while headers are read. The finished list goes on to the AVIF step.
 */
#include "core/convert/vpx_alpha.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "core/base/text.h"
#include "core/base/tool_output.h"
#include "core/convert/avif_alpha.h"
#include "core/jobs/conversion_jobs.h"
#include "editor/decoders/media_description.h"

namespace mph::convert::vpx_alpha {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderCap = 1024 * 1024;
constexpr std::size_t kCacheEntries = 64;
constexpr auto kHeaderPoll = std::chrono::milliseconds(10);

std::atomic<std::size_t> probes{0};

using Time = std::optional<std::pair<long long, long>>;
using CacheKey = std::tuple<std::string, std::string, std::uint64_t, Time, Time>;

// Remembers the choices for a program and input together with the input's size and both
// modification times, so replacing either file leads to a new key. An empty list is an entry too:
// it records that the input needs no decoder.
struct Cache {
  std::mutex mutex;
  std::map<CacheKey, std::vector<DecoderChoice>> entries;
};

Cache& cache() {
  static auto* instance = new Cache();
  return *instance;
}

Time modification_time(const struct stat& info) {
  return std::make_pair(static_cast<long long>(info.st_mtim.tv_sec), static_cast<long>(info.st_mtim.tv_nsec));
}

using text::lower;
using text::trim;

// A missing file, pipe or network address is not a regular file, so its arguments pass through
// unchanged and nothing is probed.
bool is_webm_or_mkv(const std::string& input) {
  const std::string extension = text::extension_of(input);
  if (extension != "webm" && extension != "mkv") return false;
  std::error_code error;
  return fs::is_regular_file(input, error);
}

// Numbered forms such as "-c:0" do not match here; preserve_alpha compares those with each choice
// separately.
bool names_video_decoder(const std::string& arg) {
  return arg == "-c" || arg == "-c:v" || arg == "-codec" || arg == "-vcodec" || arg == "-codec:v" ||
         arg.starts_with("-c:v:") || arg.starts_with("-codec:v:");
}

// Filled by the reader thread and looked at by read_headers only after the join, which is why it
// needs no lock.
struct HeaderReader {
  std::string bytes;
  bool over_cap = false;
  int error = 0;
};

}  // namespace

std::size_t probe_count() { return probes.load(); }

// Counts nesting depth and keeps what lies at depth zero: "vp9 (Profile 0), yuv420p(tv)" becomes
// "vp9 , yuv420p".
std::string without_parentheses(const std::string& text) {
  std::string kept;
  int depth = 0;
  for (char c : text) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0) {
      kept += c;
    }
  }
  return kept;
}

Result<std::string> read_headers(const std::string& program, const std::string& input,
                                 std::chrono::milliseconds limit) {
  ++probes;
  // FFmpeg's libraries in this process give the same text without starting the program; a file they cannot
  // open is asked of the program, which may be another build.
  if (auto described = editor::decoders::describe_media(input, "")) return described;
  // With no output named, FFmpeg prints the headers and exits with an error, so the exit status is
  // ignored below and the text alone decides.
  conversion_jobs::Command command{program, {"-nostdin", "-hide_banner", "-i", input}};
  command.stdout_mode = conversion_jobs::Stream::Null;
  command.stderr_mode = conversion_jobs::Stream::Pipe;
  command.fence.reads = {input};
  // Not a process of any job: it is short and bounded by its own limit.
  auto child = conversion_jobs::Process::spawn(command, "", std::nullopt);
  if (!child) return child.failure();
  // Taking the descriptor leaves -1 in the child, so dropping the child cannot close it a second
  // time; from here the reader thread closes it.
  const int fd = child->take_stderr();
  if (fd < 0) return fail(FailureKind::Failed, "Missing FFmpeg header pipe");
  auto reader = std::make_shared<HeaderReader>();
  std::thread thread;
  try {
    thread = std::thread([fd, reader] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          reader->error = errno;
          break;
        }
        if (n == 0) break;
        // Checked before appending, so the bytes held never exceed the cap. Once the flag is set
        // the collected text is not used.
        if (reader->bytes.size() + static_cast<std::size_t>(n) > kHeaderCap) {
          reader->over_cap = true;  // read on to the end so the child never blocks on a full pipe
        } else {
          reader->bytes.append(buffer, static_cast<std::size_t>(n));
        }
      }
      ::close(fd);
    });
  } catch (const std::system_error&) {
    ::close(fd);
    return fail(FailureKind::ToolFailed,
                "FFmpeg header reader stopped");  // dropping the child kills its group and reaps it
  }

  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    auto polled = child->poll();
    // The inner optional stays empty while the child runs and is filled once it has exited and
    // been reaped.
    if (polled && *polled) break;
    if (!polled || std::chrono::steady_clock::now() - started >= limit) {
      // Dropping the Process kills the whole group and reaps the child; the pipe then reaches its end.
      { auto gone = std::move(*child); }
      thread.join();
      return fail(FailureKind::ToolFailed, "Reading media transparency headers timed out");
    }
    std::this_thread::sleep_for(kHeaderPoll);
  }
  // By now poll() has killed what was left of the group, so the pipe has no writer and the reader
  // comes to its end.
  thread.join();
  if (reader->over_cap) return fail(FailureKind::ToolFailed, "FFmpeg source headers exceeded the inspection limit");
  if (reader->error != 0) return os_failure(reader->error);
  std::string text = utf8_lossy(reader->bytes);
  // Without this heading the input was not opened, and the text then holds FFmpeg's own
  // explanation, so it goes into the failure.
  if (text.find("Input #0,") == std::string::npos)
    return fail(FailureKind::ToolFailed, "Could not inspect media input: " + text);
  return text;
}

// Scans line by line, holding a VP8 or VP9 stream as pending until its metadata confirms alpha.
// "Stream #0:1(eng): Video: vp9" followed by "alpha_mode : 1" gives ("-c:1", "libvpx-vp9"). A new
// stream or section drops the pending one.
std::vector<DecoderChoice> alpha_decoders(const std::string& header_text) {
  std::vector<DecoderChoice> found;
  std::optional<DecoderChoice> pending;
  bool in_input = false;
  std::size_t start = 0;
  while (start <= header_text.size()) {
    auto end = header_text.find('\n', start);
    if (end == std::string::npos) end = header_text.size();
    const std::string line = trim(header_text.substr(start, end - start));
    // Advanced before any branch can continue: on the last line it becomes size + 1, which ends
    // the loop even when the break at the bottom is skipped.
    start = end + 1;
    if (line.starts_with("Input #")) {
      pending.reset();
      in_input = true;
    } else if (line.starts_with("Output #") || line.starts_with("Stream mapping:")) {
      pending.reset();
      in_input = false;
    } else if (!in_input) {
      continue;
    } else if (line.starts_with("Stream #0:")) {
      pending.reset();
      std::size_t i = std::string_view("Stream #0:").size();
      std::string index;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') index += line[i++];
      const auto video = line.find(": Video:");
      // An audio or subtitle stream stops here with nothing pending, so an alpha_mode line beneath
      // it has no effect.
      if (video == std::string::npos || index.empty()) continue;
      std::string rest = trim(line.substr(video + 8));
      std::string word = rest.substr(0, rest.find_first_of(" \t"));
      while (!word.empty() && word.back() == ',') word.pop_back();
      if (word == "vp8") pending = DecoderChoice{"-c:" + index, "libvpx"};
      if (word == "vp9") pending = DecoderChoice{"-c:" + index, "libvpx-vp9"};
    } else {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      if (lower(trim(line.substr(0, colon))) == "alpha_mode" && trim(line.substr(colon + 1)) == "1" && pending) {
        found.push_back(*pending);
        // Cleared so that a repeated tag cannot list the same stream twice.
        pending.reset();
      }
    }
    if (end == header_text.size()) break;
  }
  return found;
}

Result<Args> preserve_alpha(const std::string& program, const Args& args) {
  if (args.empty()) return avif_alpha::preserve_alpha(program, args);
  Args result;
  // FFmpeg applies options to the next file named, so only arguments from here up to "-i" belong
  // to the coming input.
  std::size_t options_start = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-i" && i + 1 < args.size() && is_webm_or_mkv(args[i + 1])) {
      const std::string& input = args[i + 1];
      bool chosen = false;
      for (std::size_t k = options_start; k < i; ++k) chosen = chosen || names_video_decoder(args[k]);
      if (!chosen) {
        struct stat info {};
        if (::stat(input.c_str(), &info) != 0) return os_failure(errno);
        struct stat program_info {};
        // If the program's path cannot be examined, its time stays empty and the key still works.
        const Time program_time =
            ::stat(program.c_str(), &program_info) == 0 ? modification_time(program_info) : Time();
        CacheKey key{program, input, static_cast<std::uint64_t>(info.st_size), modification_time(info), program_time};
        std::optional<std::vector<DecoderChoice>> choices;
        {
          // The list is copied out under the lock, so another thread may clear the cache
          // afterwards. Two threads that miss together both probe and store under the same key.
          std::lock_guard lock(cache().mutex);
          if (auto hit = cache().entries.find(key); hit != cache().entries.end()) choices = hit->second;
        }
        // Tests for a cached answer, not for a non-empty one, so opaque files are not probed
        // again. A failed probe returns before anything is stored.
        if (!choices) {
          auto headers = read_headers(program, input);
          if (!headers) return headers.failure();
          choices = alpha_decoders(*headers);
          std::lock_guard lock(cache().mutex);
          // At 64 entries the whole cache is emptied before the insert, which keeps it bounded
          // without tracking age.
          if (cache().entries.size() >= kCacheEntries) cache().entries.clear();
          cache().entries[key] = *choices;
        }
        for (const auto& [option, decoder] : *choices) {
          bool given = false;
          // A caller's own choice for the same stream, such as "-c:0", wins over the detected one.
          for (std::size_t k = options_start; k < i; ++k) given = given || args[k] == option;
          if (given) continue;
          result.push_back(option);
          result.push_back(decoder);
        }
      }
    }
    // Skips "-i" and its file name: after an "-i" at index 0, the next input's options start at
    // index 2.
    if (arg == "-i") options_start = i + 2;
    result.push_back(arg);
  }
  return avif_alpha::preserve_alpha(program, result);
}

}  // namespace mph::convert::vpx_alpha
