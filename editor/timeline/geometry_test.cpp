/*
 * Checks the crop overlay and the trim timeline by numbers alone, with no widget. Small fixtures
 * fix a view whose scale makes the expected values easy to work out by hand: half size for the
 * media, 40 points a second for the timeline. Tables of presses and drags run through the real
 * models and compare what remains afterwards. One test joins the crop overlay to an editor, to see
 * the pointer's rectangle come out as whole pixels.
 */
#include "editor/timeline/geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/fakes/editor_ports.h"

namespace mph::editor::timeline {
namespace {

// A 1280 × 720 video in a 640 × 400 overlay: the media fills (0, 20, 640, 360) at half size.
struct Overlay {
  // Declared before `model`, which keeps a reference to it. The callback holds `this` as well, so
  // an Overlay must stay where it was made.
  CropSelection crop{.x = 0.25, .y = 0.25, .width = 0.5, .height = 0.5, .media_width = 1280, .media_height = 720};
  CropOverlayModel model{crop};
  int changes = 0;
  Overlay() {
    model.view_width = 640;
    model.view_height = 400;
    model.changed = [this] { ++changes; };
  }
};

// One drag, with points in the view and rectangles in fractions of the media. The name becomes
// part of the test's name, so it must be unique and hold no spaces or dashes.
struct CropCase {
  const char* name;
  Rect start;  // the selection before the press
  double ratio;
  Point press, to;
  unsigned drag;
  Rect selection;
};

class CropDrags : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropDrags, FollowTheHandleUnderThePress) {
  const auto& c = GetParam();
  Overlay o;
  o.crop.x = c.start.x;
  o.crop.y = c.start.y;
  o.crop.width = c.start.width;
  o.crop.height = c.start.height;
  o.crop.ratio = c.ratio;
  o.model.press(c.press.x, c.press.y);
  EXPECT_EQ(o.model.drag_kind(), c.drag);
  // A step halfway shows that the end result does not build on the step before it.
  o.model.drag((c.press.x + c.to.x) / 2, (c.press.y + c.to.y) / 2);
  o.model.drag(c.to.x, c.to.y);
  o.model.release();
  EXPECT_NEAR(o.crop.x, c.selection.x, 1e-9);
  EXPECT_NEAR(o.crop.y, c.selection.y, 1e-9);
  EXPECT_NEAR(o.crop.width, c.selection.width, 1e-9);
  EXPECT_NEAR(o.crop.height, c.selection.height, 1e-9);
  EXPECT_EQ(o.changes, 3);  // each step and the release
}

const Rect kMiddle{0.25, 0.25, 0.5, 0.5};  // (160, 110, 320, 180) in the view

// A tenth of the media is 64 points across and 36 down. The new rectangle from (40, 56) to (600,
// 360) runs from 0.0625 to 0.9375 and from 0.1 to 340/360. The narrow selection spans x 320 to
// 340, so a press at 330 is 10 from both sides and takes the left. With a 16:9 ratio on 16:9 media
// both fractions are equal: stretched to 0.8 wide from a top of 0.5, the last 0.5 of height limits
// the width to 0.5 too.
INSTANTIATE_TEST_SUITE_P(
    CropOverlay, CropDrags,
    ::testing::Values(
        CropCase{"TenPointsLeftOfTheLeftEdge", kMiddle, 0, {150, 200}, {214, 200}, kCropLeft, {0.35, 0.25, 0.4, 0.5}},
        CropCase{"InsideMovesAndStopsFlushRight", kMiddle, 0, {320, 200}, {900, 200}, kCropMove, {0.5, 0.25, 0.5, 0.5}},
        CropCase{"MoveKeepsItsSizeWithARatio", kMiddle, 16.0 / 9, {320, 200}, {0, 0}, kCropMove, {0, 0, 0.5, 0.5}},
        CropCase{
            "OutsideDrawsANewOne", kMiddle, 0, {40, 56}, {600, 360}, kCropNew, {0.0625, 0.1, 0.875, 340.0 / 360 - 0.1}},
        CropCase{"ANewOneDrawnBackwardsIsTheSame",
                 kMiddle,
                 0,
                 {600, 360},
                 {40, 56},
                 kCropNew,
                 {0.0625, 0.1, 0.875, 340.0 / 360 - 0.1}},
        CropCase{"LeftPastRightStopsShort", kMiddle, 0, {160, 200}, {620, 200}, kCropLeft, {0.74, 0.25, 0.01, 0.5}},
        CropCase{"TopLeftCorner", kMiddle, 0, {160, 110}, {96, 74}, kCropLeft | kCropTop, {0.15, 0.15, 0.6, 0.6}},
        CropCase{"NarrowPicksLeftAndTop",
                 {0.5, 0.5, 0.03125, 0.05},
                 0,
                 {330, 209},
                 {330, 209},
                 kCropLeft | kCropTop,
                 {0.5, 0.5, 0.03125, 0.05}},
        CropCase{
            "RatioHeightFollowsWidth", kMiddle, 16.0 / 9, {480, 200}, {544, 200}, kCropRight, {0.25, 0.25, 0.6, 0.6}},
        CropCase{"RatioStopsAtTheBottom",
                 {0.1, 0.5, 0.4, 0.4},
                 16.0 / 9,
                 {320, 272},
                 {576, 272},
                 kCropRight,
                 {0.1, 0.5, 0.5, 0.5}},
        CropCase{"RatioIgnoresTheBottomEdge", kMiddle, 16.0 / 9, {320, 290}, {320, 340}, kCropBottom, kMiddle},
        CropCase{"RatioTopEdgeMovesAtConstantSize",
                 kMiddle,
                 16.0 / 9,
                 {320, 110},
                 {320, 74},
                 kCropTop,
                 {0.25, 0.15, 0.5, 0.5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CropOverlay, WithoutMediaNothingIsDrawnButADragStaysInside) {
  CropSelection crop;
  CropOverlayModel model{crop};
  model.view_width = 300;
  model.view_height = 200;
  EXPECT_TRUE(model.media_rect().empty());
  EXPECT_TRUE(model.dot_centres().empty());
  // Within reach of the left and top edges, so the drag moves that corner although nothing is
  // visible.
  model.press(0.2, 0.2);  // the corner of an empty rectangle
  model.drag(250, 150);
  // Without media the pointer at 250 clamps to 1; less the anchor of 0.2 this is 0.8. The right
  // and bottom edges stay at 1, which leaves 0.2 for the size.
  EXPECT_DOUBLE_EQ(crop.x, 0.8);
  EXPECT_DOUBLE_EQ(crop.y, 0.8);
  EXPECT_NEAR(crop.width, 0.2, 1e-12);
  EXPECT_NEAR(crop.height, 0.2, 1e-12);
}

TEST(CropOverlay, DotsSkipTheCentreAndStayInsideTheView) {
  Overlay o;
  o.model.view_height = 360;  // the media fills the view
  o.crop = {0, 0, 1, 1, 1280, 720};
  const auto dots = o.model.dot_centres();
  ASSERT_EQ(dots.size(), 8u);
  // The corner dots would be centred on (0, 0) and (640, 360); half a dot, 4 points, moves them
  // inwards.
  EXPECT_EQ(dots.front(), (Point{4, 4}));
  EXPECT_EQ(dots.back(), (Point{636, 356}));
  for (const auto& d : dots) EXPECT_FALSE(d.x == 320 && d.y == 180);
}

TEST(CropOverlay, EdgesShowResizeCursorsAndCornersTheCrosshair) {
  Overlay o;
  const auto areas = o.model.cursor_areas();
  // The selection is (160, 110, 320, 180) in the view, so the left edge's strip covers x 142 to
  // 178 and y 128 to 272. The point (160, 110) lies above it, in the corner, and (320, 200) is
  // inside, clear of all the strips.
  EXPECT_EQ(cursor_at(areas, 160, 200, Cursor::Crosshair), Cursor::ResizeLeftRight);
  EXPECT_EQ(cursor_at(areas, 320, 290, Cursor::Crosshair), Cursor::ResizeUpDown);
  EXPECT_EQ(cursor_at(areas, 160, 110, Cursor::Crosshair), Cursor::Crosshair);
  EXPECT_EQ(cursor_at(areas, 320, 200, Cursor::Crosshair), Cursor::Crosshair);
}

// The editor keeps what the pointer drew, and a video's crop comes out in even pixels.
TEST(CropOverlay, APointerCropOfAVideoGivesEvenPixels) {
  testing_support::EditorPortsScope ports;
  Callbacks callbacks;
  callbacks.edit_completion = [](void*, const char*) {};
  callbacks.edit_request = [](void*, const char*) {};
  auto editor = Editor::create(
      {{"mode", "crop"}, {"files", {"/clip.mp4"}}, {"metadata", {{{"width", 1280}, {"height", 720}, {"video", true}}}}},
      callbacks, nullptr);
  open_editors().push_back(editor);
  ports.scheduler.advance(1);
  // The overlay writes straight into the editor's selection, and `crop_changed` is how the editor
  // learns of it.
  CropOverlayModel model{editor->crop()};
  model.view_width = 640;
  model.view_height = 400;
  model.changed = [&] { editor->crop_changed(); };
  model.press(5, 25);  // the top-left corner of the whole frame
  // The corner moves 36.1 points right and 31.3 down, at two pixels a point 72.2 and 62.6. That
  // leaves 1207.8 × 657.4. Each value is expected as the even number at or below it: 72, 62, 1206
  // and 656.
  model.drag(41.1, 56.3);
  model.release();
  const auto crop = editor->current_edit()["crop"];
  EXPECT_EQ(crop, (nlohmann::json{{"x", 72}, {"y", 62}, {"width", 1206}, {"height", 656}}));
  EXPECT_EQ(editor->crop_fields()["width"], "1206");
  editor->cancel();
}

struct ScrubCase {
  bool shift, option;
  double value;
};

TEST(ScrubLetter, ThirtySevenPointsByModifier) {
  // 37 points add 37 plainly, 3.7 with Option (103.7 rounds to 104) and 370 with Shift. With both
  // held the result is Shift's.
  for (const auto& c : {ScrubCase{false, false, 137}, ScrubCase{false, true, 104}, ScrubCase{true, false, 470},
                        ScrubCase{true, true, 470}})
    EXPECT_EQ(scrub_value(100, 37, c.shift, c.option), c.value) << c.shift << c.option;
  EXPECT_EQ(scrub_value(0, -35, false, true), -4);  // halves round away from zero
}

// A 10 s source on a timeline 416 points wide and 64 high: x(t) = 8 + t × 40, the track 22 to 62.
struct Timeline {
  TrimModel model;
  Timeline() {
    model.duration = 10;
    model.end = 10;
    model.width = 416;
    model.height = 64;
  }
};

TEST(TimelineDrawing, SegmentsRemovedSectionsAndThePlayheadSitWhereTheirTimesAre) {
  Timeline t;
  // The section from 3 to 6 is cut out and removed, so it gives a marker but no segment, while its
  // two cut lines remain.
  t.model.set_cuts({3, 6, 9.5});
  t.model.set_removed({{3, 6}});
  t.model.set_speeds({{0, 3, 2}});
  t.model.set_position(1);
  t.model.select_segment_at(7);
  const auto d = lay_out_timeline(t.model, 10);

  EXPECT_EQ(d.track, (Rect{8, 22, 400, 40}));
  ASSERT_EQ(d.tiles.size(), 10u);
  // Ten tiles over 400 points step by 40, so the fourth starts at 8 + 3 × 40 = 128 and is 41 wide
  // with its overlap.
  EXPECT_EQ(d.tiles[3], (Rect{128, 22, 41, 40}));
  ASSERT_EQ(d.segments.size(), 3u);  // [0, 3), [6, 9.5), [9.5, 10)
  const auto& first = d.segments[0];
  // The segment spans x 8 to 128 and its fill is drawn in by a point on each side.
  EXPECT_EQ(first.fill, (Rect{9, 22, 118, 40}));
  // Three seconds of source at double speed last 1.5 s.
  EXPECT_EQ(first.label_text, "1.50 s · 2×");
  EXPECT_EQ(first.label_at, (Point{20, 45}));
  EXPECT_TRUE(first.clip_word);
  EXPECT_EQ(first.outline_width, 1);
  EXPECT_EQ(first.start_handle, (Rect{8, 22, 6, 40}));
  // The grip's 2 points start 4 before the end at 128. It is 12 high around 42, the middle between
  // the ruler's bottom at 20 and the height of 64.
  EXPECT_EQ(first.end_grip, (Rect{124, 36, 2, 12}));
  const auto& selected = d.segments[1];
  EXPECT_EQ(selected.range, (TimeRange{6, 9.5}));
  EXPECT_EQ(selected.outline_width, 3);
  EXPECT_EQ(selected.label_text, "3.50 s · 1×");
  EXPECT_EQ(selected.clip_word, true);  // 140 points
  EXPECT_FALSE(d.segments[2].label);    // 20 points
  EXPECT_EQ(d.cut_lines, (std::vector<double>{128, 248, 388}));
  ASSERT_EQ(d.markers.size(), 1u);
  // The removed section's middle, 4.5 s, is at x 188, where the triangle's tip also points.
  EXPECT_EQ(d.markers[0].circle, (Rect{180, 0, 16, 16}));
  EXPECT_EQ(d.markers[0].triangle[2], (Point{188, 20}));
  EXPECT_EQ(d.playhead.knob, (Rect{44, 1, 8, 8}));
  EXPECT_EQ(d.playhead.line, (Rect{47.25, 8, 1.5, 56}));
}

TEST(TimelineDrawing, ZoomStretchesTheStripAndDropsSegmentsOutOfView) {
  Timeline t;
  t.model.set_cuts({2});
  t.model.set_position(9);
  // Four times 400 points for 10 s is 160 a second, so 2.5 s fill the view.
  t.model.set_zoom_factor(4);  // 2.5 s visible from 7.5
  const auto d = lay_out_timeline(t.model, 10);
  EXPECT_DOUBLE_EQ(d.tiles[0].x, 8 - 7.5 * 160);
  EXPECT_DOUBLE_EQ(d.tiles[0].width, 161);
  // The segment before the cut at 2 s ends at x -872 and is left out. The other starts there too
  // but reaches into view, and its range is kept whole.
  ASSERT_EQ(d.segments.size(), 1u);
  EXPECT_EQ(d.segments[0].range, (TimeRange{2, 10}));
  // Only the tiles stretch; the area they are clipped to stays with the view.
  EXPECT_EQ(d.filmstrip_clip, (Rect{8, 22, 400, 40}));
}

struct HitCase {
  const char* name;
  Point at;
  Cursor cursor;
};

// Presses on the timeline: the cursor it shows there and what a press does.
TEST(TimelineHits, CursorsFollowHandlesAndThePlayhead) {
  Timeline t;
  // The cut lies at x 208, so 205 is 3 points beside it. At y 40 that shows the resize cursor, but
  // at y 10, above the track, it does not.
  t.model.set_cuts({5});
  t.model.set_position(2.5);  // x 108
  const auto areas = cursor_areas(t.model);
  for (const auto& c :
       {HitCase{"track", {300, 40}, Cursor::PointingHand}, HitCase{"cut edge", {205, 40}, Cursor::ResizeLeftRight},
        HitCase{"start handle", {10, 40}, Cursor::ResizeLeftRight},
        HitCase{"playhead knob", {112, 10}, Cursor::PointingHand},
        HitCase{"ruler beside the edge", {205, 10}, Cursor::PointingHand}})
    EXPECT_EQ(cursor_at(areas, c.at.x, c.at.y, Cursor::Crosshair), c.cursor) << c.name;
}

// `position`, `start`, `removed_after` and `selected` are what the click should leave; the fields
// before them set it up.
struct PressCase {
  const char* name;
  std::vector<double> cuts;
  std::vector<TimeRange> removed;
  Point at;
  double position, start;
  std::vector<TimeRange> removed_after;
  std::optional<TimeRange> selected;
};

class TimelinePresses : public ::testing::TestWithParam<PressCase> {};

// A click (press and release in place) with the playhead at 2.5 s (x 108).
TEST_P(TimelinePresses, PickWhatLiesUnderThePointer) {
  const auto& c = GetParam();
  Timeline t;
  t.model.set_cuts(c.cuts);
  t.model.set_removed(c.removed);
  t.model.set_position(2.5);
  // The model acts on presses by itself, so no widget or event is needed.
  t.model.mouse_down(c.at.x, c.at.y);
  t.model.mouse_up();
  EXPECT_NEAR(t.model.position(), c.position, 1e-9);
  EXPECT_NEAR(t.model.start, c.start, 1e-9);
  EXPECT_EQ(t.model.removed(), c.removed_after);
  EXPECT_EQ(t.model.selected_segment(), c.selected);
}

// Times follow from (x - 8) / 40: a press at 300 seeks to 7.3 s, on the knob at 110 to 2.55 s, and
// on the start handle at 10 moves the start to 0.05 s. Beside the cut, at 205, the playhead stays
// and the segment on that side is selected. The removed section from 3 to 5 has its marker around
// x 168, so 170 hits it.
INSTANTIATE_TEST_SUITE_P(
    Timeline, TimelinePresses,
    ::testing::Values(PressCase{"OnASegmentSeeksAndSelects", {5}, {}, {300, 40}, 7.3, 0, {}, TimeRange{5, 10}},
                      PressCase{"OnTheKnobSelectsNothing", {5}, {}, {110, 10}, 2.55, 0, {}, std::nullopt},
                      PressCase{"BesideACutSelectsThatSegment", {5}, {}, {205, 40}, 2.5, 0, {}, TimeRange{0, 5}},
                      PressCase{"OnTheStartHandleMovesTheStart", {}, {}, {10, 40}, 2.5, 0.05, {}, std::nullopt},
                      PressCase{
                          "OnARestoreMarkerBringsItsSectionBack", {5}, {{3, 5}}, {170, 10}, 2.5, 0, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mph::editor::timeline
