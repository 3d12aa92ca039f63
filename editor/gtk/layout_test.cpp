/*
 * Checks the editor's geometry as plain arithmetic: each test fills an input struct or passes bare
 * numbers, calls a layout function and compares the rectangles, widths or flags that come back.
 * Some results feed the next step, as in the window itself: the edit controls' layout goes into
 * the body's, and a button's expanded width goes into its width, icon and title places. The tests
 * share no state, but several change one input step by step, so the order of the steps inside a
 * test matters. Sizes are exact on purpose, and a changed margin in the layout shows up here as a
 * changed number.
 */
#include "editor/gtk/layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace mph::editor::gtk {

// Stands outside the unnamed namespace because gtest finds it by argument-dependent lookup, which
// searches the namespace of Rect. Without it a failed comparison could not show the four numbers
// in this form.
void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")"; }

namespace {

// The extension is matched without regard to case, and a name without one gets the same size as
// the video. The small monitor shows the limit: 900 x 700 leaves 820 x 620, which is 80 less each
// way, where the large one gives the paper its full 1000 x 680.
TEST(EditorWindowSize, FollowsTheKindAndStaysInsideTheMonitor) {
  struct Case {
    std::string path;
    Size work_area, expected;
  } cases[] = {
      {"/m/clip.mp4", {1920, 1080}, {1000, 530}},     {"/m/song.MP3", {1920, 1080}, {800, 300}},
      {"/m/paper.PDF", {1920, 1080}, {1000, 680}},    {"/m/paper.pdf", {900, 700}, {820, 620}},
      {"/m/no-extension", {1920, 1080}, {1000, 530}},
  };
  for (const auto& c : cases) EXPECT_EQ(content_size_for(c.path, c.work_area), c.expected) << c.path;
}

// The strength row needs reset + 100 + both end labels; crop caps the footer at 400; crop fields stack below
// 380 points and the trim groups below 460.
TEST(EditControls, WidthTables) {
  struct Case {
    std::string mode;
    double root;
    bool narrow, crop_vertical, trim_vertical;
    double available, footer_height;
  } cases[] = {
      {"compress", 1000, false, false, false, 976, 24}, {"compress", 300, true, true, true, 276, 44},
      {"compress", 384, false, true, true, 360, 24},    {"compress", 383, true, true, true, 359, 44},
      {"crop", 1000, false, false, true, 400, 24},      {"crop", 403, false, true, true, 379, 50},
      {"trim", 484, false, false, false, 460, 102},     {"trim", 483, false, false, true, 459, 122},
  };
  // The available width is the root less 24, so the rows sit on either side of each limit. The
  // strength row needs 60 + 100 + 100 + 100 = 360: a root of 384 leaves exactly that and stays
  // wide, while 383 leaves 359 and turns narrow, which adds 20 to the footer. Crop's cap of 400 is
  // below 460, so its trim flag is set even at a root of 1000.
  for (const auto& c : cases) {
    EditControlsInput in;
    in.mode = c.mode;
    in.root_width = c.root;
    in.reset_button_width = 60;
    in.higher_label_width = 100;
    in.smaller_label_width = 100;
    const auto out = layout_edit_controls(in);
    SCOPED_TRACE(c.mode + " " + std::to_string(c.root));
    EXPECT_EQ(out.available, c.available);
    EXPECT_EQ(out.narrow, c.narrow);
    EXPECT_EQ(out.crop_vertical, c.crop_vertical);
    EXPECT_EQ(out.trim_groups_vertical, c.trim_vertical);
    EXPECT_EQ(out.footer_height, c.footer_height);
    EXPECT_EQ(out.lossless_label_y, c.narrow ? 58 : 34);
  }
}

// A hidden footer has no height and leaves no gap above it, whether the preview mode or the
// compact form hides it. The quality footer is a separate flag: trim and crop hide it while their
// own footer stays.
TEST(EditControls, FooterAndGapsPerPresentation) {
  struct Case {
    std::string mode;
    bool embedded, compression, compact, gif;
    std::size_t files;
    bool footer_hidden, quality_hidden;
    double footer_height, preview_gap, header_gap;
  } cases[] = {
      {"compress", false, true, false, false, 1, false, false, 24, -8, -8},
      {"preview", false, false, false, false, 1, true, true, 0, 0, -8},
      {"trim", false, false, false, true, 1, false, true, 160, -16, -8},
      {"crop", true, true, false, false, 3, false, true, 24, -16, -16},
      {"compress", true, true, false, false, 1, false, false, 24, -16, 0},
      {"compress", true, true, true, false, 3, true, true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EditControlsInput in;
    in.mode = c.mode;
    in.embedded = c.embedded;
    in.compression_available = c.compression;
    in.compact = c.compact;
    in.gif_setup = c.gif;
    in.files = c.files;
    in.root_width = 1000;
    const auto out = layout_edit_controls(in);
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(out.footer_hidden, c.footer_hidden);
    EXPECT_EQ(out.quality_footer_hidden, c.quality_hidden);
    EXPECT_EQ(out.footer_height, c.footer_height);
    EXPECT_EQ(out.preview_footer_gap, c.preview_gap);
    EXPECT_EQ(out.footer_header_gap, c.header_gap);
  }
}

TEST(EditControls, PlayPlateNeedsAPlayerAndAFreeComparison) {
  EditControlsInput in;
  in.source_player = true;
  EXPECT_TRUE(layout_edit_controls(in).playback_overlay_shown);
  // Each flag is set on a fresh copy, so each one alone must be enough to hide the plate.
  for (auto off :
       {&EditControlsInput::comparison_position, &EditControlsInput::suspended, &EditControlsInput::audio_both_sides}) {
    auto changed = in;
    changed.*off = true;
    EXPECT_FALSE(layout_edit_controls(changed).playback_overlay_shown);
  }
  in.source_player = false;
  EXPECT_FALSE(layout_edit_controls(in).playback_overlay_shown);
}

TEST(EditorBody, PreviewEndsAboveTheFooter) {
  EditControlsInput in;
  in.root_width = 1000;
  // The footer is placed from the bottom up: 476 - 8 - 24 = 444, and the preview ends 8 above
  // that, at 436. With the footer hidden only the lower 8 remain, so the preview grows to 468.
  const auto body = layout_body(1000, 476, layout_edit_controls(in));
  EXPECT_EQ(body.footer, (Rect{12, 444, 976, 24}));
  EXPECT_EQ(body.preview, (Rect{0, 0, 1000, 436}));
  in.mode = "preview";
  in.compression_available = false;
  EXPECT_EQ(layout_body(1000, 476, layout_edit_controls(in)).preview, (Rect{0, 0, 1000, 468}));
}

// The row is filled from both ends and the slider takes what is left. Wide: reset starts at 600 -
// 10 - 60 = 530, the smaller label at 530 - 8 - 80 = 442, and the slider runs from 10 + 90 + 8 =
// 108 to 434. Narrow: the labels move to a line above, so the slider runs from 10 to 522.
TEST(StrengthRowLayout, OneRowWhenWideAndLabelsAboveWhenNarrow) {
  StrengthRowInput in{.width = 600, .narrow = false, .higher_width = 90, .smaller_width = 80, .reset_width = 60};
  auto row = layout_strength_row(in);
  EXPECT_EQ(row.reset, (Rect{530, 0, 60, 24}));
  EXPECT_EQ(row.smaller, (Rect{442, 4, 80, 16}));
  EXPECT_EQ(row.slider, (Rect{108, 0, 326, 24}));
  in.narrow = true;
  row = layout_strength_row(in);
  EXPECT_EQ(row.higher, (Rect{10, 0, 90, 16}));
  EXPECT_EQ(row.smaller, (Rect{510, 0, 80, 16}));
  EXPECT_EQ(row.slider, (Rect{10, 20, 512, 24}));
  // Here the sum would be negative: reset starts at -20, which leaves the slider -20 - 8 - 10 =
  // -38.
  in.width = 50;
  EXPECT_EQ(layout_strength_row(in).slider.w, 24) << "the slider keeps its least width";
}

// The marker follows the knob's centre, which travels from 20 to 220, half a knob inside each end
// of the trough. At 50 the centre is 120, and a marker 6 wide starts at 117. A range leaves 6 free
// at both ends of that travel, 26 to 214. With neither flag there is no marker.
TEST(LosslessMarker, UnderTheKnobForAPointAndAlongTheRunForARange) {
  const SliderGeometry slider{.trough_x = 10, .trough_width = 220, .knob_length = 20, .trough_bottom = 18};
  EXPECT_EQ(lossless_marker(slider, true, false, 0), (Rect{17, 18, 6, 4}));
  EXPECT_EQ(lossless_marker(slider, true, false, 50), (Rect{117, 18, 6, 4}));
  EXPECT_EQ(lossless_marker(slider, true, false, 140), (Rect{217, 18, 6, 4})) << "held to the end";
  EXPECT_EQ(lossless_marker(slider, false, true, 0), (Rect{26, 18, 188, 4}));
  EXPECT_FALSE(lossless_marker(slider, false, false, 50));
}

TEST(PreviewButtonPill, IconAndTitlePlaces) {
  const double expanded = expanded_width(100);
  EXPECT_EQ(expanded, 142);
  EXPECT_EQ(button_width(expanded, 0), 24);
  EXPECT_EQ(icon_rect(24, 0, false), (Rect{0, 0, 24, 24}));
  // Halfway between 24 and 142. The title starts at 83 - 27 - 6 - 100 = -50, so during the change
  // it may reach past the left end.
  const double half = button_width(expanded, 0.5);
  EXPECT_EQ(half, 83);
  EXPECT_EQ(icon_rect(half, 0.5, true).x, half - 27) << "3 points from the right end";
  EXPECT_EQ(title_x(half, 0.5, true, 100), half - 27 - 6 - 100);
  EXPECT_EQ(title_x(expanded, 1, false, 100), 36);
}

// Side by side, one point is left free between the panes, and a single video keeps the full width
// even when reveal is set. Captions are the text plus 12 wide, 10 from the outer edge, or 38 when
// embedded. Their y counts from the bottom: 372 of 400 is 8 from the top once flipped.
TEST(Comparison, PanesAndCaptions) {
  struct Case {
    const char* name;
    ComparisonInput in;
    Rect before, after, before_caption, after_caption;
    bool after_hidden;
  } cases[] = {
      {"side by side, odd width",
       {.W = 601, .H = 400},
       {0, 0, 300, 400},
       {301, 0, 300, 400},
       {10, 372, 12, 20},
       {579, 372, 12, 20},
       false},
      {"reveal covers",
       {.W = 600, .H = 400, .reveal = true},
       {0, 0, 600, 400},
       {0, 0, 600, 400},
       {10, 372, 12, 20},
       {578, 372, 12, 20},
       false},
      {"single video",
       {.W = 600, .H = 400, .single_video = true, .reveal = true},
       {0, 0, 600, 400},
       {300, 0, 300, 400},
       {10, 372, 12, 20},
       {578, 372, 12, 20},
       true},
      {"caption cut to its room",
       {.W = 600, .H = 400, .embedded = true, .before_caption_width = 900, .after_caption_width = 900},
       {0, 0, 299, 400},
       {300, 0, 300, 400},
       {38, 372, 242, 20},
       {320, 372, 242, 20},
       false},
      {"tiny view never negative",
       {.W = 20, .H = 10, .before_caption_width = 50},
       {0, 0, 9, 10},
       {10, 0, 10, 10},
       {10, 0, 0, 20},
       {10, 0, 0, 20},
       false},
  };
  for (const auto& c : cases) {
    const auto out = layout_comparison(c.in);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out.before_pane, c.before);
    EXPECT_EQ(out.after_pane, c.after);
    EXPECT_EQ(out.before_caption, c.before_caption);
    EXPECT_EQ(out.after_caption, c.after_caption);
    EXPECT_EQ(out.after_hidden, c.after_hidden);
  }
}

TEST(Comparison, EmbeddedCaptionsKeepClearOfTheCornerButtons) {
  // A tool's button widens to its "done" title in its own mode; with compact tools the strength's button
  // takes the left corner and crop and trim the right one.
  const struct {
    const char* name;
    ToolButton crop, trim, compression;
    bool compact;
    double caption = 60;
  } cases[] = {
      {"both collapsed", {true, 24, 0}, {true, 24, 0}, {}, false},
      {"cropping", {true, 130, 1}, {true, 24, 0}, {}, false},
      {"trimming", {true, 24, 0}, {true, 125, 1}, {}, false},
      {"compact", {true, 24, 0}, {true, 24, 0}, {true, 24, 0}, true},
      // No room beside the widened buttons: the captions go under them.
      {"cropping, long captions", {true, 130, 1}, {true, 24, 0}, {}, false, 200},
      {"trimming, long captions", {true, 24, 0}, {true, 125, 1}, {}, false, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComparisonInput in{.W = 600, .H = 400, .embedded = true, .compact = c.compact};
    in.before_caption_width = in.after_caption_width = c.caption;
    in.crop = c.crop;
    in.trim = c.trim;
    in.compression = c.compression;
    const auto out = layout_comparison(in);
    // The view shows the captions flipped, at its top; the buttons are placed as they are, at the top too.
    const Rect captions[] = {flipped(out.before_caption, in.H), flipped(out.after_caption, in.H)};
    std::vector<Rect> buttons{out.crop_button, out.trim_button};
    // A hidden button's rectangle must not count as an obstacle.
    if (!out.compression_hidden) buttons.push_back(out.compression_button);
    for (const auto& caption : captions) {
      // Guards against passing by cutting: a caption shortened to avoid a button would also lie
      // apart from it.
      EXPECT_EQ(caption.w, c.caption + 12) << "the whole caption still fits";
      for (const auto& button : buttons) {
        // Two rectangles are apart when one ends before the other starts on either axis; touching
        // edges count as apart.
        const bool apart = caption.x >= button.x + button.w || button.x >= caption.x + caption.w ||
                           caption.y >= button.y + button.h || button.y >= caption.y + caption.h;
        EXPECT_TRUE(apart) << caption.x << "+" << caption.w << " against " << button.x << "+" << button.w;
      }
    }
  }
}

TEST(Comparison, ToolButtonsAndFileNameMargins) {
  ComparisonInput in{.W = 600, .H = 400, .filename_width = 1000};
  in.crop = {true, 120, 1};
  in.trim = {true, 110, 0};
  auto out = layout_comparison(in);
  EXPECT_EQ(out.crop_button, (Rect{4, 8, 120, 24}));
  EXPECT_EQ(out.trim_button, (Rect{566, 8, 24, 24}));
  // The name keeps one margin on both sides so that it stays centred: the crop button ends at 4 +
  // 120 = 124, and a margin of 140 leaves 600 - 280 = 320.
  EXPECT_EQ(out.margin, 140);
  EXPECT_EQ(out.filename, (Rect{140, 10, 320, 20}));
  EXPECT_TRUE(out.compression_hidden);

  in.compact = true;
  in.compression.present = true;
  out = layout_comparison(in);
  // Crop now stands left of trim, 32 further in, even though its input still says widened.
  EXPECT_EQ(out.crop_button.x, 534);
  EXPECT_EQ(out.trim_button.x, 566);
  EXPECT_EQ(out.compression_button, (Rect{10, 8, 24, 24}));
  EXPECT_EQ(out.margin, 74);
  EXPECT_FALSE(out.compression_hidden);

  in.editing_popout = true;
  out = layout_comparison(in);
  EXPECT_TRUE(out.crop_hidden && out.trim_hidden && out.compression_hidden);
  EXPECT_EQ(out.filename.w, 580);
}

TEST(Comparison, RevealStripAndDivider) {
  struct Case {
    bool reveal;
    double progress, fraction;
    double reveal_fraction;
    bool divider_hidden;
    double after_x;
  } cases[] = {
      {true, 0, 0.25, 0.25, false, 0},
      {true, 0.5, 0.5, 0.25, false, 150},
      {true, 1, 0.5, 0, true, 300},
      {false, 0, 0.5, -1, true, 300},
  };
  // The strip shrinks as cropping proceeds, fraction times (1 - progress): 0.5 * 0.5 = 0.25.
  // Meanwhile the after pane slides from 0 to its side-by-side place at 300. Without reveal the
  // fraction is -1, which visible_pieces also takes as no strip.
  for (const auto& c : cases) {
    const auto out = layout_comparison(
        {.W = 600, .H = 400, .reveal = c.reveal, .crop_progress = c.progress, .divider_fraction = c.fraction});
    EXPECT_DOUBLE_EQ(out.reveal_fraction, c.reveal_fraction);
    EXPECT_EQ(out.divider_hidden, c.divider_hidden);
    EXPECT_DOUBLE_EQ(out.after_pane.x, c.after_x);
  }
}

TEST(PreviewSurface, OverlappingCutOutsLeaveNoSliver) {
  const Rect bounds{0, 0, 100, 100};
  const auto pieces = visible_pieces(bounds, {{10, 10, 40, 40}, {30, 30, 40, 40}}, -1);
  double area = 0;
  for (const auto& p : pieces) {
    area += p.w * p.h;
    // The three points lie in the first cut only, in both, and in the second only.
    for (double x : {15.0, 45.0, 65.0}) EXPECT_FALSE(p.contains(x, x)) << "a cut point shows at " << x;
  }
  // The overlap of 20 x 20 is removed once, which leaves 7200; pieces that overlap or leave a gap
  // would change the sum.
  EXPECT_DOUBLE_EQ(area, 100 * 100 - (1600 + 1600 - 400));
  EXPECT_EQ(visible_pieces(bounds, {}, 0.25), (std::vector<Rect>{{25, 0, 75, 100}}));
  EXPECT_EQ(visible_pieces(bounds, {}, 0), (std::vector<Rect>{bounds}));
}

TEST(PreviewSurface, ClicksPassWhereItIsCutAway) {
  Cutouts cut;
  cut.rects = {{10, 10, 20, 20}};
  // The first circle has its centre at 70, 70 and radius 10, so 61, 61 is inside its box but about
  // 12.7 from the centre and still takes the click. The empty one still lets clicks through close
  // around its point, at 80.9 but not at 81.5.
  cut.circles = {{60, 60, 20, 20}, {80, 10, 0, 0}};
  cut.reveal_fraction = 0.25;
  struct Case {
    double x, y;
    bool hit;
  } cases[] = {{20, 20, false},  {70, 70, false}, {61, 61, true}, {80, 10, false}, {80.9, 10, false},
               {81.5, 10, true}, {24, 50, false}, {26, 50, true}, {95, 5, true}};
  for (const auto& c : cases) EXPECT_EQ(surface_hit(cut, 100, 100, c.x, c.y), c.hit) << c.x << "," << c.y;
  cut.input_disabled = true;
  EXPECT_FALSE(surface_hit(cut, 100, 100, 95, 5));
}

TEST(RevealDivider, KeysClampAndAccessibleValue) {
  EXPECT_DOUBLE_EQ(*divider_key(0.98, DividerKey::Right, true), 1);
  // Home gives 0, and Left from there must not go below it.
  EXPECT_DOUBLE_EQ(*divider_key(*divider_key(0.4, DividerKey::Home, false), DividerKey::Left, false), 0);
  EXPECT_DOUBLE_EQ(*divider_key(0.5, DividerKey::Right, false), 0.52);
  EXPECT_DOUBLE_EQ(*divider_key(0.5, DividerKey::End, true), 1);
  EXPECT_FALSE(divider_key(0.5, DividerKey::Other, false));
  EXPECT_EQ(divider_accessible_value(clamp_fraction(150 / 100.0)), 100);
  EXPECT_EQ(divider_accessible_value(0.125), 13) << "halves away from zero";
  // The divider is at 300 and its reach of 16 points is inclusive.
  EXPECT_TRUE(divider_hit(0.5, 600, 316));
  EXPECT_FALSE(divider_hit(0.5, 600, 317)) << "17 points away goes to the pane below";
  // At the edge the knob is held inside the view. The lowered knob's y counts from the bottom, so
  // 150 is 50 points below the middle of 400.
  EXPECT_DOUBLE_EQ(divider_knob(0, 600, 400, false).x, 15);
  EXPECT_DOUBLE_EQ(divider_knob(0.5, 600, 400, true).y, 150);
}

}  // namespace
}  // namespace mph::editor::gtk
