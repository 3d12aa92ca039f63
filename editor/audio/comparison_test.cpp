/*
 * Checks the pure layout arithmetic against literal frames, without creating a widget. Each row of
 * the table goes through comparison_layout, and the last checks call plot_frame directly.
 */
#include "editor/audio/comparison.h"

#include <gtest/gtest.h>

namespace mph::editor::audio {
namespace {

TEST(AudioComparisonLayout, PlacesPlotsAndControlsByShape) {
  // The play, audition and time frames have no expected value here, so a change to them passes
  // unnoticed.
  struct Case {
    const char* what;
    ComparisonShape shape;
    Frame before, after, menu;
    bool before_shown, after_shown, play_shown, time_shown;
  };
  // In the first row the plots stop at 322, which leaves 78 pixels for the controls: 30 + 146, a
  // gap of 5, then 181 + 141.
  const Case cases[] = {
      {"two plots share the height",
       {.width = 600, .height = 400},
       {0, 30, 600, 146},
       {0, 181, 600, 141},
       {410, 4, 146, 26},
       true,
       true,
       true,
       true},
      {"mixed, audio before",
       {.width = 600, .height = 400, .mixed_media = true, .before_audio = true},
       {0, 5, 600, 317},
       {0, 5, 600, 317},
       {8, 330, 146, 26},
       true,
       false,
       false,
       true},
      {"mixed, audio after, narrow",
       {.width = 230, .height = 60, .mixed_media = true},
       {0, 5, 230, 0},
       {0, 5, 230, 0},
       {8, 0, 146, 26},
       false,
       true,
       false,
       false},
      {"after plot in a taller host",
       {.width = 600, .height = 400, .after_host = std::pair{800.0, 700.0}},
       {0, 30, 600, 292},
       {0, 330, 800, 292},
       {410, 4, 146, 26},
       true,
       true,
       true,
       true},
      {"too low to stack two plots: side by side, each as high as the comparison allows",
       {.width = 800, .height = 250},
       {0, 30, 398, 142},
       {402, 30, 398, 142},
       {610, 4, 146, 26},
       true,
       true,
       true,
       true},
      {"too small for a plot",
       {.width = 245, .height = 20},
       {0, 30, 120, 0},
       {125, 30, 120, 0},
       {55, 4, 146, 26},
       true,
       true,
       true,
       false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the checks below share the same lines for every
    // row.
    SCOPED_TRACE(c.what);
    const auto frames = comparison_layout(c.shape);
    // EXPECT rather than ASSERT lets one run report every frame that moved.
    EXPECT_EQ(frames.before, c.before);
    EXPECT_EQ(frames.after, c.after);
    EXPECT_EQ(frames.menu, c.menu);
    EXPECT_EQ(frames.before_shown, c.before_shown);
    EXPECT_EQ(frames.after_shown, c.after_shown);
    EXPECT_EQ(frames.play_shown, c.play_shown);
    EXPECT_EQ(frames.time_shown, c.time_shown);
  }
  // A low plot draws its format line beside the caption, and its curves start right under that row.
  EXPECT_EQ(plot_frame(434, 267), (Frame{26, 55, 400, 200}));
  // Heights 115 and 114 pin the threshold: 115 - 55 - 12 = 48, while one pixel less moves the top
  // to 30 and gives 72.
  EXPECT_EQ(plot_frame(434, 115), (Frame{26, 55, 400, 48}));
  EXPECT_EQ(plot_frame(434, 114), (Frame{26, 30, 400, 72}));
  // 20 - 34 and 40 - 30 - 12 are both negative, so the size is held at zero.
  EXPECT_EQ(plot_frame(20, 40), (Frame{26, 30, 0, 0}));
}

}  // namespace
}  // namespace mph::editor::audio
