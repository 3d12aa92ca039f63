/*
 * Exercises the job registry and the processes under it with real shell children. A test that
 * needs a job begins one under a fresh key, spawns commands into it, waits on them and then
 * cancels or finishes it; tests of the process alone pass no job identifier. The registry is
 * shared by the whole test program, and an update reservation is refused while a job is
 * unfinished, so the tests release the jobs they begin. The last part checks how a run's memory
 * and time ceilings are worked out and that the watch enforces them.
 */
#include "core/jobs/conversion_jobs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/base/uuid.h"
#include "core/convert/temp_files.h"
#include "core/jobs/conversion_jobs_private.h"
#include "tests/fakes/eventually.h"

namespace mph::conversion_jobs {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every test uses keys of its own, so the process-wide registry never mixes them.
struct Key {
  // A job is found by label and identifier together; the label is the window's, and the fresh
  // identifier is what keeps tests apart that all use "main".
  std::string label = "main";
  std::string id = new_uuid_v4();
};

Command shell(const std::string& script) { return Command{"/bin/sh", {"-c", script}}; }

// Signal 0 delivers nothing and only asks whether the group has a member. An exited member that is
// not yet reaped still counts, which is why callers poll this through eventually instead of asking
// once.
bool group_alive(pid_t group) { return ::kill(-group, 0) == 0; }

using testing::eventually;

TEST(ConversionJobs, RegistrySentences) {
  Key key;
  ASSERT_TRUE(begin(key.label, key.id));
  auto again = begin(key.label, key.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Conversion already exists");
  // The same identifier from another window is another job.
  EXPECT_TRUE(begin("quick", key.id));
  // Finishing the other window's job must leave this one in place: the cancel that follows still
  // finds it.
  EXPECT_TRUE(finish("quick", key.id));

  EXPECT_TRUE(cancel(key.label, key.id));
  EXPECT_TRUE(cancel(key.label, key.id)) << "a second cancel succeeds too";
  // A cancel marks the job but keeps its key taken; only finish frees it, as the exists check
  // below shows.
  EXPECT_EQ(begin(key.label, key.id).error(), "Conversion already exists") << "also while cancelled";
  EXPECT_TRUE(finish(key.label, key.id));
  EXPECT_FALSE(exists(key.label, key.id));

  Key never;
  EXPECT_TRUE(finish(never.label, never.id)) << "an unknown key is no failure";
  // Unlike finish, cancel and lookup report an unknown key, and with the same text a cancelled job
  // gives, so a caller handles both cases alike.
  EXPECT_EQ(cancel(never.label, never.id).error(), kConversionCancelled);
  EXPECT_EQ(lookup(never.label, never.id).error(), kConversionCancelled);
}

TEST(ConversionJobs, WaitReturnsOutputAndStatus) {
  // The exit code is deliberately not zero: a program that fails is still a wait that succeeds,
  // and the code arrives in the status, not as an error.
  Command command = shell("printf 'hello'; echo oops >&2; exit 3");
  command.stderr_mode = Stream::Null;
  auto child = Process::spawn(command, "main", std::nullopt);
  ASSERT_TRUE(child) << child.error();
  // With stderr sent to the null device there is no pipe to hand over, hence -1 in place of a
  // descriptor.
  EXPECT_EQ(child->take_stderr(), -1);
  auto done = std::move(*child).wait();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->stdout_bytes, "hello");
  EXPECT_EQ(done->status.code, 3);
  EXPECT_FALSE(done->status.success());
}

TEST(ConversionJobs, ChildStartsWithClosedStdinInItsOwnGroup) {
  // $$ is the shell's own process id, so the three lines are what descriptor 0 points at, the
  // shell's group and the shell itself. ps pads its number, and tr strips the blanks.
  auto child =
      Process::spawn(shell("readlink /proc/$$/fd/0; ps -o pgid= -p $$ | tr -d ' '; echo $$"), "main", std::nullopt);
  ASSERT_TRUE(child);
  auto done = std::move(*child).wait();
  ASSERT_TRUE(done);
  std::istringstream lines(done->stdout_bytes);
  std::string input, group, self;
  lines >> input >> group >> self;
  EXPECT_EQ(input, "/dev/null");
  EXPECT_EQ(group, self) << "the child leads a process group of its own";
}

// The child's own scheduling as the kernel reports it: nice (field 19 of stat), policy (field 41) and the
// disk priority the child asks for itself.
TEST(ConversionJobs, ChildRunsBelowTheApplicationsPriority) {
  const int own_nice = ::getpriority(PRIO_PROCESS, 0);
  // Under `nice` at the tools' own value or lower, there is no lower priority left to show.
  if (own_nice >= kToolNice) GTEST_SKIP() << "the tests run at nice " << own_nice;
  // Cutting at blanks finds the right fields only because the program name, field 2 of stat,
  // contains none here.
  auto child = Process::spawn(shell("cut -d' ' -f19,41 /proc/$$/stat"), "main", std::nullopt);
  ASSERT_TRUE(child) << child.error();
  auto done = std::move(*child).wait();
  ASSERT_TRUE(done) << done.error();
  std::istringstream fields(done->stdout_bytes);
  int nice = 0;
  int policy = -1;
  fields >> nice >> policy;
  EXPECT_EQ(nice, kToolNice);
  EXPECT_EQ(policy, SCHED_BATCH);
  // The lowering must happen in the child alone. A process without privileges cannot normally
  // raise its priority again, so a change that leaked into the parent would last.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own_nice) << "the application keeps its own priority";
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);

