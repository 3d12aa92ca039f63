// The registry of conversions, keyed by the calling window's label and the page's conversion identifier.
// A job owns the child processes started for it and the temporary outputs attached to it: cancelling the
// job kills every child's process group and deletes those outputs. The same registry keeps application
// updates and conversions apart.
//
// Locks are always taken in one order: the registry lock, then one job's lock, then one child slot's lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/jobs/ceiling.h"
#include "core/jobs/fence.h"

namespace mph::conversion_jobs {

struct Job;
struct ChildSlot;

// Set while an application update installs; no conversion starts meanwhile.
extern std::atomic<bool> UPDATE_INSTALLING;

Result<void> begin(const std::string& label, const std::string& conversion_id);
// Removes the job; refuses while it still lists a child. An unknown key is no failure.
Result<void> finish(const std::string& label, const std::string& conversion_id);
// Marks the job cancelled, kills every live child's group and deletes its attached outputs. The entry
// stays until it is finished; a failed kill is reported, yet the job is cancelled all the same.
Result<void> cancel(const std::string& label, const std::string& conversion_id);
// A window went away: its jobs are cancelled and removed, so that they cannot hold up an update for the
// rest of the run. Their children still deregister themselves and see the cancelled failure.
void cancel_window(const std::string& label);
Result<std::shared_ptr<Job>> lookup(const std::string& label, const std::string& conversion_id);
bool exists(const std::string& label, const std::string& conversion_id);
bool cancelled(const std::string& label, const std::string& conversion_id);
// The window's jobs that have begun and are not cancelled.
std::size_t running_count(const std::string& label);

// Attaches a file to the job so that a cancel deletes it; a cancelled job deletes it at once.
Result<void> own_temporary_output(const std::string& label, const std::string& conversion_id,
                                  const std::filesystem::path& path);

// Held by the updater for the whole installation; clears UPDATE_INSTALLING when it goes away.
class UpdateReservation {
 public:
  UpdateReservation() = default;
  UpdateReservation(UpdateReservation&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  UpdateReservation& operator=(UpdateReservation&& other) noexcept;
  ~UpdateReservation() { release(); }
  void release();

 private:
  friend Result<UpdateReservation> reserve_update_install();
  explicit UpdateReservation(bool held) : held_(held) {}
  bool held_ = false;
};

// For the updater: refuses while any job exists, otherwise sets UPDATE_INSTALLING in the same step.
Result<UpdateReservation> reserve_update_install();

// Runs the action under the job's lock unless the job is missing or cancelled; without an identifier it
// simply runs. A cancel of the same job therefore waits for the action, and no action starts after one.
Result<void> commit(const std::string& label, const std::optional<std::string>& conversion_id,
                    const std::function<Result<void>()>& action);

// SIGKILL to the process group that pid leads; a group that is already gone is no failure.
Result<void> kill_tree(pid_t pid);

// Every child is recorded in the data folder while it lives (core/base/instance_records.h). At start:
// ends the process groups of children that an instance which is gone left behind (checked by their start
// times, so a process that got a recorded id later is never hit) and removes those records.
void end_orphaned_groups();

enum class Stream {
  Null = 1,  // the null device
  Pipe,      // a pipe whose read end the Process holds
  Inherit,   // the application's own
  File,      // a duplicate of a descriptor the caller keeps (`stdout_file` / `stderr_file`)
};

// A child to start: program (a bare name is looked up on PATH), arguments without the program,
// environment (absent: the application's own), working folder, what standard input, output and error
// become, and the fence it runs in. Standard input is the null device unless the caller hands a descriptor
// of its own.
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::map<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_dir;
  Stream stdout_mode = Stream::Pipe;
  Stream stderr_mode = Stream::Pipe;
  // Set on top of `environment` (or the application's own), in order; a pair replaces a variable of its name.
  std::vector<std::pair<std::string, std::string>> extra_environment;
  // For Stream::File: the descriptors the child's output goes to; the caller keeps and closes them.
  int stdout_file = -1;
  int stderr_file = -1;
  // Standard input becomes a duplicate of this descriptor when set; the caller keeps and closes it.
  int stdin_file = -1;
  // What the run may touch: by default the system and the private temporary folder, nothing more.
  Fence fence;
  // What the run may take before it is ended; none for no limit.
  std::optional<Ceiling> ceiling = machine_ceiling();
};

struct Exit {
  std::optional<int> code;    // set when the child exited normally
  std::optional<int> signal;  // set when a signal ended it
  Stop stopped = Stop::None;  // why, when the system ended it
  Ceiling ceiling;            // the ceiling it ran under
  bool success() const { return code && *code == 0; }
};

struct Output {
  Exit status;
  std::string stdout_bytes;
  // Filled by wait_reading_stderr only.
  std::string stderr_bytes;
};

// A started child, leader of a process group of its own, which the kernel kills when the application ends
// however it ends. Dropping it kills that group and reaps the child when it is still there, and
// deregisters it from its job.
class Process {
 public:
  // With an identifier the child is started under the job's lock and registered with it, so a concurrent
  // cancel either refuses the start or finds the child and kills it.
  static Result<Process> spawn(const Command& command, const std::string& label,
                               const std::optional<std::string>& conversion_id);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // The read end of standard error, for a reader of the caller's own; -1 when there is none. The caller
  // owns the descriptor afterwards.
  int take_stderr();
  // The same for standard output.
  int take_stdout();

  // Drains standard output on a thread of its own and sleeps until the child exits; then its group is
  // killed, so a process it left behind cannot keep the pipe open.
  Result<Output> wait() &&;

  // One look without blocking: nothing while the child runs; once it has exited, its group is killed, the
  // child reaped and its status answered. For waits with a time limit of their own, where dropping the
  // Process on time-out kills the whole group.
  Result<std::optional<Exit>> poll();

 private:
  Process() = default;
  void drop();

  std::shared_ptr<ChildSlot> slot_;
  std::shared_ptr<Job> job_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// Waits for the child while standard error is read line by line (each line to `on_line`, when given) and
// kept in the output. The Process is dropped before the reader is joined, so a failed wait still kills the
// group and the reader reaches the end of the stream.
Result<Output> wait_reading_stderr(Process child, std::function<void(const std::string&)> on_line = {});

// Test seam: the number of children the job lists.
std::size_t process_count(const std::string& label, const std::string& conversion_id);

}  // namespace mph::conversion_jobs
