// The kernel fence's cost, fenced against unfenced in one run. Both sides start the program the same way
// (fork, standard streams on the null device, execve, wait); the fenced side also builds the run's ruleset
// in the parent and restricts the child to it before the program runs, as every tool run does.
//  - 200 starts of /bin/true, alternating (each side first in every other round): the fence's cost per
//    run, the difference of the medians (target: at most 5 ms);
//  - a 30 s 1080p transcode with FFmpeg, alternating the same way, medians of three: the fence's share
//    (target: 1 %), in elapsed time and in the processor time the program itself used, which a busy machine
//    disturbs far less than the elapsed time.
// Writes the figures to the file named by the first argument, when given.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/uuid.h"
#include "core/jobs/fence.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace fence = mph::conversion_jobs::fence;
using mph::conversion_jobs::Fence;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Timed {
  double seconds = 0;      // from before the fence was built to the program's end
  double cpu_seconds = 0;  // the program's own user and system time
};

double seconds_of(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// One start and wait of `argv` (argv[0] a full path); fenced by `rules` when given. What it took, or
// nothing when the program failed.
std::optional<Timed> timed_run(const std::vector<std::string>& args, const Fence* rules) {
  const auto start = Clock::now();
  int ruleset = -1;
  std::optional<fence::Prepared> prepared;
  if (rules != nullptr) {
    auto made = fence::prepare(*rules, args[0]);
    if (!made) {
      std::fprintf(stderr, "could not fence the run: %s\n", made.error().c_str());
      return std::nullopt;
    }
    prepared = std::move(*made);
    ruleset = prepared->ruleset.get();
  }
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_device = ::open("/dev/null", O_RDWR);
    for (int target = 0; target < 3; ++target) ::dup2(null_device, target);
    if (fence::restrict_self(ruleset) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  if (pid < 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Timed{seconds_since(start), seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

// One unfenced and one fenced run, the unfenced first in even rounds and second in odd ones, so that
// neither side always runs on a cache or a load the other left behind.
template <typename Run>
std::pair<std::optional<Timed>, std::optional<Timed>> in_turn(int round, Run run, const Fence& rules) {
  if (round % 2 == 0) {
    auto bare = run(nullptr);
    return {bare, run(&rules)};
  }
  auto fenced = run(&rules);
  return {run(nullptr), fenced};
}

std::string found_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const fs::path candidate = fs::path(folders.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const int abi = fence::kernel_abi();
  if (abi < 1) {
    std::fprintf(stderr, "this kernel offers no Landlock: nothing to measure\n");
    return 1;
  }
  const fs::path folder = fs::temp_directory_path() / ("mph-bench-" + mph::new_uuid_v4());
  fs::create_directories(folder);
  const std::string ffmpeg = found_on_path("ffmpeg");
  const std::string source = (folder / "in.mp4").string();
  if (!mph::bench::run_quietly({ffmpeg,      "-y",
                                "-f",        "lavfi",
                                "-i",        "testsrc2=size=1920x1080:rate=30:duration=30",
                                "-f",        "lavfi",
                                "-i",        "sine=frequency=440:duration=30",
                                "-c:v",      "libx264",
                                "-preset",   "ultrafast",
                                "-pix_fmt",  "yuv420p",
                                "-c:a",      "aac",
                                "-shortest", source})
           .ok) {
    std::fprintf(stderr, "could not make the benchmark input with ffmpeg\n");
    return 1;
  }
  Fence rules;
  rules.reads = {source};
  rules.working_folder = folder;

  // 1. 200 starts of a trivial tool, fenced and unfenced in turn.
  constexpr int kRuns = 200;
  std::vector<double> fenced_ms;
  std::vector<double> bare_ms;
  for (int i = 0; i < kRuns; ++i) {
    auto [bare, fenced] = in_turn(
        i, [&](const Fence* fence) { return timed_run({"/bin/true"}, fence); }, rules);
    if (!bare || !fenced) return 1;
    bare_ms.push_back(bare->seconds * 1000);
    fenced_ms.push_back(fenced->seconds * 1000);
  }
  const double fenced_median = mph::bench::median(fenced_ms);
  const double bare_median = mph::bench::median(bare_ms);
  const double per_run_ms = fenced_median - bare_median;
  std::printf(
      "%d starts of /bin/true: fenced %.2f ms, unfenced %.2f ms (medians): the fence adds %.2f ms per run "
      "(target at most 5 ms: %s); kernel ABI %d\n",
      kRuns, fenced_median, bare_median, per_run_ms, per_run_ms <= 5 ? "met" : "MISSED", abi);
  // The parent's share alone: building one run's ruleset.
  std::vector<double> prepare_ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    if (!fence::prepare(rules, "/bin/true")) return 1;
    prepare_ms.push_back(seconds_since(start) * 1000);
  }
  std::printf("building a run's ruleset: %.3f ms (median)\n", mph::bench::median(prepare_ms));
  std::fflush(stdout);

  // 2. A 30 s 1080p transcode, fenced and unfenced in turn.
  const std::vector<std::string> transcode = {ffmpeg,     "-nostdin", "-y",      "-i",
                                              source,     "-c:v",     "libx264", "-preset",
                                              "veryfast", "-c:a",     "copy",    (folder / "out.mp4").string()};
  std::vector<double> fenced_s;
  std::vector<double> bare_s;
  std::vector<double> fenced_cpu_s;
  std::vector<double> bare_cpu_s;
  for (int round = 0; round < 3; ++round) {
    auto [bare, fenced] = in_turn(
        round, [&](const Fence* fence) { return timed_run(transcode, fence); }, rules);
    if (!bare || !fenced) {
      std::fprintf(stderr, "the transcode failed (%s)\n", bare ? "fenced" : "unfenced");
      return 1;
    }
    bare_s.push_back(bare->seconds);
    fenced_s.push_back(fenced->seconds);
    bare_cpu_s.push_back(bare->cpu_seconds);
    fenced_cpu_s.push_back(fenced->cpu_seconds);
  }
  const double ratio = mph::bench::median(fenced_s) / mph::bench::median(bare_s);
  const double cpu_ratio = mph::bench::median(fenced_cpu_s) / mph::bench::median(bare_cpu_s);
  std::printf("30 s 1080p transcode: fenced %.2f s, unfenced %.2f s, ratio %.4f (%+.2f %%, target at most 1 %%: %s)\n",
              mph::bench::median(fenced_s), mph::bench::median(bare_s), ratio, (ratio - 1) * 100,
              ratio <= 1.01 ? "met" : "MISSED");
  std::printf("  its processor time: fenced %.2f s, unfenced %.2f s, ratio %.4f (%+.2f %%: %s)\n",
              mph::bench::median(fenced_cpu_s), mph::bench::median(bare_cpu_s), cpu_ratio, (cpu_ratio - 1) * 100,
              cpu_ratio <= 1.01 ? "met" : "MISSED");

  if (argc > 1) {
    mph::bench::write_figures(argv[1], {{"kernel_abi", abi},
                                        {"trivial_runs", kRuns},
                                        {"trivial_fenced_ms", fenced_median},
                                        {"trivial_unfenced_ms", bare_median},
                                        {"fence_ms_per_run", per_run_ms},
                                        {"ruleset_ms", mph::bench::median(prepare_ms)},
                                        {"transcode_fenced_s", mph::bench::median(fenced_s)},
                                        {"transcode_unfenced_s", mph::bench::median(bare_s)},
                                        {"transcode_ratio", ratio},
                                        {"transcode_fenced_cpu_s", mph::bench::median(fenced_cpu_s)},
                                        {"transcode_unfenced_cpu_s", mph::bench::median(bare_cpu_s)},
                                        {"transcode_cpu_ratio", cpu_ratio}});
  }
  fs::remove_all(folder);
  return 0;
}
