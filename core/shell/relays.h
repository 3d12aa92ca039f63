// The settings and log relays and the updater's shared state: the utility windows own no data of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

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
  std::mutex mutex;
  std::uint64_t revision = 0;
  std::string phase;  // empty before the first check
  std::string error;
  std::atomic<bool> converter_busy{false};
  std::atomic<bool> relaunch{false};
  // One installation at a time.
  std::mutex install;
};

}  // namespace mph::shell