  // The disk priority, read back from a child that waits until it has been asked.
  Command waiting = shell("read line");
  waiting.stdout_mode = Stream::Null;
  int feed[2];
  // Close-on-exec keeps the write end out of the child. If the child held a copy, its read would
  // never meet the end of input and the wait below would hang.
  ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
  waiting.stdin_file = feed[0];
  auto reader = Process::spawn(waiting, "main", std::nullopt);
  ::close(feed[0]);
  ASSERT_TRUE(reader) << reader.error();
  // The child is still blocked in read here, so its process id is sure to exist. The expected
  // value is class 2 shifted by 13 bits plus level 7: 16384 + 7 = 16391.
  EXPECT_EQ(::syscall(SYS_ioprio_get, kIoprioWhoProcess, reader->pid()), kToolIoPriority);
  ::close(feed[1]);
  // Closing the write end ended the read. At end of input read answers with a failing code, so
  // only the wait itself is checked, not the exit status.
  EXPECT_TRUE(std::move(*reader).wait());
}

TEST(ConversionJobs, BackgroundGrandchildDoesNotHoldTheWait) {
  const auto started = std::chrono::steady_clock::now();
  // The background sleep inherits the shell's stdout and keeps the pipe open for a minute after
  // the shell has gone. A wait that read to the end of the pipe would take that long.
  auto child = Process::spawn(shell("(sleep 60) & echo done"), "main", std::nullopt);
  ASSERT_TRUE(child);
  // Taken before the wait consumes the process. The child leads its group, so its process id is
  // also the group's.
  const pid_t group = child->pid();
  auto done = std::move(*child).wait();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->stdout_bytes, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(eventually([&] { return !group_alive(group); })) << "the left-behind sleep died with the group";
}

TEST(ConversionJobs, SixtyFourPipefulsOnStdoutDoNotDeadlock) {
  // Sixty-four times the enlarged pipe: a wait that read only after the exit would never see the end.
  // (A gibibyte proves no more and costs minutes on a loaded machine.)
  constexpr std::size_t size = 64u << 20;
  // 64u << 20 is 67,108,864 bytes. The child blocks as soon as the pipe is full, so it can only
  // exit if the parent drains the pipe while it runs.
  Command command{"/bin/sh", {"-c", "head -c " + std::to_string(size) + " /dev/zero"}};
  command.stderr_mode = Stream::Null;
  auto child = Process::spawn(command, "main", std::nullopt);
  ASSERT_TRUE(child);
  auto done = std::move(*child).wait();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->stdout_bytes.size(), size);
}

