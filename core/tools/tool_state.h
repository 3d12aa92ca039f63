// The outside-tools subsystem's one shared record: the verified catalogue with its fetch bookkeeping, the
// detection cache with its notes and pending list, and the install run's state with its cancel flag.
// Start-up creates it empty before any window, hook or command can reach it; it lives until the process
// ends. Each mutex guards only the field beside it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/tools/catalogue.h"

namespace mph::tools {

// Where a tool was found: the program exactly as it was probed (an absolute path, or a bare name found on
// the search path), the first non-blank line of its version output, and "custom", "managed", "bundle" or
// "system".
struct DetectedTool {
  std::string path;
  std::string version;
  std::string source;

  nlohmann::ordered_json to_json() const { return {{"path", path}, {"version", version}, {"source", source}}; }
  friend bool operator==(const DetectedTool&, const DetectedTool&) = default;
};

// Tool identifier to what detection found (none: not found); ordered by the identifiers' bytes.
using DetectionMap = std::map<std::string, std::optional<DetectedTool>>;

// The cached detection map and when its detection completed. Lock order: `refresh_lock`, then
// `entry_mutex`; a detection that saw `epoch` change while it ran is not stored.
struct ProbeCache {
  std::mutex refresh_lock;
  std::mutex entry_mutex;
  std::optional<std::pair<std::chrono::steady_clock::time_point, DetectionMap>> entry;
  std::atomic<std::uint64_t> epoch{0};
  // Tools detected one by one for callers that need only them, each with the epoch it was found under:
  // an answer from an older epoch counts as none kept.
  std::mutex single_mutex;
  std::map<std::string, std::pair<std::uint64_t, std::optional<DetectedTool>>> single;
  // Probes under way for those callers, each with the epoch it began under: a second caller that wants the
  // same tool meanwhile waits for that probe's answer rather than starting the tool a second time.
  std::map<std::string, std::pair<std::uint64_t, std::shared_future<std::optional<DetectedTool>>>> probing;

  // Empties the cache without waiting for a running detection.
  void invalidate() {
    epoch.fetch_add(1, std::memory_order_seq_cst);
    std::lock_guard lock(entry_mutex);
    entry.reset();
  }
};

// One progress report of an install run. `phase` is "downloading", "verifying", "installing", "checking",
// "done", "failed" or "cancelled"; `message` holds the sentence of the last two.
struct InstallProgress {
  std::string tool;
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::string phase = "downloading";
  std::uint64_t received = 0;
  std::uint64_t size = 0;
  std::string message;
  double overall_percent = 0;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};

struct InstallFailure {
  std::string tool;
  std::string error;  // the sentence, or "cancelled"
  friend bool operator==(const InstallFailure&, const InstallFailure&) = default;
};

struct InstallState {
  bool running = false;
  std::vector<std::string> queue;                // in the fixed tool order
  double overall_percent = 0;                    // never lowered during a run
  std::map<std::string, std::uint64_t> weights;  // by tool; never sent to a page
  std::optional<InstallProgress> current;        // the last progress report of the run
  std::vector<std::string> completed;            // in the order they finished
  std::vector<InstallFailure> failed;            // in queue order
  nlohmann::ordered_json to_json() const;
};

struct ToolState {
  // The verified catalogue in memory: set from the cache or by a fetch that yields one, never cleared.
  std::mutex manifest_mutex;
  std::optional<Manifest> manifest;

  // The outcome of the last completed fetch (a catalogue or a failure sentence) and when it was recorded,
  // so a caller that waited for a running fetch takes its outcome instead of fetching again.
  std::mutex last_fetch_mutex;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::variant<Manifest, std::string>>> last_fetch;

  // Held for the whole of one fetch: fetches run one at a time.
  std::mutex refresh_permit;

  ProbeCache probe_cache;

  // Tool identifier to a note about its installation (the LibreOffice verification note).
  std::mutex notes_mutex;
  std::map<std::string, std::string> notes;

  // The tools whose detection has not finished, in the fixed order; empty between detection runs.
  std::mutex pending_mutex;
  std::vector<std::string> pending;
  // Held from a copy of the pending list to its report, so the reports leave in the order the copies were taken
  // and the last one a page hears is the list as it stands.
  std::mutex progress_mutex;

  std::mutex install_mutex;
  InstallState install;

  // True once a background refresh was started or a foreground fetch decided on; never reset.
  std::atomic<bool> refresh_flag{false};

  // The user asked to stop the install run.
  std::atomic<bool> cancel_requested{false};
};

}  // namespace mph::tools
