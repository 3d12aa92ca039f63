#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/base/instance_records.h"
#include "core/base/paths.h"
#include "core/base/process_stat.h"
#include "core/base/uuid.h"
#include "core/jobs/conversion_jobs.h"
#include "tests/fakes/eventually.h"

namespace mph::conversion_jobs {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

constexpr const char* kStarterMode = "MPH_TEST_CHILD_STARTER";

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

// In the private temporary folder, where the instance the test starts may write its records.
struct Folder {
  fs::path path = paths::private_temp_dir().value() / ("mph-children-" + new_uuid_v4());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

// Run as a process of its own by the test below: starts a shell from a thread that ends at once (its
// background sleep stays in the shell's group), prints both ids and waits to be killed.
TEST(ChildStarter, StartsAGroupFromAShortLivedThread) {
  if (!std::getenv(kStarterMode)) GTEST_SKIP() << "only as the child of the test below";
  instance_records::use_root(std::getenv(kStarterMode));
  std::optional<Process> child;
  std::thread([&] {
    auto started = Process::spawn(Command{"/bin/sh", {"-c", "sleep 600 & echo $! $$; wait"}}, "main", std::nullopt);
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  const int out = child->take_stdout();
  std::string line;
  char byte = 0;
  while (::read(out, &byte, 1) == 1 && byte != '\n') line += byte;
  std::printf("children: %s\n", line.c_str());
  std::fflush(stdout);
  ::pause();
}

// The application killed outright: its child ends with it, and the next start ends what the child left
// in its group and removes the dead instance's records.
TEST(ChildRecords, AKilledInstancesChildrenEndThenItsGroupsAtTheNextStart) {
  Folder records;
  Command command{"/proc/self/exe", {"--gtest_filter=ChildStarter.StartsAGroupFromAShortLivedThread"}};
  command.stderr_mode = Stream::Null;
  command.extra_environment = {{kStarterMode, records.path.string()}};
  auto starter = Process::spawn(command, "main", std::nullopt);
  ASSERT_TRUE(starter) << starter.error();
  const int out = starter->take_stdout();
  // The runner prints its own lines first.
  std::string text;
  for (std::string line; text.empty();) {
    char byte = 0;
    if (::read(out, &byte, 1) != 1) break;
    if (byte != '\n') {
      line += byte;
    } else if (line.starts_with("children: ")) {
      text = line.substr(10);
    } else {
      line.clear();
    }
  }
  ::close(out);
  pid_t sleeper = 0, shell = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &sleeper, &shell), 2) << text;
  EXPECT_FALSE(ended(shell)) << "the shell outlived the thread that started it";
  ASSERT_EQ(std::distance(fs::directory_iterator(records.path), fs::directory_iterator()), 1);

  ASSERT_EQ(::kill(starter->pid(), SIGKILL), 0);
  ASSERT_TRUE(std::move(*starter).wait());
  EXPECT_TRUE(eventually([&] { return ended(shell); }, std::chrono::seconds(30))) << "the child died with its starter";
  EXPECT_FALSE(ended(sleeper)) << "a member of its group is only the next start's to end";

  instance_records::use_root(records.path);
  end_orphaned_groups();
  EXPECT_TRUE(eventually([&] { return ended(sleeper); }, std::chrono::seconds(30)));
  EXPECT_TRUE(fs::is_empty(records.path)) << "the dead instance's records are gone";
}

// Records of instances that still run, and records whose child id now names another process, end nothing.
TEST(ChildRecords, OnlyTheRecordedProcessesOfDeadInstancesAreEnded) {
  Folder own;
  instance_records::use_root(own.path);
  auto live = Process::spawn(Command{"/bin/sleep", {"600"}}, "main", std::nullopt);
  ASSERT_TRUE(live);
  const auto stat = process_stat::read(live->pid());
  ASSERT_TRUE(stat);
  const auto self = process_stat::read();
  ASSERT_TRUE(self);
  const std::string dead_owner = "999999999.1";
  const std::string this_owner = std::to_string(::getpid()) + "." + std::to_string(self->start_ticks);
  struct Case {
    std::string owner;
    unsigned long long child_ticks;
    bool ended;
  } cases[] = {
      {this_owner, stat->start_ticks, false},      // a live instance's child
      {dead_owner, stat->start_ticks + 1, false},  // the id was reused by a later process
      {dead_owner, stat->start_ticks, true},       // the dead instance's own child
  };
  for (const auto& each : cases) {
    Folder records;
    fs::create_directories(records.path / each.owner);
    std::ofstream(records.path / each.owner / ("child-" + std::to_string(live->pid()))) << each.child_ticks;
    instance_records::use_root(records.path);
    end_orphaned_groups();
    EXPECT_EQ(eventually([&] { return ended(live->pid()); }, std::chrono::milliseconds(each.ended ? 30000 : 200)),
              each.ended)
        << each.owner << " " << each.child_ticks;
    EXPECT_EQ(fs::exists(records.path / each.owner), !each.ended && each.owner == this_owner);
  }
}

}  // namespace
}  // namespace mph::conversion_jobs
