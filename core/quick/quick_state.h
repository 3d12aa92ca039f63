// The right-click workflow's shared state: job queue and the background flag (the names its jobs reserve
// are held in core/jobs/output_names.h). Every field has a lock of its own and no step holds two of them.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::quick {

// Builds the converter window from its declaration; the shell hands its own in, since the window's size
// memory is the shell's.
using MainWindowBuilder = Result<desktop::WindowPtr> (*)(desktop::AppHandle& app,
                                                         const desktop::WindowConfig& declared);

// Starts, without waiting, the work a worker's job will ask for first; the shell hands its own in.
using WorkerWarmUp = void (*)(desktop::AppHandle& app);

struct QuickRequest;

// The editor window a job's request will open stands on screen from the request on, empty until the worker
// page opens the editor in it; the shell hands its own in. True when it shows one: `then` runs on the main
// thread once it is drawn (false: `then` is not called). The second closes a worker's window still empty (its
// job ended, or asks the user something first).
using EditorWindowOpening = bool (*)(desktop::AppHandle& app, const std::string& label, const QuickRequest& request,
                                     std::function<void()> then);
using EditorWindowClosing = void (*)(desktop::AppHandle& app, const std::string& label);

// A job handed to a worker page: {"id", "action", "files"} in that order.
struct QuickJob {
  std::string id;
  nlohmann::ordered_json action;
  std::vector<std::string> files;

  nlohmann::ordered_json to_json() const;
};

struct WorkerJobs {
  std::map<std::string, QuickJob> jobs;  // by worker label, at most one each
  std::set<std::string> busy;            // labels with a job queued or in progress
  // By worker label: the path_key of every file of the job it took last, the only files it may hand on.
  std::map<std::string, std::set<std::string>> claimed;
};

// Paths compare by their components, so "/a//b/./c" and "/a/b/c" are one key.
std::string path_key(const std::filesystem::path& path);

struct QuickState {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  MainWindowBuilder build_main_window = nullptr;
  WorkerWarmUp warm_up_worker = nullptr;
  EditorWindowOpening open_editor_window = nullptr;
  EditorWindowClosing close_editor_window = nullptr;
  // Tests drive the idle watcher with their own time.
  Clock now = [] { return std::chrono::steady_clock::now(); };
  Sleep sleep = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };

  std::mutex mutex;                     // open_files
  std::vector<std::string> open_files;  // files queued for the converter window

  std::mutex workers_mutex;
  WorkerJobs workers;

  std::atomic<bool> background{false};

  std::mutex touch_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_touch;
};

}  // namespace mph::quick
