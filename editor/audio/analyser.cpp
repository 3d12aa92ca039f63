/*
 * Runs queued analyses on worker threads and hands each answer to a delivery function. read queues
 * a job and may start a worker, which runs the analysis unlocked; mutex_ guards the queue, the
 * workers, the idle count and the stop flag. AnalysisSlot sits on top and lets through only the
 * answer to its latest request, by comparing generation numbers.
 */
#include "editor/audio/analyser.h"

#include <glib.h>

#include "editor/main_loop.h"

namespace mph::editor::audio {

Delivery main_loop_delivery() {
  return [](std::function<void()> work) { post_to_main_loop(std::move(work), G_PRIORITY_DEFAULT); };
}

Analyser::Analyser(Delivery deliver, AnalyseFunction analyse, int at_once)
    : deliver_(std::move(deliver)), analyse_(std::move(analyse)), at_once_(std::max(at_once, 1)) {}

Analyser::~Analyser() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& job : queue_) job.task->cancel();
    queue_.clear();
  }
  // Every idle worker has to see stopping_, and the lock is released by now because each needs it
  // to leave its wait.
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

Analyser& Analyser::shared() {
  // Never destroyed: workers may still be finishing when the process exits.
  static auto* analyser = new Analyser();
  return *analyser;
}

std::shared_ptr<AnalysisTask> Analyser::read(AnalysisRequest request, Completion completion) {
  auto task = std::make_shared<AnalysisTask>();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(request), std::move(completion), task});
    // Idle workers take what they can; one more starts while jobs outnumber them, up to the limit.
    if (static_cast<int>(queue_.size()) > idle_ && static_cast<int>(workers_.size()) < at_once_) {
      workers_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
  return task;
}

void Analyser::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (!job.task->cancelled()) {
      auto result = analyse_(job.request, job.task->cancelled_);
      // A Cancelled result is dropped, so a completion is never given a cancellation as an error.
      if (!job.task->cancelled() && (result.ok() || result.kind() != FailureKind::Cancelled)) {
        auto answer = result.ok() ? Result<Analysis>(std::make_shared<const AudioAnalysis>(std::move(*result)))
                                  : Result<Analysis>(result.failure());
        // The main thread looks once more: a cancel may have come while the answer was on its way.
        deliver_([task = job.task, completion = std::move(job.completion), answer = std::move(answer)]() mutable {
          if (!task->cancelled()) completion(std::move(answer));
        });
      }
    }
    lock.lock();
  }
}

AnalysisSlot::AnalysisSlot(Analyser& analyser) : analyser_(analyser) {}

AnalysisSlot::~AnalysisSlot() { cancel(); }

std::uint64_t AnalysisSlot::request(AnalysisRequest request, Completion completion) {
  cancel();
  const std::uint64_t generation = ++*generation_;
  std::weak_ptr<std::uint64_t> current = generation_;
  task_ = analyser_.read(std::move(request),
                         [current, generation, completion = std::move(completion)](Result<Analysis> answer) {
                           // Holding the counter weakly lets an answer arrive after the slot is
                           // gone; lock() then gives null and the answer is dropped.
                           const auto now = current.lock();
                           if (now && *now == generation) completion(std::move(answer));
                         });
  return generation;
}

void AnalysisSlot::cancel() {
  if (task_) task_->cancel();
  task_.reset();
  // Counting up outdates an answer already on its way. request adds one more, so the first request
  // on a new slot has generation 2.
  ++*generation_;
}

}  // namespace mph::editor::audio
