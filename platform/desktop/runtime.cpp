#include "platform/desktop/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>
#include <asio.hpp>

namespace mph::desktop::runtime {
namespace {

// Threads that wait for work and go away after a while idle; a new thread starts whenever every
// thread is busy, up to a cap.
class Pool {
 public:
  Pool(std::size_t keep, std::size_t cap) : keep_(keep), cap_(cap) {}

  void post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // An idle thread counts as free only until it wakes and takes a task, so a burst of posts (twenty
    // tool runs started by one page at once) must not all be promised to the same few sleepers: every
    // task in the queue beyond the sleeping threads gets a thread of its own.
    if (queue_.size() <= idle_) {
      ready_.notify_one();
    } else if (threads_ < cap_) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    }
  }

  void drain() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woke = ready_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
      --idle_;
      if (!woke && threads_ > keep_) break;
      if (queue_.empty()) continue;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        spdlog::error("a runtime task threw: {}", e.what());
      } catch (...) {
        spdlog::error("a runtime task threw");
      }
      lock.lock();
      --running_;
      if (queue_.empty() && running_ == 0) done_.notify_all();
    }
    --threads_;
  }

  const std::size_t keep_, cap_;
  std::mutex mutex_;
  std::condition_variable ready_, done_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0, idle_ = 0, running_ = 0;
};

// The command runtime: an io_context served by a few threads, so timers and posted tasks share it.
struct Workers {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::mutex mutex;
  std::condition_variable done;
  std::size_t pending = 0;

  Workers() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
      std::thread([this] { io.run(); }).detach();
    }
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      ++pending;
    }
    asio::post(io, [this, task = std::move(task)] {
      try {
        task();
      } catch (const std::exception& e) {
        spdlog::error("a runtime task threw: {}", e.what());
      }
      std::lock_guard lock(mutex);
      if (--pending == 0) done.notify_all();
    });
  }

  void drain() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return pending == 0; });
  }
};

Workers& workers() {
  static auto* pool = new Workers();
  return *pool;
}

Pool& blocking() {
  static auto* pool = new Pool(0, 512);
  return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { workers().post(std::move(task)); }
asio::io_context& io() { return workers().io; }
void spawn_blocking(std::function<void()> task) { blocking().post(std::move(task)); }

void drain() {
  workers().drain();
  blocking().drain();
}

}  // namespace mph::desktop::runtime
