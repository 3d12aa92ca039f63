/*
 * Sorts window labels into classes by exact, case-sensitive comparison. The strict worker test
 * also parses what follows the job prefix as a UUID, while the name test stops at the prefix; the
 * wider classes are built from these two and the main-window test.
 */
#include "core/base/window_labels.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace mph::labels {
namespace {

// The length check comes first, so the iterators below never pass the end of the text.
bool hex_run(std::string_view text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  return std::all_of(text.begin() + from, text.begin() + from + count,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool hyphenated_uuid(std::string_view text) {
  return text.size() == 36 && hex_run(text, 0, 8) && text[8] == '-' && hex_run(text, 9, 4) && text[13] == '-' &&
         hex_run(text, 14, 4) && text[18] == '-' && hex_run(text, 19, 4) && text[23] == '-' && hex_run(text, 24, 12);
}

}  // namespace

// The length picks the form: 38 is 36 plus two braces, 45 is 36 plus the nine characters of
// "urn:uuid:". Any other length falls through and fails the check for 36.
bool is_uuid(std::string_view text) {
  if (text.size() == 32) return hex_run(text, 0, 32);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return hyphenated_uuid(text.substr(1, 36));
  if (text.size() == 45 && text.starts_with("urn:uuid:")) return hyphenated_uuid(text.substr(9));
  return hyphenated_uuid(text);
}

bool is_main_window(std::string_view label) { return label == kMain; }

bool is_right_click_worker(std::string_view label) {
  return label == kQuick || (label.starts_with(kJobPrefix) && is_uuid(label.substr(kJobPrefix.size())));
}

bool is_converter_window(std::string_view label) { return is_main_window(label) || is_right_click_worker(label); }

bool has_worker_name(std::string_view label) { return label == kQuick || label.starts_with(kJobPrefix); }

bool is_converter_or_worker_name(std::string_view label) { return is_main_window(label) || has_worker_name(label); }

bool is_utility_window(std::string_view label) { return label == "update" || label == "right-click-setup"; }

}  // namespace mph::labels
