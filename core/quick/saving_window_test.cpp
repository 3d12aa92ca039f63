#include "core/quick/saving_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace mph::quick {
namespace {

using Held = std::vector<std::optional<double>>;

struct Look {
  Held held;
  bool working;
  std::optional<double> fraction;
  bool done;
};

struct WatchCase {
  const char* name;
  std::vector<Look> looks;
};

class SavingWatchSteps : public ::testing::TestWithParam<WatchCase> {};

// One watch over the looks in turn: what each tells the window.
TEST_P(SavingWatchSteps, TellTheShareAndTheEnd) {
  SavingWatch watch;
  int n = 0;
  for (const auto& look : GetParam().looks) {
    const auto step = watch.step(look.held, look.working);
    EXPECT_EQ(step.done, look.done) << "look " << n;
    ASSERT_EQ(step.fraction.has_value(), look.fraction.has_value()) << "look " << n;
    if (look.fraction) {
      EXPECT_DOUBLE_EQ(*step.fraction, *look.fraction) << "look " << n;
    }
    ++n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Quick, SavingWatchSteps,
    ::testing::Values(
        // Before the first reservation nothing is known and nothing is over.
        WatchCase{"OneOutput",
                  {{{}, true, std::nullopt, false},
                   {{std::nullopt}, true, std::nullopt, false},
                   {{0.4}, true, 0.4, false},
                   {{}, true, 1.0, true}}},
        // A saved output counts whole; one not yet told counts nothing.
        WatchCase{"ThreeOutputs",
                  {{{0.5, std::nullopt, std::nullopt}, true, 0.5 / 3, false},
                   {{std::nullopt, std::nullopt}, true, 1.0 / 3, false},
                   {{0.5}, true, 2.5 / 3, false},
                   {{}, true, 1.0, true}}},
        // A worker that ended its job without writing (cancelled, refused, gone) ends the wait.
        WatchCase{"WorkerEndsFirst", {{{}, true, std::nullopt, false}, {{}, false, std::nullopt, true}}},
        WatchCase{"WorkerGoesMidWrite", {{{0.3}, true, 0.3, false}, {{0.3}, false, std::nullopt, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mph::quick
