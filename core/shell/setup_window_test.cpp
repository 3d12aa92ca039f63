#include "core/shell/setup_window.h"

#include <gtest/gtest.h>

namespace mph::shell::setup_window {
namespace {

using nlohmann::json;

TEST(SetupWindow, CompletedVersionsGrowOnceAndDropWhatIsNotText) {
  struct Case {
    std::optional<json> stored;
    json expected;
  } cases[] = {
      {std::nullopt, {{"value", {"2.0.1"}}}},
      {json("2.0.0"), {{"value", {"2.0.1"}}}},
      {json{{"value", {"1.9.0", 3, nullptr, "2.0.0"}}}, {{"value", {"1.9.0", "2.0.0", "2.0.1"}}}},
      {json{{"value", {"2.0.1", "1.0.0"}}}, {{"value", {"2.0.1", "1.0.0"}}}},
      {json{{"other", {"2.0.1"}}}, {{"value", {"2.0.1"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(with_completed_version(c.stored, "2.0.1"), c.expected);
}

}  // namespace
}  // namespace mph::shell::setup_window
