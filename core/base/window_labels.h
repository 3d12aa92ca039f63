// The window labels the rules of the whole native side are written against: which windows convert, which
// are right-click workers and which are small utilities. Command rows, capability grants and the bodies
// that still decide by label all ask here.
#pragma once

#include <string_view>

namespace mph::labels {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kQuick = "quick";
inline constexpr std::string_view kJobPrefix = "quick-job-";

// The forms a UUID parser accepts: hyphenated, 32 plain hex digits, braced, or as a URN.
bool is_uuid(std::string_view text);

bool is_main_window(std::string_view label);
// "quick", or "quick-job-" and a UUID.
bool is_right_click_worker(std::string_view label);
// "main", or a right-click worker.
bool is_converter_window(std::string_view label);
// "quick", or anything that starts "quick-job-": the worker's form by its name alone, where the
// application names the windows itself and a UUID check adds nothing.
bool has_worker_name(std::string_view label);
// "main" or a label of a worker's form: the windows the converter's plugin grants cover.
bool is_converter_or_worker_name(std::string_view label);
// "update" or "right-click-setup".
bool is_utility_window(std::string_view label);

}  // namespace mph::labels
