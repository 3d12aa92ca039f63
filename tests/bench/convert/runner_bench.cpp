// Figures of the conversion runner from one run, as ratios against bare posix_spawn + waitpid:
//  - the runner's wall-time overhead on a real FFmpeg transcode (target: within 3 %),
//  - spawn-and-wait of 200 /bin/true (what a child costs beyond the bare start: its pipes and registration),
//  - cancel-to-return latency of a waited child.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/base/uuid.h"
#include "core/convert/tool_runner.h"
#include "core/jobs/conversion_jobs.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace jobs = mph::conversion_jobs;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the arguments by value because the program's name is put in front of them. Only success is
// reported; callers time the call themselves.
bool bare_run(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return mph::bench::run_quietly(args).ok;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("mph-bench-" + mph::new_uuid_v4());
  fs::create_directories(folder);
  const std::string wav = (folder / "in.wav").string();
  if (!bare_run("ffmpeg", {"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=400", wav})) {
    std::fprintf(stderr, "could not make the benchmark input with ffmpeg\n");
    return 1;
  }

  // 1. FFmpeg wav -> mp3, alternating runner and bare starts, medians of 5 each.
  const std::vector<std::string> transcode = {"-hide_banner", "-y", "-i", wav, (folder / "out.mp3").string()};
  std::vector<double> runner_s, bare_s;
  std::size_t lines = 0;
  // Each round runs both sides back to back, so a slow spell of the machine tends to touch both.
  // They write the same out.mp3, and -y lets each run replace the last one's file.
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    if (!bare_run("ffmpeg", transcode)) return 1;
    bare_s.push_back(seconds_since(start));
    start = Clock::now();
    // The callback only counts lines. The count runs over all five rounds, which is why the
    // printout divides it by 5.
    auto done =
        mph::convert::run_local_tool(mph::convert::ToolRun{"ffmpeg", transcode, "", std::nullopt, std::nullopt, "main"},
                                     [&lines](std::string_view, const std::string&) { ++lines; });
    if (!done) {
      std::fprintf(stderr, "runner failed: %s\n", done.error().c_str());
      return 1;
    }
    runner_s.push_back(seconds_since(start));
  }
  // Medians keep one disturbed round from deciding the result. 2.06 s against 2.00 s gives 1.03,
  // printed as +3.00 % and still met.
  const double transcode_ratio = mph::bench::median(runner_s) / mph::bench::median(bare_s);
  std::printf(
      "ffmpeg transcode: runner %.3f s, direct %.3f s, ratio %.4f (overhead %+.2f %%, target within 3 %%: %s); "
      "%zu log lines relayed\n",
      mph::bench::median(runner_s), mph::bench::median(bare_s), transcode_ratio, (transcode_ratio - 1) * 100,
      transcode_ratio <= 1.03 ? "met" : "MISSED", lines / 5);

  // 2. 200 x /bin/true.
  constexpr int kSpawns = 200;
  auto start = Clock::now();
  for (int i = 0; i < kSpawns; ++i) bare_run("/bin/true", {});
  const double bare_total = seconds_since(start);
  start = Clock::now();
  for (int i = 0; i < kSpawns; ++i) {
    jobs::Command command{"/bin/true", {}};
    command.stderr_mode = jobs::Stream::Null;
    auto child = jobs::Process::spawn(command, "main", std::nullopt);
    // wait() is called on an rvalue and uses the child up; each round therefore spawns a new one.
    if (!child || !std::move(*child).wait()) return 1;
  }
  // This part compares totals, not medians: 0.4 s over 200 starts prints as 2.00 ms each.
  const double process_total = seconds_since(start);
  std::printf(
      "spawn+wait of %d /bin/true: Process %.3f s (%.2f ms each), bare posix_spawn+waitpid %.3f s (%.2f ms each), "
      "ratio %.1f\n",
      kSpawns, process_total, process_total * 1000 / kSpawns, bare_total, bare_total * 1000 / kSpawns,
      process_total / bare_total);

  // 3. Cancel-to-return: a waited `sleep 60` of a job, cancelled; time until the wait has returned.
  std::vector<double> latency_ms;
  for (int i = 0; i < 20; ++i) {
    const std::string id = mph::new_uuid_v4();
    // The job is begun before the child is spawned under the same id, the id that cancel and
    // finish name later.
    if (!jobs::begin("main", id)) return 1;
    auto child = jobs::Process::spawn(jobs::Command{"/bin/sleep", {"60"}}, "main", id);
    if (!child) return 1;
    // The wait needs a thread of its own, which std::launch::async guarantees; a deferred task
    // would not start until waited.wait(), after the cancel. The lambda is mutable because wait()
    // consumes the child it holds.
    auto waited = std::async(std::launch::async, [p = std::move(*child)]() mutable { return std::move(p).wait(); });
    // Gives the other thread time to enter its wait, so that the cancel meets a wait already under
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Taken before the cancel, so the time spent inside that call counts as latency.
    const auto cancelled_at = Clock::now();
    (void)jobs::cancel("main", id);
    // The result is not looked at, since a cancelled child need not end well. Were the cancel to
    // have no effect, this would last until the sleep ran out, showing as nearly 60,000 ms.
    waited.wait();
    latency_ms.push_back(seconds_since(cancelled_at) * 1000);
    (void)jobs::finish("main", id);
  }
  // The maximum is printed beside the median because a single slow cancel would not show in the
  // median.
  std::printf("cancel-to-return: median %.1f ms, max %.1f ms over %zu cancels\n", mph::bench::median(latency_ms),
              *std::max_element(latency_ms.begin(), latency_ms.end()), latency_ms.size());

  fs::remove_all(folder);
  return 0;
}
