/*
 * Checks the preset arithmetic with tables, then the main window's life on a fake desktop:
 * building from the stored name, applying a preset, and resizing by hand. The fixture works on a
 * scoped data home and compares two views of the preference, the open store document and the file
 * on disk, to tell a remembered preset from a saved one. The fake window's `steps` show which
 * calls changed the window itself.
 */
#include "core/shell/window_preferences.h"

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::shell::window_preferences {
namespace {

using nlohmann::json;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

desktop::Monitor monitor_of(double width, double height) { return {{0, 0, width, height}, 1}; }

// 700x500 has a shape of 1.4, nearer to 540x360 at 1.5 than to the 1.25 of the wide squares, so
// Compact Landscape wins although its area is much smaller. Sizes that are zero, negative or not
// finite have no nearest preset.
TEST(WindowPreferences, NearestPresetByShapeThenArea) {
  struct Case {
    double width, height;
    std::optional<Preset> expected;
  } cases[] = {
      {1000, 400, Preset::Original},  {505, 495, Preset::SmallSquare},
      {720, 720, Preset::Square},     {700, 500, Preset::CompactLandscape},
      {800, 640, Preset::SquareWide}, {0, 500, std::nullopt},
      {kNaN, 500, std::nullopt},      {-1, 1, std::nullopt},
      {500, INFINITY, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

// The cases go from a preset that fits, through the closest that does, to scaling. In 1248x711 a
// height of 720 is too tall, so Square becomes Small Square; in 568x336 not even the lowest
// preset, 340 high, fits, so the requested one shrinks. An unusable area counts as none and leaves
// the preset its own size.
TEST(WindowPreferences, RestoredSizeFitsTheAvailableArea) {
  struct Case {
    Preset requested;
    std::optional<Area> available;
    Fitted expected;
  } cases[] = {
      {Preset::Square, Area{1248, 711}, {Preset::SmallSquare, 500, 500}},
      {Preset::SquareTall, Area{1248, 711}, {Preset::SmallSquareTall, 400, 500}},
      {Preset::SquareWide, Area{1248, 711}, {Preset::SquareWide, 800, 640}},
      {Preset::Original, Area{768, 511}, {Preset::CompactLandscape, 540, 360}},
      {Preset::SquareWide, Area{768, 511}, {Preset::SmallSquareWide, 500, 400}},
      {Preset::CompactPortrait, Area{768, 511}, {Preset::SmallSquareTall, 400, 500}},
      {Preset::Original, Area{568, 336}, {Preset::Original, 568, 224}},
      {Preset::Square, Area{568, 336}, {Preset::Square, 336, 336}},
      {Preset::Square, std::nullopt, {Preset::Square, 720, 720}},
      {Preset::Square, Area{kNaN, 900}, {Preset::Square, 720, 720}},
      {Preset::Square, Area{0, 900}, {Preset::Square, 720, 720}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restored_size(c.requested, c.available), c.expected) << size_of(c.requested).name;
  }
  // The room is the work area less what the frame and menu bar take.
  const auto area = available_area(monitor_of(1280, 775));
  ASSERT_TRUE(area);
  EXPECT_EQ(std::make_pair(area->width, area->height), std::make_pair(1248.0, 711.0));
  EXPECT_FALSE(available_area(std::nullopt));
}

class ConverterWindow : public ::testing::Test {
 protected:
  ConverterWindow() {
    // `create_main_window` and the event handler look this state up in the app, so it has to be
    // managed before either runs.
    desktop_.manage(typeid(WindowPreferences), std::make_shared<WindowPreferences>());
    // The event handler ignores windows with another label.
    declared_.label = "main";
  }

  // Reads the open document, which shows a change before it has been saved; null stands for no
  // preset.
  json stored_preset() {
    auto value = store().value()->get("preset");
    return value ? *value : json();
  }
  // Reads the file itself, so a preset shows up here only once it has been written.
  json preset_on_disk() {
    std::ifstream file(paths::data_dir().value() / "window-state.json");
    if (!file) return json();
    return json::parse(file, nullptr, false).value("preset", json());
  }
  testing::FakeWindow& built() { return *desktop_.built.back(); }
  // Delivers a size event straight to the handler without resizing the fake window, so a later
  // "size" step could come only from the handler.
  void resized(int width, int height) {
    desktop::WindowEvent event{desktop::WindowEventKind::Resized};
    event.width = width;
    event.height = height;
    on_window_event(desktop_, built(), event);
  }

  testing::ScopedDataHome data_{"mph-window-preferences"};
  testing::FakeDesktop desktop_;
  desktop::WindowConfig declared_;
};

// A null `stored` means that the key is erased. An unknown name, a number, an array and an object
// whose value is not null all fall back to the 500x500 default, while {"square": null} is accepted
// like the plain name.
TEST_F(ConverterWindow, BuildsAtTheRememberedPresetFittedToTheScreen) {
  struct Case {
    json stored;
    std::optional<desktop::Monitor> monitor;
    std::pair<double, double> size;
  } cases[] = {
      {json(), monitor_of(1600, 1000), {500, 500}},
      {"square", monitor_of(1600, 1000), {720, 720}},
      {"square", monitor_of(1280, 775), {500, 500}},
      {"square", std::nullopt, {720, 720}},
      {"nonsense", monitor_of(1600, 1000), {500, 500}},
      {7, monitor_of(1600, 1000), {500, 500}},
      {json::array({"square"}), monitor_of(1600, 1000), {500, 500}},
      {json{{"square", nullptr}}, monitor_of(1600, 1000), {720, 720}},
      {json{{"square", 1}}, monitor_of(1600, 1000), {500, 500}},
  };
  for (const auto& c : cases) {
    if (c.stored.is_null()) {
      store().value()->erase("preset");
    } else {
      store().value()->set("preset", c.stored);
    }
    desktop_.monitor = c.monitor;
    auto window = create_main_window(desktop_, declared_);
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ((*window)->inner_size(), c.size) << c.stored;
    EXPECT_TRUE(built().config().center);
  }
}

// The broken file is written before the store is first opened in this test, and the build must
// still succeed with the default.
TEST_F(ConverterWindow, AnUnreadableStoreBuildsTheDefault) {
  std::filesystem::create_directories(paths::data_dir().value());
  std::ofstream(paths::data_dir().value() / "window-state.json") << "not json";
  desktop_.monitor = monitor_of(1600, 1000);
  auto window = create_main_window(desktop_, declared_);
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ((*window)->inner_size(), std::make_pair(500.0, 500.0));
  EXPECT_EQ(desktop_.state<WindowPreferences>().current, Preset::SmallSquare);
}

// The order of the steps matters as much as their presence: full screen, then maximised, then the
// size. Square does not fit 1280x775, so the name saved is that of the fitted preset,
// "small-square".
TEST_F(ConverterWindow, ApplyingAPresetLeavesFullScreenAndSavesAtOnce) {
  desktop_.monitor = monitor_of(1280, 775);
  ASSERT_TRUE(create_main_window(desktop_, declared_));
  auto& window = built();
  window.fullscreen = true;
  window.maximized = true;
  window.steps.clear();
  auto applied = apply_preset(desktop_, window, Preset::Square);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, std::make_pair(500.0, 500.0));
  EXPECT_EQ(window.steps, (std::vector<std::string>{"leave fullscreen", "unmaximize", "size 500x500"}));
  EXPECT_EQ(preset_on_disk(), "small-square");

  // `apply_preset` asks the window for its monitor, not the desktop, so the larger screen is set
  // on the window. It leaves 1568x936, where Original fits unscaled.
  window.monitor = monitor_of(1600, 1000);
  ASSERT_TRUE(apply_preset(desktop_, window, Preset::Original));
  EXPECT_EQ(preset_on_disk(), "original");
  EXPECT_EQ(desktop_.state<WindowPreferences>().current, Preset::Original);
}

// The build leaves Small Square as the current preset and writes nothing to the store. 700x500
// would therefore be recorded as a change, and only the window's state can hold it back.
TEST_F(ConverterWindow, ResizesByTheUserRenameThePresetOnly) {
  desktop_.monitor = monitor_of(1600, 1000);
  ASSERT_TRUE(create_main_window(desktop_, declared_));
  auto& window = built();
  struct Case {
    const char* state;
    // A pointer to the member lets one loop raise and lower each flag in turn.
    bool testing::FakeWindow::*flag;
  } ignored[] = {{"minimised", &testing::FakeWindow::minimized},
                 {"maximised", &testing::FakeWindow::maximized},
                 {"full screen", &testing::FakeWindow::fullscreen}};
  for (const auto& c : ignored) {
    window.*(c.flag) = true;
    resized(700, 500);
    window.*(c.flag) = false;
    EXPECT_EQ(stored_preset(), json()) << c.state;
  }
  window.hide();
  resized(700, 500);
  EXPECT_EQ(stored_preset(), json()) << "hidden";
  window.show();

  window.steps.clear();
  resized(700, 500);
  EXPECT_EQ(stored_preset(), "compact-landscape");
  EXPECT_EQ(window.steps, std::vector<std::string>{});  // the window keeps the user's size

  // The resize above only put the name in the document. The close event has to write it to disk,
  // and must leave `prevent_close` false so that the window can still close.
  desktop::WindowEvent close{desktop::WindowEventKind::CloseRequested};
  close.prevent_close = std::make_shared<bool>(false);
  on_window_event(desktop_, window, close);
  EXPECT_EQ(preset_on_disk(), "compact-landscape");
  EXPECT_FALSE(*close.prevent_close);
}

// The same 1000x400 event is sent twice. During the build it must leave no trace; afterwards it
// stores "original", which shows that tracking was switched on again. The first event also takes
// the preference mutex, so a build that held it would not finish.
TEST_F(ConverterWindow, TheBuildsOwnResizesAreNotTracked) {
  desktop_.monitor = monitor_of(1600, 1000);
  desktop_.while_building = [this](testing::FakeWindow& window) {
    desktop::WindowEvent event{desktop::WindowEventKind::Resized};
    event.width = 1000;
    event.height = 400;
    on_window_event(desktop_, window, event);
  };
  ASSERT_TRUE(create_main_window(desktop_, declared_));
  EXPECT_EQ(stored_preset(), json());
  resized(1000, 400);
  EXPECT_EQ(stored_preset(), "original");
}

}  // namespace
}  // namespace mph::shell::window_preferences