TEST(ConversionJobs, MissingProgramGivesTheSystemText) {
  // The failure comes from spawn, not from wait: the caller learns that the program could not be
  // run before it holds a process.
  auto child = Process::spawn(Command{"morphelio-no-such-program", {}}, "main", std::nullopt);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(ConversionJobs, CancelKillsEveryGroupAndDeletesAttachedOutputs) {
  Key key;
  ASSERT_TRUE(begin(key.label, key.id));
  auto output = convert::write_temp_file({1, 2, 3}, "bin");
  ASSERT_TRUE(output);
  // From here the job owns the file, and the cancel below deletes it.
  ASSERT_TRUE(own_temporary_output(key.label, key.id, *output));

  std::vector<pid_t> groups;
  std::vector<std::future<Result<Output>>> waits;
  for (int i = 0; i < 2; ++i) {
    // Each group has a shell and two sleeps. Ending only the shell would leave the sleeps behind,
    // which the group check after the cancel would notice.
    auto child = Process::spawn(shell("sleep 60 & sleep 60; echo never"), key.label, key.id);
    ASSERT_TRUE(child) << child.error();
    groups.push_back(child->pid());
    // Each wait blocks on a thread of its own, so that the cancel can come from this one while
    // both are under way.
    waits.push_back(std::async(std::launch::async, [p = std::move(*child)]() mutable { return std::move(p).wait(); }));
  }
  EXPECT_EQ(process_count(key.label, key.id), 2u);
  // A job cannot be finished while children are registered under it; the same call succeeds at the
  // end of the test, once both waits have deregistered theirs.
  EXPECT_EQ(finish(key.label, key.id).error(), "Conversion processes are still stopping");

  ASSERT_TRUE(cancel(key.label, key.id));
  // The children would sleep for a minute: waits that end within the limit were ended by the cancel.
  for (auto& wait : waits) {
    ASSERT_EQ(wait.wait_for(30s), std::future_status::ready);
    auto result = wait.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kConversionCancelled);
  }
  for (pid_t group : groups) EXPECT_TRUE(eventually([&] { return !group_alive(group); }));
  EXPECT_FALSE(fs::exists(*output));

  // Nothing starts under a cancelled job; a file attached now is deleted at once.
  auto refused = Process::spawn(shell("touch /nonexistent-should-not-run"), key.label, key.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kConversionCancelled);
  auto late = convert::write_temp_file({}, "bin");
  // The job takes no more files after the cancel. The caller gets the error and the file is
  // removed, so nobody is left to clean it up.
  EXPECT_EQ(own_temporary_output(key.label, key.id, *late).error(), kConversionCancelled);
  EXPECT_FALSE(fs::exists(*late));

  EXPECT_TRUE(finish(key.label, key.id));
}

TEST(ConversionJobs, SpawnUnderACancelledJobStartsNothing) {
  Key key;
  ASSERT_TRUE(begin(key.label, key.id));
  ASSERT_TRUE(cancel(key.label, key.id));
  const fs::path marker = fs::temp_directory_path() / ("mph-marker-" + key.id);
  auto child = Process::spawn(shell("touch '" + marker.string() + "'"), key.label, key.id);
  EXPECT_EQ(child.error(), kConversionCancelled);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(finish(key.label, key.id));
}

TEST(ConversionJobs, AnExitAfterTheCancelStillReportsCancelled) {
  Key key;
  ASSERT_TRUE(begin(key.label, key.id));
  // The short sleep leaves time for the cancel to arrive while the shell is still running.
  auto child = Process::spawn(shell("sleep 0.2; echo fine"), key.label, key.id);
  ASSERT_TRUE(child);
  ASSERT_TRUE(cancel(key.label, key.id));
  auto done = std::move(*child).wait();
  EXPECT_EQ(done.error(), kConversionCancelled);
  // The wait removes the child from the job even when it reports a cancel; otherwise the finish
  // below would be refused.
  EXPECT_EQ(process_count(key.label, key.id), 0u);
  EXPECT_TRUE(finish(key.label, key.id));
}

