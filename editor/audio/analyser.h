// The editor's analysis service: analyses run on worker threads, at most two at once, and their answers come
// back on the main thread. A slot is one side of the comparison (before or after): each request it makes
// supersedes the one before, whose answer is then never delivered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "editor/audio/analysis.h"

namespace mph::editor::audio {

using Analysis = std::shared_ptr<const AudioAnalysis>;
// Exactly one answer per request that was not cancelled: the analysis, or the sentence to show.
using Completion = std::function<void(Result<Analysis>)>;
// Runs work on the main thread; called from the workers.
using Delivery = std::function<void(std::function<void()>)>;
using AnalyseFunction = std::function<Result<AudioAnalysis>(const AnalysisRequest&, const std::atomic<bool>&)>;

// GLib's default main context.
Delivery main_loop_delivery();

class AnalysisTask {
 public:
  // Safe at any time and more than once; a cancelled task delivers nothing.
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  friend class Analyser;
  std::atomic<bool> cancelled_ = false;
};

class Analyser {
 public:
  explicit Analyser(Delivery deliver = main_loop_delivery(), AnalyseFunction analyse = audio::analyse, int at_once = 2);
  ~Analyser();
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // Queues the analysis and returns at once.
  std::shared_ptr<AnalysisTask> read(AnalysisRequest request, Completion completion);

  // The one the editor windows share for the life of the process.
  static Analyser& shared();

 private:
  struct Job {
    AnalysisRequest request;
    Completion completion;
    std::shared_ptr<AnalysisTask> task;
  };
  void work();

  Delivery deliver_;
  AnalyseFunction analyse_;
  int at_once_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> workers_;
  int idle_ = 0;
  bool stopping_ = false;
};

class AnalysisSlot {
 public:
  explicit AnalysisSlot(Analyser& analyser = Analyser::shared());
  ~AnalysisSlot();
  AnalysisSlot(const AnalysisSlot&) = delete;
  AnalysisSlot& operator=(const AnalysisSlot&) = delete;

  // Cancels the running request and starts this one; gives its generation.
  std::uint64_t request(AnalysisRequest request, Completion completion);
  void cancel();
  std::uint64_t generation() const { return *generation_; }

 private:
  Analyser& analyser_;
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
  std::shared_ptr<AnalysisTask> task_;
};

}  // namespace mph::editor::audio
