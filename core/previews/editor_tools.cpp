#include "core/previews/editor_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "core/base/fd.h"
#include "core/base/tool_output.h"
#include "core/convert/media_probe.h"
#include "core/convert/vpx_alpha.h"
#include "core/tools/detection.h"
#include "core/tools/locations.h"
#include "editor/decoders/media_description.h"

namespace mph::previews {
namespace {

using Clock = std::chrono::steady_clock;
using conversion_jobs::Command;
using conversion_jobs::Process;

std::atomic<std::int64_t> limit_override_ms{-1};

std::chrono::milliseconds tool_limit() {
  const auto ms = limit_override_ms.load();
  return ms >= 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kToolLimit);
}

// Reads what is there without blocking; false once the stream has ended or failed.
bool drain(int fd, std::string& into) {
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      into.append(chunk.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

std::string ToolOutput::out() const { return utf8_lossy(stdout_bytes); }
std::string ToolOutput::err() const { return utf8_lossy(stderr_bytes); }

void set_tool_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  limit_override_ms = limit ? limit->count() : -1;
}

Result<ToolOutput> editor_command(const std::string& program, const std::vector<std::string>& args) {
  return editor_command(program, args, tool_limit());
}

Result<ToolOutput> editor_command(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit) {
  Command command{program, args};
  command.extra_environment = tools::bundled_magick_environment(program);
  command.fence.reads = conversion_jobs::fence::named_paths(args);
  const auto deadline = Clock::now() + limit;
  auto child = Process::spawn(command, "", std::nullopt);
  if (!child) return child.failure();
  std::array<Fd, 2> pipes{Fd(child->take_stdout()), Fd(child->take_stderr())};
  for (auto& pipe : pipes) ::fcntl(pipe.get(), F_SETFL, ::fcntl(pipe.get(), F_GETFL) | O_NONBLOCK);
  ToolOutput run;
  std::array<std::string*, 2> into{&run.stdout_bytes, &run.stderr_bytes};
  std::array<bool, 2> open{true, true};
  std::optional<conversion_jobs::Exit> status;
  // Done when the child has exited and both pipes have ended. Its exit kills its group, so a process it
  // left holding a pipe cannot keep the run waiting.
  while (!status || open[0] || open[1]) {
    const auto now = Clock::now();
    // Returning drops the child, which kills its whole group and reaps it.
    if (now >= deadline) return fail(FailureKind::Failed, std::string(kTooLong));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    std::array<int, 2> which{};
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      watched[count] = {pipes[i].get(), POLLIN, 0};
      which[count++] = i;
    }
    // While the child may still run, look again soon; its pipes usually end as it exits.
    const int wait = static_cast<int>(std::min<long long>(left, status ? left : (count ? 50 : 2)));
    const int ready = ::poll(count ? watched.data() : nullptr, count, wait);
    if (ready < 0 && errno != EINTR) return os_failure(errno);
    for (nfds_t k = 0; ready > 0 && k < count; ++k) {
      if (watched[k].revents != 0 && !drain(watched[k].fd, *into[which[k]])) open[which[k]] = false;
    }
    if (!status) {
      auto polled = child->poll();
      if (!polled) return polled.failure();
      status = *polled;
    }
  }
  run.status = *status;
  return run;
}

Result<ToolOutput> ffmpeg_editor_command(const std::string& program, const std::vector<std::string>& args) {
  auto adjusted = convert::vpx_alpha::preserve_alpha(program, args);
  if (!adjusted) return adjusted.failure();
  return editor_command(program, *adjusted);
}

Result<std::string> ffmpeg_source_description(const std::string& program, const std::string& path) {
  auto input = convert::ffmpeg_probe_input_arguments(path);
  if (!input) return input.failure();
  std::vector<std::string> args{"-nostdin", "-hide_banner"};
  args.insert(args.end(), input->begin(), input->end());
  auto adjusted = convert::vpx_alpha::preserve_alpha(program, args);
  if (!adjusted) return adjusted.failure();
  // Only a forced format may stand before the input; a decoder chosen for transparency, or raw audio's
  // layout, is the program's to apply.
  const auto& given = *input;
  const bool plain = *adjusted == args && (given.size() == 2 || (given.size() == 4 && given[0] == "-f"));
  if (plain) {
    if (auto described = editor::decoders::describe_media(path, given.size() == 4 ? given[1] : "")) return described;
  }
  // No output is named, so FFmpeg ends with an error after describing the input.
  auto run = editor_command(program, *adjusted);
  if (!run) return run.failure();
  return run->err();
}

Result<std::string> editor_tool(desktop::AppHandle& app, ToolMemo& memo, std::string_view tool) {
  if (memo) return *memo;
  auto found = tools::detect_tool(app, tool);
  if (!found) {
    return fail(FailureKind::ToolMissing, tool == "ffmpeg" ? "FFmpeg is needed to inspect this file"
                                                           : "ImageMagick is needed to inspect this image");
  }
  memo = found->path;
  return found->path;
}

}  // namespace mph::previews
