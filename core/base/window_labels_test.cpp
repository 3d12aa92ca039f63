/*
 * Checks the label classes and the accepted UUID spellings with two tables. Each row runs through
 * every predicate of its test, and the failing text is printed with the mismatch, so a new label
 * or spelling needs only a new row.
 */
#include "core/base/window_labels.h"

#include <string_view>

#include <gtest/gtest.h>

namespace mph::labels {
namespace {

constexpr std::string_view kJob = "quick-job-0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5f";

// The flags stand in the order in which the loop below checks them.
struct LabelCase {
  std::string_view label;
  bool converter, worker, worker_name, converter_or_worker_name, utility;
};

// The near misses fix the borders: "quick-jobx" lacks the prefix's last hyphen, so it has not even
// a worker's name, and "Main" shows that case counts.
TEST(WindowLabels, ClassesOfEachLabel) {
  // A real job label belongs to the right-click workers; a prefix alone only has a worker's name.
  const LabelCase cases[] = {
      {"main", true, false, false, true, false},
      {"quick", true, true, true, true, false},
      {kJob, true, true, true, true, false},
      {"quick-job-", false, false, true, true, false},
      {"quick-job-anything", false, false, true, true, false},
      {"quick-jobx", false, false, false, false, false},
      {"quick-job", false, false, false, false, false},
      {"update", false, false, false, false, true},
      {"right-click-setup", false, false, false, false, true},
      {"settings", false, false, false, false, false},
      {"Main", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_converter_window(c.label), c.converter) << c.label;
    EXPECT_EQ(is_right_click_worker(c.label), c.worker) << c.label;
    EXPECT_EQ(has_worker_name(c.label), c.worker_name) << c.label;
    EXPECT_EQ(is_converter_or_worker_name(c.label), c.converter_or_worker_name) << c.label;
    EXPECT_EQ(is_utility_window(c.label), c.utility) << c.label;
  }
}

// The refused rows are one digit short, end in a letter that is no hex digit, or open a brace
// without closing it, which makes 37 characters and matches no form.
TEST(WindowLabels, UuidForms) {
  const std::pair<std::string_view, bool> cases[] = {
      {"0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5f", true},          {"{0B8F6C3E-5A1D-4C2E-9F47-2D6A8B1E3C5F}", true},
      {"urn:uuid:0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5f", true}, {"0b8f6c3e5a1d4c2e9f472d6a8b1e3c5f", true},
      {"0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5", false},          {"0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5g", false},
      {"{0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5f", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_uuid(text), expected) << text;
}

}  // namespace
}  // namespace mph::labels
