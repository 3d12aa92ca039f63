// Live children as records of this instance ("child-<pid>", holding the child's start time), so that a
// start after a crash can end the process groups the dead instance left.
#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "core/base/instance_records.h"
#include "core/base/process_stat.h"
#include "core/jobs/conversion_jobs.h"
#include "core/jobs/conversion_jobs_private.h"

namespace mph::conversion_jobs {
namespace {

constexpr std::string_view kPrefix = "child-";

std::string record_name(pid_t pid) { return std::string(kPrefix) + std::to_string(pid); }

bool group_has_member_since(pid_t group, unsigned long long ticks) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const auto stat = process_stat::read(static_cast<pid_t>(pid));
    if (stat && stat->group == group && stat->start_ticks >= ticks) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// Ends the group the child led when it is still the recorded one. While any process is in group g the
// kernel gives no new process the id g, so members found without their leader are the leader's own.
void end_group(pid_t leader, unsigned long long ticks) {
  if (const auto stat = process_stat::read(leader)) {
    if (stat->start_ticks != ticks) return;  // the id was used again: the recorded child and its group are gone
    (void)::kill(-leader, SIGKILL);
    (void)::kill(leader, SIGKILL);
    return;
  }
  if (group_has_member_since(leader, ticks)) (void)::kill(-leader, SIGKILL);
}

}  // namespace

void record_child(pid_t pid) {
  if (const auto stat = process_stat::read(pid)) {
    (void)instance_records::write(record_name(pid), std::to_string(stat->start_ticks));
  }
}

void forget_child(pid_t pid) { instance_records::remove(record_name(pid)); }

void end_orphaned_groups() {
  instance_records::sweep_dead(kPrefix, [](std::string_view name, const std::string& content) {
    char* end = nullptr;
    const std::string id(name.substr(kPrefix.size()));
    const long pid = std::strtol(id.c_str(), &end, 10);
    if (pid <= 1 || *end != '\0' || content.empty()) return;
    const unsigned long long ticks = std::strtoull(content.c_str(), &end, 10);
    if (*end != '\0') return;
    end_group(static_cast<pid_t>(pid), ticks);
  });
}

}  // namespace mph::conversion_jobs
