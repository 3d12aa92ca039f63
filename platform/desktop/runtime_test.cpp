#include "platform/desktop/runtime.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace mph::desktop::runtime {
namespace {

// Blocking tasks that each wait for all the others: they finish only if every one of them has a thread.
// The burst comes after a warm-up, so a few idle threads are already sleeping in the pool when it arrives.
TEST(Runtime, ABurstOfBlockingTasksRunsAllAtOnce) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2; ++i) spawn_blocking([] {});
    drain();
    constexpr int kTasks = 20;
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0, met = 0;
    for (int i = 0; i < kTasks; ++i) {
      spawn_blocking([&] {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kTasks; })) ++met;
      });
    }
    drain();
    EXPECT_EQ(met, kTasks) << "round " << round;
  }
}

}  // namespace
}  // namespace mph::desktop::runtime
