// A bounded wait on a condition the test cannot be told about: polled every 10 ms until it holds or the
// limit passes; the answer is whether it held.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace mph::testing {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace mph::testing
