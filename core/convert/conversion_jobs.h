// The registry of conversions, keyed by the calling window's label and the page's conversion identifier.
#pragma once

#include <atomic>
#include <string>

#include "core/base/result.h"

namespace mph::convert::conversion_jobs {

// Set while an application update installs; no conversion starts meanwhile.
extern std::atomic<bool> UPDATE_INSTALLING;

Result<void> begin(const std::string& label, const std::string& conversion_id);
Result<void> finish(const std::string& label, const std::string& conversion_id);
// Marks the job cancelled; its entry stays until it is finished.
Result<void> cancel(const std::string& label, const std::string& conversion_id);
// Cancels every job of a window that went away.
void cancel_window(const std::string& label);
bool exists(const std::string& label, const std::string& conversion_id);
bool cancelled(const std::string& label, const std::string& conversion_id);

// For the updater: refuses while any job exists, otherwise sets UPDATE_INSTALLING in the same step.
Result<void> reserve_update_install();

}  // namespace mph::convert::conversion_jobs
