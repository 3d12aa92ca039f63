/*
 * Keeps a process-wide table of running conversions, in which begin adds an entry, cancel marks it
 * and finish removes it. Cancelling interrupts nothing by itself: the mark is there for whoever
 * asks cancelled. One mutex guards the table and also orders begin against reserve_update_install,
 * so a job and an update cannot both get in.
 */
#include "core/convert/conversion_jobs.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace mph::convert::conversion_jobs {
namespace {

struct Job {
  bool cancelled = false;
};

using Key = std::pair<std::string, std::string>;

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<Key, Job>& registry() {
  static std::map<Key, Job> jobs;
  return jobs;
}

}  // namespace

std::atomic<bool> UPDATE_INSTALLING{false};

Result<void> begin(const std::string& label, const std::string& conversion_id) {
  std::lock_guard lock(registry_mutex());
  if (UPDATE_INSTALLING.load()) return fail("An update is being installed. The app will reopen shortly.");
  // emplace leaves an existing entry alone, so a duplicate begin fails without clearing that job's
  // cancel mark.
  if (!registry().emplace(Key{label, conversion_id}, Job{}).second) return fail("Conversion already exists");
  return {};
}

Result<void> finish(const std::string& label, const std::string& conversion_id) {
  std::lock_guard lock(registry_mutex());
  // Erasing an absent key does nothing, so finishing twice still succeeds.
  registry().erase(Key{label, conversion_id});
  return {};
}

Result<void> cancel(const std::string& label, const std::string& conversion_id) {
  std::lock_guard lock(registry_mutex());
  auto found = registry().find(Key{label, conversion_id});
  if (found == registry().end()) return fail("Conversion cancelled");
  found->second.cancelled = true;
  return {};
}

void cancel_window(const std::string& label) {
  // The identifiers are copied out first because cancel takes the same non-recursive mutex. A job
  // that finishes in between makes cancel fail, and that result is dropped.
  std::vector<std::string> ids;
  {
    std::lock_guard lock(registry_mutex());
    for (const auto& [key, job] : registry()) {
      if (key.first == label) ids.push_back(key.second);
    }
  }
  for (const auto& id : ids) (void)cancel(label, id);
}

bool exists(const std::string& label, const std::string& conversion_id) {
  std::lock_guard lock(registry_mutex());
  return registry().count(Key{label, conversion_id}) > 0;
}

bool cancelled(const std::string& label, const std::string& conversion_id) {
  std::lock_guard lock(registry_mutex());
  auto found = registry().find(Key{label, conversion_id});
  // An unknown or already finished job reads as not cancelled.
  return found != registry().end() && found->second.cancelled;
}

Result<void> reserve_update_install() {
  std::lock_guard lock(registry_mutex());
  if (!registry().empty()) return fail("A conversion or preview is still processing. Try updating in a moment.");
  // exchange returns the previous value, so a second reservation is refused while the flag stays
  // set.
  if (UPDATE_INSTALLING.exchange(true)) return fail("An update is already being installed.");
  return {};
}

}  // namespace mph::convert::conversion_jobs
