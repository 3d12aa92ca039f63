// A right-click editor window that stays after its choice, while the worker writes the outputs it reserved:
// the share written, and the moment the writing is over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace mph::quick {

// What one look at the worker's outputs tells the window.
struct SavingStep {
  std::optional<double> fraction;  // none while nothing tells
  bool done = false;
};

// The outputs a worker holds come and go: all are reserved before the first is written, and each leaves
// when it is saved or given up. An output that left counts as written whole.
struct SavingWatch {
  // `held`: the share written of each output still held (none when unknown); `made`: how many outputs the
  // worker reserved since the choice, held or gone; `working`: the worker still has its job.
  static SavingStep step(const std::vector<std::optional<double>>& held, std::uint64_t made, bool working);
};

// Follows the outputs of the worker window `label` for the editor `editor_id`, on the main loop, until the
// worker has written them or gone; the editor shows the progress and closes then.
void follow_saving(desktop::AppHandle& app, const std::string& label, const std::string& editor_id);

}  // namespace mph::quick
