#include "core/quick/saving_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace mph::quick {
namespace {

using Held = std::vector<std::optional<double>>;

struct Look {
  Held held;
  std::uint64_t made;
  bool working;
  std::optional<double> fraction;
  bool done;
};

struct WatchCase {
  const char* name;
  std::vector<Look> looks;
};

class SavingWatchSteps : public ::testing::TestWithParam<WatchCase> {};

// Each look at the worker's outputs in turn: what it tells the window.
TEST_P(SavingWatchSteps, TellTheShareAndTheEnd) {
  int n = 0;
  for (const auto& look : GetParam().looks) {
    const auto step = SavingWatch::step(look.held, look.made, look.working);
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
                  {{{}, 0, true, std::nullopt, false},
                   {{std::nullopt}, 1, true, std::nullopt, false},
                   {{0.4}, 1, true, 0.4, false},
                   {{}, 1, true, 1.0, true}}},
        // A saved output counts whole; one not yet told counts nothing.
        WatchCase{"ThreeOutputs",
                  {{{0.5, std::nullopt, std::nullopt}, 3, true, 0.5 / 3, false},
                   {{std::nullopt, std::nullopt}, 3, true, 1.0 / 3, false},
                   {{0.5}, 3, true, 2.5 / 3, false},
                   {{}, 3, true, 1.0, true}}},
        // An output reserved and given up between two looks (the result was no smaller) still ends the wait,
        // though the worker goes on to its prompt.
        WatchCase{"GoneBeforeALook", {{{}, 0, true, std::nullopt, false}, {{}, 1, true, 1.0, true}}},
        // A worker that ended its job without writing (cancelled, refused, gone) ends the wait.
        WatchCase{"WorkerEndsFirst", {{{}, 0, true, std::nullopt, false}, {{}, 0, false, std::nullopt, true}}},
        WatchCase{"WorkerGoesMidWrite", {{{0.3}, 1, true, 0.3, false}, {{0.3}, 1, false, std::nullopt, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mph::quick
