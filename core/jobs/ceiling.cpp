/*
 * Sets how much memory and time an outside tool may use, and ends runs that exceed it. watch()
 * hands a run's slot to one detached thread, which checks the live runs about every 200 ms, marks
 * the slot with the ceiling it met and kills the process group; Process::poll later copies that
 * mark into the exit status. The kernel's out-of-memory count is read at the start and end of a
 * run to recognise kills the watch did not make.
 */
#include "core/jobs/ceiling.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/conversion_jobs_private.h"

namespace mph::conversion_jobs {
namespace {

constexpr std::uint64_t kGigabyte = 1000ULL * 1000 * 1000;
constexpr auto kProcessorHours = std::chrono::hours(16);
constexpr auto kShortestTime = std::chrono::hours(1);
constexpr auto kLongestTime = std::chrono::hours(6);
// How often the watch looks at the runs: a run cannot outgrow its ceiling by much between two looks.
constexpr auto kLookEvery = std::chrono::milliseconds(200);

// The whole text must be a positive decimal number: "8GB", "-1", "0", empty text and values beyond
// 64 bits all give nothing, so the computed default stays.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || value == 0) return std::nullopt;
  return value;
}

// A file that cannot be opened gives empty text, which callers treat as no count or no process; a
// process may end between being listed and being read.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value after "name " on a line of its own in a "key value" file.
std::optional<std::uint64_t> keyed_count(const std::string& text, std::string_view name) {
  std::istringstream lines(text);
  std::string key;
  std::uint64_t value = 0;
  // Compares whole keys, so "oom 3" is passed over when "oom_kill" is wanted. Reading stops at the
  // first value that is not a number.
  while (lines >> key >> value) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::uint64_t physical_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGE_SIZE);
  // Zero means unknown, and ceiling_for then sets no memory ceiling by default.
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::optional<std::string_view> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The runs being watched; the watch's thread starts with the first and stays for the process's life.
struct Watch {
  std::mutex mutex;
  std::condition_variable wake;
  // Weak, so the watch does not keep a finished run's slot alive; expired ones are swept out at
  // the start of each round.
  std::vector<std::weak_ptr<ChildSlot>> slots;
  bool running = false;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      std::erase_if(slots, [](const std::weak_ptr<ChildSlot>& slot) { return slot.expired(); });
      if (slots.empty()) {
        // Slots are added under this mutex, so one cannot slip in between the check and the wait.
        // A spurious wake merely checks again.
        wake.wait(lock);
        continue;
      }
      std::vector<std::shared_ptr<ChildSlot>> live;
      for (const auto& weak : slots) {
        if (auto slot = weak.lock()) live.push_back(std::move(slot));
      }
      // Released while /proc is read and groups are killed, so that watch() need not wait for a
      // whole round.
      lock.unlock();
      look_at(live);
      // Lets go of the slots before locking again, so those whose runs have ended can expire.
      live.clear();
      lock.lock();
      wake.wait_for(lock, kLookEvery);
    }
  }

  static void look_at(const std::vector<std::shared_ptr<ChildSlot>>& live) {
    const auto now = std::chrono::steady_clock::now();
    for (const auto& slot : live) {
      // poll() and drop() reap the child under this same mutex, so the id cannot be given up
      // between the check and the kill.
      std::lock_guard lock(slot->mutex);
      if (!slot->pid || slot->stopped != Stop::None) continue;
      Stop met = Stop::None;
      // A ceiling of zero means no limit. Time is tested first, which spares an overdue run the
      // walk through /proc.
      if (slot->ceiling.time.count() > 0 && now - slot->started > slot->ceiling.time) {
        met = Stop::TimeCeiling;
      } else if (slot->ceiling.memory_bytes > 0 && group_resident_bytes(*slot->pid) > slot->ceiling.memory_bytes) {
        met = Stop::MemoryCeiling;
      }
      if (met == Stop::None) continue;
      // Set before the kill and under the lock, so poll() finds the reason and does not put the
      // SIGKILL down to the kernel.
      slot->stopped = met;
      // The child is not reaped while the slot holds its id, so the group is still its own.
      (void)kill_tree(*slot->pid);
    }
  }
};

