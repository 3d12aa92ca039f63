/*
 * Keeps one process-wide map from window label and conversion identifier to a shared Job, and lets
 * cancels, commits and update installs exclude each other through its locks. A conversion enters
 * with begin, attaches children and files while it runs, and leaves with finish once its child
 * list is empty. Calls that work on one job first copy its pointer out under the registry lock,
 * then take the job's lock, so slow work on one job does not hold up the map.
 */
#include "core/jobs/conversion_jobs.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/base/temp_names.h"
#include "core/jobs/conversion_jobs_private.h"
#include "core/jobs/output_names.h"

namespace mph::conversion_jobs {
namespace {

struct Key {
  std::string label;
  std::string id;
  bool operator==(const Key&) const = default;
};

// Hashes the same two members that equality compares. Mixing in shifted bits makes the order
// count: a plain XOR would give 0 for every key whose label equals its id, such as "main" and
// "main".
struct KeyHash {
  std::size_t operator()(const Key& key) const {
    const std::size_t a = std::hash<std::string>{}(key.label);
    return a ^ (std::hash<std::string>{}(key.id) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<Key, std::shared_ptr<Job>, KeyHash> jobs;
};

Registry& jobs() {
  static auto* registry = new Registry();  // never destroyed: workers may still reach it at exit
  return *registry;
}

// The error_code overloads do not throw, and a file that is already gone counts as no error, so a
// repeated cancel can pass the same paths again.
void delete_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(temp_names::resource_sidecar(path), ignored);
}

}  // namespace

std::atomic<bool> UPDATE_INSTALLING{false};

Result<void> begin(const std::string& label, const std::string& conversion_id) {
  auto& registry = jobs();
  std::lock_guard lock(registry.mutex);
  // Read under the registry lock that reserve_update_install also holds, so a job cannot slip in
  // between its check for an empty map and its setting of the flag.
  if (UPDATE_INSTALLING.load(std::memory_order_acquire)) {
    return fail(FailureKind::Failed, "An update is being installed. The app will reopen shortly.");
  }
  // A cancelled job keeps its key until it is removed, so beginning the same pair again before
  // then is refused and leaves the existing job untouched.
  if (!registry.jobs.emplace(Key{label, conversion_id}, std::make_shared<Job>()).second) {
    return fail(FailureKind::InvalidArgument, "Conversion already exists");
  }
  return {};
}

Result<void> finish(const std::string& label, const std::string& conversion_id) {
  {
    auto& registry = jobs();
    std::lock_guard lock(registry.mutex);
    auto found = registry.jobs.find(Key{label, conversion_id});
    if (found == registry.jobs.end()) return {};
    {
      // This guard must end before the erase below, which may drop the last reference and destroy
      // the mutex it holds.
      std::lock_guard job_lock(found->second->mutex);
      if (!found->second->processes.empty()) {
        return fail(FailureKind::Failed, "Conversion processes are still stopping");
      }
    }
    registry.jobs.erase(found);
  }
  // A name the conversion held for a save it never made is free again.
  output_names::release_conversion(label, conversion_id);
  return {};
}

Result<std::shared_ptr<Job>> lookup(const std::string& label, const std::string& conversion_id) {
  auto& registry = jobs();
  std::lock_guard lock(registry.mutex);
  auto found = registry.jobs.find(Key{label, conversion_id});
  // To every caller a job that never began or has already finished looks like a cancelled one.
  if (found == registry.jobs.end()) return conversion_cancelled();
  return found->second;
}

std::size_t running_count(const std::string& label) {
  auto& registry = jobs();
  std::lock_guard lock(registry.mutex);
  std::size_t running = 0;
  for (const auto& [key, job] : registry.jobs) {
    if (key.label != label) continue;
    std::lock_guard job_lock(job->mutex);
    if (!job->cancelled) ++running;
  }
  return running;
}

Result<void> kill_tree(pid_t pid) {
  // Negating the pid addresses its group; a pid of 0 would instead signal the application's own
  // group.
  if (pid <= 0) return {};
  if (::kill(-pid, SIGKILL) == 0 || errno == ESRCH) return {};
  return os_failure(errno);
}

namespace {

// Cancels one job object; the registry lock is not held.
Result<void> cancel_job(Job& job) {
  std::lock_guard lock(job.mutex);
  // Set under the job's lock, so a commit or a newly attached output comes either wholly before
  // this cancel or sees the flag.
  job.cancelled = true;
  std::string failures;
  for (const auto& slot : job.processes) {
    std::lock_guard slot_lock(slot->mutex);
    if (!slot->pid) continue;
    // Failures are gathered instead of returned at once, so one failed kill spares neither the
    // later children nor the outputs. Two errors "a" and "b" are reported as "a; b".
    if (auto killed = kill_tree(*slot->pid); !killed) {
      if (!failures.empty()) failures += "; ";
      failures += killed.error();
    }
  }
  for (const auto& path : job.temporary_outputs) delete_quietly(path);
  if (!failures.empty()) return fail(FailureKind::Io, failures);
  return {};
}

}  // namespace

Result<void> cancel(const std::string& label, const std::string& conversion_id) {
  auto job = lookup(label, conversion_id);
  if (!job) return job.failure();
  return cancel_job(**job);
}

void cancel_window(const std::string& label) {
  std::vector<std::pair<std::string, std::shared_ptr<Job>>> found;
  auto& registry = jobs();
  {
    // Only pointers are copied here; cancelling under this lock would block every other conversion
    // while a job's commit runs.
    std::lock_guard lock(registry.mutex);
    for (const auto& [key, job] : registry.jobs) {
      if (key.label == label) found.emplace_back(key.id, job);
    }
  }
  for (const auto& [id, job] : found) (void)cancel_job(*job);
  // Whether or not every kill succeeded, the jobs are released: their children still hold the job and
  // deregister from it, and nothing of a window that is gone may keep an update waiting.
  {
    std::lock_guard lock(registry.mutex);
    for (const auto& [id, job] : found) {
      auto entry = registry.jobs.find(Key{label, id});
      // The pointer is compared because the key may have been finished and begun again meanwhile;
      // that newer job stays.
      if (entry != registry.jobs.end() && entry->second == job) registry.jobs.erase(entry);
    }
  }
  for (const auto& [id, job] : found) output_names::release_conversion(label, id);
}

bool exists(const std::string& label, const std::string& conversion_id) { return lookup(label, conversion_id).ok(); }

bool cancelled(const std::string& label, const std::string& conversion_id) {
  auto job = lookup(label, conversion_id);
  if (!job) return false;
  std::lock_guard lock((*job)->mutex);
  return (*job)->cancelled;
}

Result<void> own_temporary_output(const std::string& label, const std::string& conversion_id,
                                  const std::filesystem::path& path) {
  auto job = lookup(label, conversion_id);
  if (!job) return job.failure();
  std::lock_guard lock((*job)->mutex);
  if ((*job)->cancelled) {
    delete_quietly(path);
    return conversion_cancelled();
  }
  (*job)->temporary_outputs.push_back(path);
  return {};
}

UpdateReservation& UpdateReservation::operator=(UpdateReservation&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void UpdateReservation::release() {
  // The exchange makes a second release do nothing, so it cannot clear the flag of a later
  // reservation.
  if (std::exchange(held_, false)) UPDATE_INSTALLING.store(false, std::memory_order_release);
}

Result<UpdateReservation> reserve_update_install() {
  auto& registry = jobs();
  std::lock_guard lock(registry.mutex);
  // Cancelled jobs that are not yet finished count here too, unlike in running_count.
  if (!registry.jobs.empty())
    return fail(FailureKind::Failed, "A conversion or preview is still processing. Try updating in a moment.");
  if (UPDATE_INSTALLING.exchange(true, std::memory_order_acq_rel))
    return fail(FailureKind::Failed, "An update is already being installed.");
  return UpdateReservation(true);
}

Result<void> commit(const std::string& label, const std::optional<std::string>& conversion_id,
                    const std::function<Result<void>()>& action) {
  if (!conversion_id) return action();
  auto job = lookup(label, *conversion_id);
  if (!job) return job.failure();
  // Held while the action runs, so the action must not call anything that locks this job or the
  // registry: the first would deadlock on itself, the second would reverse the lock order.
  std::lock_guard lock((*job)->mutex);
  if ((*job)->cancelled) return conversion_cancelled();
  return action();
}

// Takes the job itself instead of its key, so a child can still leave a job that cancel_window has
// removed from the map. A slot that is not listed changes nothing.
void deregister(Job& job, const std::shared_ptr<ChildSlot>& slot) {
  std::lock_guard lock(job.mutex);
  std::erase(job.processes, slot);
}

std::size_t process_count(const std::string& label, const std::string& conversion_id) {
  auto job = lookup(label, conversion_id);
  if (!job) return 0;
  std::lock_guard lock((*job)->mutex);
  return (*job)->processes.size();
}

}  // namespace mph::conversion_jobs
