/*
 * Checks how a utility window is fitted to its page's content. Two table tests call the height
 * functions directly, while the fixture's tests send `fit_utility_window` through
 * `dispatch_command` to a fake desktop. The command's answer comes back through a promise, and the
 * fake window's `steps` list shows which resize and centre calls it received. An empty `steps`
 * therefore means that the window was left as it was.
 */
#include "core/shell/utility_windows.h"

#include <cmath>
#include <future>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "core/shell/dispatcher.h"
#include "core/shell/startup.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::shell::utility_windows {
namespace {

using nlohmann::json;

// A fitted height is rounded up, 500.2 to 501, and held between the two limits. Where the limits
// cross, the maximum wins: a minimum of 460 with a maximum of 300 gives 300.
TEST(UtilityWindows, FittingHeight) {
  struct Case {
    double height, minimum, maximum;
    std::optional<double> fitted;
  } cases[] = {
      {300, 460, 843, 460},
      {500.2, 460, 843, 501},
      {2000, 460, 843, 843},
      {0, 390, 800, 390},
      {900, 460, 300, 300},
      {100, 460, 300, 300},
      {-1, 460, 843, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), 460, 843, std::nullopt},
      {INFINITY, 460, 843, std::nullopt},
  };
  for (const auto& c : cases) {
    auto fitted = fitting_height(c.height, c.minimum, c.maximum);
    if (!c.fitted) {
      ASSERT_FALSE(fitted) << c.height;
      EXPECT_EQ(fitted.error(), "Invalid window height");
    } else {
      ASSERT_TRUE(fitted) << c.height;
      EXPECT_EQ(*fitted, *c.fitted) << c.height;
    }
  }
}

// On a work area 1000 high, a frame of 28 leaves 940, so the margin is 32. A negative frame counts
// as 0 and gives 968. The result has a floor of 100, where 120 - 28 - 32 would give 60, and 800
// stands in for an unknown monitor.
TEST(UtilityWindows, MaximumHeightLeavesTheFrameAndAMargin) {
  struct Case {
    std::optional<desktop::Monitor> monitor;
    double frame, maximum;
  } cases[] = {
      {desktop::Monitor{{0, 0, 1600, 1000}, 1}, 28, 940},
      {desktop::Monitor{{0, 0, 1600, 1000}, 1}, -5, 968},
      {desktop::Monitor{{0, 0, 800, 120}, 1}, 28, 100},
      {std::nullopt, 28, 800},
  };
  for (const auto& c : cases) EXPECT_EQ(maximum_height(c.monitor, c.frame), c.maximum);
}

struct Answer {
  bool ok = false;
  std::string error;
};

class FitUtilityWindow : public ::testing::Test {
 protected:
  FitUtilityWindow() {
    desktop_.monitor = desktop::Monitor{{0, 0, 1600, 1000}, 1};
    desktop_.frame = {0, 28};
    run(desktop_, {"/app/Morphelio"});
  }
  // `width` is the page's own measure of its view, absent from a page that sends none.
  Answer fit(const std::string& label, json height, std::optional<double> width = std::nullopt) {
    // Shared, because the resolver's callback keeps its own copy of the promise. `get` below waits
    // for the answer, so a command that never replied would hang the test.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    json args{{"height", std::move(height)}};
    if (width) args["width"] = *width;
    desktop::Invocation invocation{label, "fit_utility_window", std::move(args),
                                   desktop::Resolver([promise](Result<std::string> reply) {
                                     promise->set_value(reply ? Answer{true, {}} : Answer{false, reply.error()});
                                   })};
    EXPECT_TRUE(dispatch_command(desktop_, invocation));
    return future.get();
  }
  testing::FakeWindow& open(const std::string& label, double height) {
    desktop::WindowConfig config;
    config.label = label;
    config.width = 420;
    config.height = height;
    return *std::static_pointer_cast<testing::FakeWindow>(desktop_.build_window(config).value());
  }

  testing::ScopedDataHome data_{"mph-utility-windows"};
  testing::FakeDesktop desktop_;
};

TEST_F(FitUtilityWindow, KeepsTheMinimumCapsAtTheScreenAndCentres) {
  auto& update = open("update", 460);
  ASSERT_TRUE(fit("update", 300).ok);
  EXPECT_EQ(update.steps, std::vector<std::string>{});  // already at its minimum

  ASSERT_TRUE(fit("update", 5000).ok);
  EXPECT_EQ(update.steps, (std::vector<std::string>{"size 420x940", "center"}));

  // `steps` accumulates, so it is emptied to show that the next fit adds nothing.
  update.steps.clear();
  ASSERT_TRUE(fit("update", 940.6).ok);  // within a point of the current height
  EXPECT_EQ(update.steps, std::vector<std::string>{});

  auto& repair = open("right-click-setup", 390);
  ASSERT_TRUE(fit("right-click-setup", 512.2).ok);
  EXPECT_EQ(repair.steps, (std::vector<std::string>{"size 420x513", "center"}));

  EXPECT_EQ(fit("update", -3).error, "Invalid window height");
  EXPECT_EQ(fit("main", 500).error, "Only utility windows can fit their content");
}

// A desktop with larger text has the web view zoom the page: a page 280 pixels wide in a window 420 wide
// is zoomed by 1.5, and its 400 pixels of content take 600 of the window's, in a window that gives the
// page back its 420 pixels of width.
TEST_F(FitUtilityWindow, SizesTheWindowForThePageAsTheDesktopsTextSizeZoomsIt) {
  struct Case {
    const char* what;
    double page_width;
    double content;
    std::vector<std::string> steps;
  };
  // The zoom is 420 divided by the page's width. A page 210 wide gives 2, so the width becomes 840
  // and the minimum of 390 becomes 780, which outweighs content of 200. A page 42 wide gives 10,
  // and both sides stop at the screen's limits.
  const std::vector<Case> cases = {
      {"no zoom", 420, 500, {"size 420x500", "center"}},
      {"text half again as large", 280, 400, {"size 630x600", "center"}},
      {"text twice as large, the minimum height zoomed too", 210, 100, {"size 840x780", "center"}},
      {"wider than the screen holds", 42, 60, {"size 1600x940", "center"}},
  };
  for (const auto& c : cases) {
    auto& window = open("right-click-setup", 390);
    ASSERT_TRUE(fit("right-click-setup", c.content, c.page_width).ok) << c.what;
    EXPECT_EQ(window.steps, c.steps) << c.what;
    // The label is used again by the next case, which has to start from a new window at 420x390.
    window.destroy();
  }
}

}  // namespace
}  // namespace mph::shell::utility_windows
