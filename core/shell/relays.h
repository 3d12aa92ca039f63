// The settings and log relays and the updater's shared state: the utility windows own no data of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/update/update_client.h"

namespace mph::shell {

struct SettingsState {
  std::mutex mutex;
  std::uint64_t revision = 0;
  nlohmann::json data;  // null until the converter publishes
};

struct LogState {
  std::mutex mutex;
  std::uint64_t revision = 0;
  std::string text;
};

struct UpdateState {
  // Guards everything up to update_lock.
  std::mutex mutex;
  std::uint64_t revision = 0;
  std::string phase;  // empty before the first check
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> notes;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
  std::optional<update::UpdateDescription> pending;
  std::optional<std::string> verified_package;

  // Checks wait for it; an installation only tries it, so the two never overlap.
  std::timed_mutex update_lock;
  std::atomic<bool> converter_busy{false};
  std::atomic<bool> relaunch{false};
  // The installed bundle's program, as its path was before the swap; set before `relaunch`.
  std::filesystem::path installed_program;

  // Fixed when the state is made; tests replace them before the first check.
  update::ClientSettings client;
  std::function<std::int64_t()> clock;  // whole seconds since the epoch
  std::chrono::milliseconds check_limit{20'000};
  std::chrono::milliseconds progress_interval{100};
  std::optional<std::filesystem::path> bundle;  // none: three levels above the running executable
  // A copy the system's package manager installed takes its updates from there: it neither asks the
  // endpoint nor installs over the package's files. Known from the package's mark in the application folder.
  bool managed = false;

  UpdateState();
};

}  // namespace mph::shell