TEST(ConversionJobs, DroppingAProcessKillsItsGroupAndDeregisters) {
  Key key;
  ASSERT_TRUE(begin(key.label, key.id));
  pid_t group = -1;
  {
    auto child = Process::spawn(shell("sleep 60"), key.label, key.id);
    ASSERT_TRUE(child);
    // Kept outside the scope, since the process object is gone when the group is checked.
    group = child->pid();
    EXPECT_EQ(process_count(key.label, key.id), 1u);
  }
  // Killed at once; a member's exit may still be on its way for a moment.
  EXPECT_TRUE(eventually([&] { return !group_alive(group); }));
  // Succeeds only if dropping the process also took it off the job's list, because finish refuses
  // while a child is registered.
  EXPECT_TRUE(finish(key.label, key.id));
}

TEST(ConversionJobs, KillTreeOfAGoneGroupSucceeds) {
  auto child = Process::spawn(Command{"/bin/true", {}}, "main", std::nullopt);
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  ASSERT_TRUE(std::move(*child).wait());
  // The wait has reaped the child, so there is no group left to signal. That counts as success:
  // the aim, no such group running, is already met.
  EXPECT_TRUE(kill_tree(pid));
}

TEST(ConversionJobs, UpdateReservationAndBeginExcludeEachOther) {
  Key key;
  ASSERT_TRUE(begin(key.label, key.id));
  ASSERT_TRUE(cancel(key.label, key.id));
  EXPECT_EQ(reserve_update_install().error(), "A conversion or preview is still processing. Try updating in a moment.")
      << "a cancelled but unfinished job still counts";
  ASSERT_TRUE(finish(key.label, key.id));
  {
    // The reservation takes no key and looks at the whole registry, so a job left unfinished by an
    // earlier test in this program would make it fail here.
    auto reservation = reserve_update_install();
    ASSERT_TRUE(reservation) << reservation.error();
    EXPECT_EQ(reserve_update_install().error(), "An update is already being installed.");
    EXPECT_EQ(begin(key.label, key.id).error(), "An update is being installed. The app will reopen shortly.");
  }
  // Leaving the scope destroyed the reservation, which clears the flag; no explicit release is
  // needed.
  EXPECT_FALSE(UPDATE_INSTALLING.load());
  EXPECT_TRUE(begin(key.label, key.id)) << "the released reservation lets jobs begin again";
  EXPECT_TRUE(finish(key.label, key.id));
}

TEST(ConversionJobs, ADestroyedWindowsJobsAreCancelledAndReleased) {
  // A label of its own, because cancel_window takes everything under a label and must not reach
  // the jobs of "main".
  const std::string window = "quick-job-" + new_uuid_v4();
  const std::string id = new_uuid_v4();
  ASSERT_TRUE(begin(window, id));
  ASSERT_TRUE(begin("main", id));
  auto child = Process::spawn(shell("sleep 60"), window, id);
  ASSERT_TRUE(child);
  auto waited = std::async(std::launch::async, [p = std::move(*child)]() mutable { return std::move(p).wait(); });

  cancel_window(window);
  // The job is gone without a finish: a destroyed window can no longer send one.
  EXPECT_FALSE(exists(window, id));
  EXPECT_TRUE(exists("main", id)) << "another window's job with the same identifier is untouched";
  EXPECT_FALSE(cancelled("main", id));
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waited.get().error(), kConversionCancelled);

  // The job of "main" has to go first, or the reservation below would be refused on its account.
  ASSERT_TRUE(finish("main", id));
  auto reservation = reserve_update_install();
  EXPECT_TRUE(reservation) << "nothing of the closed window holds the update back";
}

