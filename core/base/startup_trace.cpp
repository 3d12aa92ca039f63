#include "core/base/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace mph::startup_trace {
namespace {

double now_ms(clockid_t clock) {
  timespec time{};
  clock_gettime(clock, &time);
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

// The kernel keeps a process's start as clock ticks since boot, on the boot-time clock: coarse (10 ms at
// the usual 100 ticks a second), but it covers loading the libraries, which main's entry does not.
double process_start_boottime_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // Fields after the name start at the state (field 3); the start time is field 22.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return std::strtod(field.c_str(), nullptr) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return 0;
}

struct Clock {
  bool on = std::getenv("MORPHELIO_STARTUP_TRACE") != nullptr;
  double zero_monotonic = 0;
  double zero_since_start = 0;
  std::once_flag started;
  std::mutex mutex;
};

Clock& clock_state() {
  static Clock clock;
  return clock;
}

}  // namespace

bool enabled() { return clock_state().on; }

void mark(std::string_view step) {
  Clock& clock = clock_state();
  if (!clock.on) return;
  std::call_once(clock.started, [&clock] {
    clock.zero_monotonic = now_ms(CLOCK_MONOTONIC);
    clock.zero_since_start = now_ms(CLOCK_BOOTTIME) - process_start_boottime_ms();
  });
  const double since_main = now_ms(CLOCK_MONOTONIC) - clock.zero_monotonic;
  std::lock_guard lock(clock.mutex);
  std::fprintf(stderr, "startup-trace %.*s %.3f %.3f\n", static_cast<int>(step.size()), step.data(), since_main,
               since_main + clock.zero_since_start);
  std::fflush(stderr);
}

void report(std::string_view name, double value) {
  if (!clock_state().on) return;
  std::lock_guard lock(clock_state().mutex);
  std::fprintf(stderr, "startup-trace %.*s %.3f\n", static_cast<int>(name.size()), name.data(), value);
  std::fflush(stderr);
}

void moment(std::string_view name) {
  if (!clock_state().on) return;
  report(name, now_ms(CLOCK_MONOTONIC));
}

}  // namespace mph::startup_trace
