// What the registry and the child processes share behind the public door of conversion_jobs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/jobs/conversion_jobs.h"

namespace mph::conversion_jobs {

// Every child runs below the windows: at this nice value, in the batch scheduling class, and at the
// lowest best-effort disk priority (class 2, level 7, as ioprio_set takes it).
inline constexpr int kToolNice = 10;
inline constexpr int kIoprioWhoProcess = 1;
inline constexpr int kToolIoPriority = (2 << 13) | 7;

// One started child until it is reaped; the slot's identity, not the process id, is what deregistration
// compares. While the slot holds the id the child is not reaped, so the id cannot have been reused.
struct ChildSlot {
  std::mutex mutex;
  std::optional<pid_t> pid;
  // What the run may take, when it started and what the kernel's count of out-of-memory ends was then.
  Ceiling ceiling;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint64_t out_of_memory_kills_before = 0;
  // Set by the watch, under the lock, before it ends the group.
  Stop stopped = Stop::None;
};

// Holds the child to its slot's ceiling from now until the slot goes.
void watch(const std::shared_ptr<ChildSlot>& slot);

struct Job {
  std::mutex mutex;
  std::vector<std::shared_ptr<ChildSlot>> processes;
  std::vector<std::filesystem::path> temporary_outputs;
  bool cancelled = false;
};

// The record of a live child in the data folder: made once it has started, removed before it is reaped.
void record_child(pid_t pid);
void forget_child(pid_t pid);

// Removes every entry of the job's list that is this slot. Takes the job's lock.
void deregister(Job& job, const std::shared_ptr<ChildSlot>& slot);

}  // namespace mph::conversion_jobs