TEST(Ceiling, ProportionateToTheMachine) {
  // Decimal gigabytes, not powers of two.
  constexpr std::uint64_t GB = 1000ULL * 1000 * 1000;
  struct Case {
    const char* what;
    std::uint64_t physical;
    unsigned processors;
    std::optional<std::string_view> memory, time;
    std::uint64_t memory_bytes;
    std::chrono::seconds seconds;
  };
  // Memory is half of what the machine has, at least 1 GB and never more than there is: 1.5 GB
  // gives 0.75, raised to 1; 0.5 GB gives 0.25, raised to 1, cut to 0.5. Time is 16 hours divided
  // by the processors, kept between 1 and 6 hours: 8 give 2, 1 gives 16 cut to 6, 64 give a
  // quarter of an hour raised to 1. A valid setting is taken as it is, even below those floors, as
  // 90 seconds shows.
  const Case cases[] = {
      {"half the memory, sixteen processor-hours shared", 16 * GB, 8, {}, {}, 8 * GB, 2h},
      {"a small machine keeps a gigabyte and at most six hours", GB + GB / 2, 1, {}, {}, GB, 6h},
      {"never more than there is", GB / 2, 4, {}, {}, GB / 2, 4h},
      {"many processors still leave an hour", 64 * GB, 64, {}, {}, 32 * GB, 1h},
      {"the owner's settings win", 16 * GB, 8, "300000000", "90", 300'000'000, 90s},
      {"settings that are no count are passed over", 16 * GB, 8, "lots", "-5", 8 * GB, 2h},
  };
  for (const auto& c : cases) {
    auto ceiling = ceiling_for(c.physical, c.processors, c.memory, c.time);
    EXPECT_EQ(ceiling.memory_bytes, c.memory_bytes) << c.what;
    EXPECT_EQ(ceiling.time, c.seconds) << c.what;
  }
}

// The watch ends the whole group of a run that outgrows its ceiling (here a grandchild grows), and says which.
TEST(Ceiling, EndsTheRunThatMeetsItAndSaysWhich) {
  struct Case {
    const char* what;
    std::string script;
    Ceiling ceiling;
    std::optional<int> code;
    Stop stopped;
  };
  // The exit after the perl command keeps the shell alive as its parent, so the memory grows in a
  // grandchild: 400 million characters against a ceiling of 100 million bytes. The time case has a
  // memory ceiling of 0 and must still be reported as time, so 0 does not act as a limit to be
  // met.
  const Case cases[] = {
      {"memory", "perl -e '$x = q(a) x 400_000_000; sleep 120'; exit 0", {100'000'000, 600s}, {}, Stop::MemoryCeiling},
      {"time", "sleep 120; exit 0", {0, 1s}, {}, Stop::TimeCeiling},
      {"a run within both ends as it ends",
       "perl -e '$x = q(a) x 1_000_000'; exit 4",
       {100'000'000, 600s},
       4,
       Stop::None},
  };
  for (const auto& c : cases) {
    Command command = shell(c.script);
    command.ceiling = c.ceiling;
    auto child = Process::spawn(command, "main", std::nullopt);
    ASSERT_TRUE(child) << c.what;
    const pid_t group = child->pid();
    auto done = std::move(*child).wait();
    // Meeting a ceiling is not an error of the wait. The result is there, and its status tells
    // which ceiling ended the run.
    ASSERT_TRUE(done) << c.what << ": " << done.error();
    EXPECT_EQ(done->status.stopped, c.stopped) << c.what;
    // A run ended by a signal has no exit code, so the expected value is empty for both ceilings.
    EXPECT_EQ(done->status.code, c.code) << c.what;
    if (c.stopped != Stop::None) {
      EXPECT_EQ(done->status.signal, SIGKILL) << c.what;
    }
    // A grandchild the group's end killed may be a moment away from its reaping.
    EXPECT_TRUE(eventually([&] { return !group_alive(group); }, 30s)) << c.what;
  }
}

TEST(Ceiling, CountsTheGroupsResidentMemory) {
  // Perl runs in the background while the shell waits, so the memory belongs to a member that does
  // not lead the group. A count of the leader alone would stay far below the mark.
  auto child = Process::spawn(shell("perl -e '$x = q(a) x 200_000_000; print qq(ready\\n); sleep 120' & wait"), "main",
                              std::nullopt);
  ASSERT_TRUE(child);
  const pid_t group = child->pid();
  EXPECT_TRUE(eventually([&] { return group_resident_bytes(group) > 200'000'000; }, 60s));
  // The upper bound catches a sum in the wrong unit. The child is never waited for; dropping it at
  // the end of the test ends the group.
  EXPECT_LT(group_resident_bytes(group), 2'000'000'000U);
}

}  // namespace
}  // namespace mph::conversion_jobs
