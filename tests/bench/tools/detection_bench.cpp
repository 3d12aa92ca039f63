// Figures of tool detection from one run, on the real tools of this machine:
//  - a cold detection of all five tools against the same five detections run one after another
//    (target: close to the slowest single tool, since the tools are probed in parallel); as the floor of
//    this machine, the five found programs started all at once with posix_spawn and waited for, since
//    programs that start together slow each other down,
//  - a detection answered from the cache (target: well under a millisecond).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "core/tools/detection.h"
#include "core/tools/tool_state.h"
#include "tests/bench/figures.h"
#include "tests/fakes/fake_desktop.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace tools = mph::tools;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> version_args(const std::string& tool) {
  if (tool == "ffmpeg") return {"-version"};
  if (tool == "libreoffice") return {"--headless", "--version"};
  return {"--version"};
}

// The found programs started together, output to /dev/null, each waited for: no polling, no files.
double bare_parallel_ms(const tools::DetectionMap& found) {
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (const auto& [id, tool] : found) {
    if (!tool) continue;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto args = version_args(id);
    std::vector<char*> argv{const_cast<char*>(tool->path.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, tool->path.c_str(), &actions, nullptr, argv.data(), environ) == 0) children.push_back(pid);
    posix_spawn_file_actions_destroy(&actions);
  }
  for (pid_t pid : children) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
  }
  return ms_since(start);
}

}  // namespace

int main() {
  // A private home and data folder: no managed tools and no stored paths, only what the system has.
  const fs::path base = fs::temp_directory_path() / ("mph-tools-bench-" + mph::new_uuid_v4());
  fs::create_directories(base / "data");
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  mph::testing::FakeDesktop desktop;
  desktop.manage(typeid(tools::ToolState), std::make_shared<tools::ToolState>());

  // One round first, so that both sides start from warm file caches.
  auto warm = tools::detected_tools(desktop, true);
  int found = 0;
  for (const auto& [id, tool] : warm) {
    if (tool) ++found;
    std::printf("  %-12s %s\n", id.c_str(), tool ? (tool->path + " | " + tool->version).c_str() : "(not found)");
  }

  constexpr int kRounds = 5;
  std::vector<double> parallel_ms, serial_ms, slowest_ms, floor_ms;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    double slowest = 0;
    for (const char* id : tools::kDetectionOrder) {
      const auto tool_start = Clock::now();
      (void)tools::detect_tool(desktop, id);
      slowest = std::max(slowest, ms_since(tool_start));
    }
    serial_ms.push_back(ms_since(start));
    slowest_ms.push_back(slowest);

    tools::forget_detected_tools(desktop);
    start = Clock::now();
    (void)tools::detected_tools(desktop, true);
    parallel_ms.push_back(ms_since(start));

    floor_ms.push_back(bare_parallel_ms(warm));
  }

  constexpr int kCachedCalls = 2000;
  std::vector<double> cached_us;
  for (int i = 0; i < kCachedCalls; ++i) {
    const auto start = Clock::now();
    (void)tools::detected_tools(desktop, false);
    cached_us.push_back(ms_since(start) * 1000);
  }

  const double parallel = mph::bench::median(parallel_ms);
  const double serial = mph::bench::median(serial_ms);
  const double slowest = mph::bench::median(slowest_ms);
  const double floor = mph::bench::median(floor_ms);
  // Each probe ends at a 20 ms poll, so a detection may take up to one period more than its programs.
  const bool met = parallel < serial && parallel <= floor * 1.1 + 20;
  std::printf(
      "tool detection (%d of 5 found), medians of %d: cold %.1f ms, the five one after another %.1f ms, ratio %.2f; "
      "slowest single tool %.1f ms (cold/slowest %.2f); the five programs started together without Morphelio "
      "%.1f ms (cold/that %.2f; target close to it: %s)\n",
      found, kRounds, parallel, serial, parallel / serial, slowest, parallel / slowest, floor, parallel / floor,
      met ? "met" : "MISSED");
  std::printf("cached detection: median %.2f us, max %.2f us over %d calls (target well under 1 ms: %s)\n",
              mph::bench::median(cached_us), *std::max_element(cached_us.begin(), cached_us.end()), kCachedCalls,
              mph::bench::median(cached_us) < 100 ? "met" : "MISSED");

  fs::remove_all(base);
  return 0;
}
