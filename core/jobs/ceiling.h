// How much of the computer one outside-tool run may take. A run that grows past its memory ceiling or runs past
// its time ceiling is ended with its whole process group, and says which ceiling it met; a run the kernel ended
// for want of memory says that instead. The watch works the same on any desktop and in any test session: it
// needs no service manager and no permission beyond looking at our own children.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mph::conversion_jobs {

struct Ceiling {
  std::uint64_t memory_bytes = 0;  // resident memory of the run's process group together
  std::chrono::seconds time{0};
};

// Half of the physical memory (at least 1 GB, never more than there is), and sixteen processor-hours shared
// by the processors (between one hour and six). MORPHELIO_TOOL_MEMORY_CEILING (bytes) and
// MORPHELIO_TOOL_TIME_CEILING (seconds) set either for a machine whose owner knows better.
Ceiling machine_ceiling();
// The same from the machine's figures, for the tests.
Ceiling ceiling_for(std::uint64_t physical_bytes, unsigned processors, std::optional<std::string_view> memory_setting,
                    std::optional<std::string_view> time_setting);

// Why a run ended when the system ended it.
enum class Stop {
  None = 0,
  MemoryCeiling,  // it grew past its memory ceiling
  TimeCeiling,    // it ran past its time ceiling
  OutOfMemory,    // the kernel ended it because the computer ran out of memory
};

// Processes the kernel has ended for want of memory: in the application's own control group when the system
// keeps that count, else on the whole computer.
std::uint64_t out_of_memory_kills();

// The resident memory of every process in the group, in bytes.
std::uint64_t group_resident_bytes(pid_t group);

}  // namespace mph::conversion_jobs
