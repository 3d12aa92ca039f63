// What the kernel says of a process in /proc/<pid>/stat: its group and when it started.
#pragma once

#include <sys/types.h>

#include <optional>

namespace mph::process_stat {

struct Stat {
  pid_t group = 0;
  // Clock ticks after boot; with the id it names one process for the machine's uptime, as ids are reused.
  unsigned long long start_ticks = 0;
};

// For the calling process when pid is 0; nothing when the process is gone or the file cannot be read.
std::optional<Stat> read(pid_t pid = 0);

}  // namespace mph::process_stat