Watch& the_watch() {
  static auto* one = new Watch();  // never destroyed: its thread outlives every static
  return *one;
}

}  // namespace

Ceiling ceiling_for(std::uint64_t physical, unsigned processors, std::optional<std::string_view> memory_setting,
                    std::optional<std::string_view> time_setting) {
  Ceiling ceiling;
  // 16 GB gives 8 GB, 1.5 GB gives 1 GB, and 512 MB gives all 512 MB.
  ceiling.memory_bytes = physical == 0 ? 0 : std::min(physical, std::max(physical / 2, kGigabyte));
  // Eight processors give 2 hours; two would give 8 and are held to 6; 32 would give half an hour
  // and are raised to 1. An unknown count of 0 is treated as one processor.
  const auto shared = std::chrono::duration_cast<std::chrono::seconds>(kProcessorHours) / std::max(processors, 1U);
  ceiling.time = std::clamp<std::chrono::seconds>(shared, kShortestTime, kLongestTime);
  // A valid setting replaces the computed figure outright, without the bounds above.
  if (auto bytes = memory_setting ? number(*memory_setting) : std::nullopt) ceiling.memory_bytes = *bytes;
  if (auto seconds = time_setting ? number(*time_setting) : std::nullopt) {
    ceiling.time = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*seconds));
  }
  return ceiling;
}

Ceiling machine_ceiling() {
  // Worked out once, so later changes to the environment have no effect.
  static const Ceiling ceiling =
      ceiling_for(physical_bytes(), std::thread::hardware_concurrency(), setting("MORPHELIO_TOOL_MEMORY_CEILING"),
                  setting("MORPHELIO_TOOL_TIME_CEILING"));
  return ceiling;
}

std::uint64_t out_of_memory_kills() {
  // "0::/user.slice/…": the unified hierarchy's line.
  std::istringstream groups(read_file("/proc/self/cgroup"));
  for (std::string line; std::getline(groups, line);) {
    if (!line.starts_with("0::")) continue;
    // "0::/a/b" leads to /sys/fs/cgroup/a/b/memory.events. If that file or its key is absent, the
    // computer-wide count below is used.
    if (auto count = keyed_count(read_file("/sys/fs/cgroup" + line.substr(3) + "/memory.events"), "oom_kill")) {
      return *count;
    }
  }
  return keyed_count(read_file("/proc/vmstat"), "oom_kill").value_or(0);
}

std::uint64_t group_resident_bytes(pid_t group) {
  static const auto page = static_cast<std::uint64_t>(std::max(::sysconf(_SC_PAGE_SIZE), 1L));
  std::uint64_t pages = 0;
  DIR* processes = ::opendir("/proc");
  // Without /proc the sum is 0, so no memory ceiling is met.
  if (processes == nullptr) return 0;
  while (const dirent* entry = ::readdir(processes)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string text = read_file(std::string("/proc/") + entry->d_name + "/stat");
    // The name in parentheses may hold spaces and parentheses of its own: the fields start after the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    long long process_group = 0;
    std::uint64_t resident = 0;
    // Fields 3 and 4 (state, parent), 5 the group, then 6 to 23, 24 the resident pages.
    fields >> field >> field >> process_group;
    for (int skip = 6; skip <= 23; ++skip) fields >> field;
    fields >> resident;
    // A truncated or unreadable line fails the stream and is left out. Pages shared by several
    // processes count once for each of them.
    if (fields && process_group == group) pages += resident;
  }
  ::closedir(processes);
  return pages * page;
}

void watch(const std::shared_ptr<ChildSlot>& slot) {
  auto& one = the_watch();
  {
    std::lock_guard lock(one.mutex);
    one.slots.push_back(slot);
    if (!one.running) {
      // Started under the mutex, so the thread's first look already finds the new slot. The flag
      // is set afterwards, so if the thread cannot start, the next call tries again.
      std::thread([&one] { one.serve(); }).detach();
      one.running = true;
    }
  }
  one.wake.notify_one();
}

}  // namespace mph::conversion_jobs
