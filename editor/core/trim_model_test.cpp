/*
 * Drives TrimModel through its public calls, with no window behind it, and checks the state it is
 * left in. A test builds its own Timeline, a model with fixed geometry whose callbacks feed
 * counters, then sets cuts, removed ranges or the playhead and sends edits, mouse gestures or
 * keys. Edits and arrow keys run as tables of cases; zoom, handles, history and cursor regions
 * have tests of their own. Mouse positions go through the model's own x(), so they follow the
 * geometry instead of repeating it.
 */
#include "editor/core/trim_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace mph::editor {
namespace {

using Ranges = std::vector<TimeRange>;

// A 10 s source on a timeline 416 points wide: x(t) = 8 + t × 40.
struct Timeline {
  TrimModel model;
  // Fed by the callbacks set in the constructor, so a test can tell a refused edit (a beep, no
  // action) from one that was carried out.
  int actions = 0, beeps = 0, history = 0;
  std::vector<double> seeks;
  // The callbacks hold this pointer, so a Timeline has to stay where it was built; a copy would go
  // on counting in the first object.
  Timeline() {
    model.duration = 10;
    // start keeps its default of 0, so the kept range is the whole source.
    model.end = 10;
    model.width = 416;
    model.height = 64;
    model.action = [this] { ++actions; };
    model.beep = [this] { ++beeps; };
    model.history_changed = [this] { ++history; };
    model.seek = [this](double t) { seeks.push_back(t); };
  }
};

// The state before, the edit, and the state expected after it. The cases below fill the members by
// position, so a new member belongs at the end, or every case has to change.
struct EditCase {
  const char* name;
  std::vector<double> cuts;
  Ranges removed;
  std::function<void(Timeline&)> act;
  std::vector<double> cuts_after;
  Ranges removed_after;
  std::optional<TimeRange> selection;
  std::vector<SpeedSegment> speeds;
};

class TimelineEdits : public ::testing::TestWithParam<EditCase> {};

// Compares cuts, removed ranges, selection and speeds in each case, so an edit also fails when it
// touches something it should have left alone.
TEST_P(TimelineEdits, ChangeTheModelAsTheUserMeant) {
  Timeline t;
  const auto& c = GetParam();
  t.model.set_cuts(c.cuts);
  t.model.set_removed(c.removed);
  c.act(t);
  EXPECT_EQ(t.model.cuts(), c.cuts_after);
  // TimeRange compares its doubles exactly, so a dragged edge has to come back from points to
  // seconds as the very value in the case: 3.2 goes to x = 136 and back to 3.2.
  EXPECT_EQ(t.model.removed(), c.removed_after);
  EXPECT_EQ(t.model.selected_segment(), c.selection);
  EXPECT_EQ(t.model.speeds(), c.speeds);
}

// The lambda at the end turns each name into part of the test's name, so names must be unique and
// made of letters and digits. The last case presses at x = 188 + 11 = 199, y = 10, and sends no
// mouse-up: the section comes back on the press itself.
INSTANTIATE_TEST_SUITE_P(
    Trim, TimelineEdits,
    ::testing::Values(EditCase{"SelectBetweenCuts",
                               {3, 6},
                               {},
                               [](Timeline& t) { t.model.select_segment_at(4); },
                               {3, 6},
                               {},
                               TimeRange{3, 6},
                               {}},
                      EditCase{"DeleteTheSelectedSegment",
                               {3, 6},
                               {},
                               [](Timeline& t) {
                                 // Time 4 lies between the cuts, so 3 to 6 is selected. Deleting
                                 // it clears the selection but keeps both cuts.
                                 t.model.select_segment_at(4);
                                 t.model.delete_section();
                               },
                               {3, 6},
                               {{3, 6}},
                               std::nullopt,
                               {}},
                      EditCase{"NoCutInsideARemovedSection",
                               {3, 6},
                               {{3, 6}},
                               [](Timeline& t) {
                                 t.model.set_position(4.5);
                                 t.model.snip();
                               },
                               {3, 6},
                               {{3, 6}},
                               std::nullopt,
                               {}},
                      EditCase{"NoCutWithinAMillisecondOfAnother",
                               {3},
                               {},
                               [](Timeline& t) {
                                 // 0.0005 s before the cut at 3.
                                 t.model.set_position(2.9995);
                                 t.model.snip();
                               },
                               {3},
                               {},
                               std::nullopt,
                               {}},
                      EditCase{"CutsStaySorted",
                               {6},
                               {},
                               [](Timeline& t) {
                                 // The new cut comes after 6 in time of entry but has to stand
                                 // before it in the list.
                                 t.model.set_position(3);
                                 t.model.snip();
                               },
                               {3, 6},
                               {},
                               std::nullopt,
                               {}},
                      EditCase{"NothingSelectedInARemovedSection",
                               {},
                               {{3, 6}},
                               [](Timeline& t) { t.model.select_segment_at(4); },
                               {},
                               {{3, 6}},
                               std::nullopt,
                               {}},
                      EditCase{"SpeedCoversTheWholeBay",
                               {3, 6},
                               {{4, 5}},
                               [](Timeline& t) {
                                 // The bay is the stretch between the cuts, 3 to 6. The removed
                                 // part leaves 3 to 4 and 5 to 6 of it; only 3 to 4 is selected,
                                 // yet the speed is stored for 3 to 6.
                                 t.model.select_segment_at(3.5);
                                 t.model.set_selected_speed(2);
                               },
                               {3, 6},
                               {{4, 5}},
                               TimeRange{3, 4},
                               {{3, 6, 2}}},
                      EditCase{"SpeedOutsideItsRangeIsRefused",
                               {3, 6},
                               {},
                               [](Timeline& t) {
                                 t.model.select_segment_at(4);
                                 // One rate above the range and one below it. Neither leaves a
                                 // speed segment behind, and the selection survives both.
                                 t.model.set_selected_speed(4.01);
                                 t.model.set_selected_speed(0.2);
                               },
                               {3, 6},
                               {},
                               TimeRange{3, 6},
                               {}},
                      // Dragging the start edge of {3, 4} to 3.2 (x = 136) removes only the time beside it.
                      EditCase{"EdgeDragChangesOnlyItsOwnSide",
                               {3, 6},
                               {{4, 5}},
                               [](Timeline& t) {
                                 t.model.select_segment_at(3.5);
                                 // y = 40 lies in the band from 20 to 64 where the edges can be
                                 // gripped, as the cursor regions in the last test show.
                                 t.model.mouse_down(t.model.x(3), 40);
                                 t.model.mouse_drag(t.model.x(3.2), 40);
                                 t.model.mouse_up();
                               },
                               {3, 6},
                               {{3, 3.2}, {4, 5}},
                               TimeRange{3.2, 4},
                               {}},
                      EditCase{"EdgePushedOutRestoresTheBay",
                               {3, 6},
                               {{5, 6}},
                               [](Timeline& t) {
                                 t.model.select_segment_at(4);
                                 // The selected segment is 3 to 5, so this grips its end edge at x
                                 // = 208. Pulling it to the cut at 6 leaves nothing of the removed
                                 // range.
                                 t.model.mouse_down(t.model.x(5), 40);
                                 t.model.mouse_drag(t.model.x(6), 40);
                                 t.model.mouse_up();
                               },
                               {3, 6},
                               {},
                               TimeRange{3, 6},
                               {}},
                      EditCase{"RestoreMarkerBringsASectionBack",
                               {3, 6},
                               {{3, 6}},
                               [](Timeline& t) { t.model.mouse_down(t.model.x(4.5) + 11, 10); },
                               {3, 6},
                               {},
                               std::nullopt,
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Trim, VisibleSegmentsLeaveRemovedPartsOut) {
  Timeline t;
  t.model.set_cuts({3, 6});
  EXPECT_EQ(t.model.visible_segments(), (Ranges{{0, 3}, {3, 6}, {6, 10}}));
  t.model.set_removed({{3, 6}});
  EXPECT_EQ(t.model.visible_segments(), (Ranges{{0, 3}, {6, 10}}));
  // Given out of order on purpose: the segments must still come out from left to right, and the
  // cut at 3 must still part 2 to 3 from 3 to 6.
  t.model.set_removed({{7, 8}, {1, 2}});
  EXPECT_EQ(t.model.visible_segments(), (Ranges{{0, 1}, {2, 3}, {3, 6}, {6, 7}, {8, 10}}));
}

TEST(Trim, DeletingTheLastMillisecondBeeps) {
  Timeline t;
  // With no cuts the selection is the whole source, so deleting it would leave nothing to keep.
  t.model.select_segment_at(5);
  t.model.delete_section();
  EXPECT_EQ(t.beeps, 1);
  EXPECT_TRUE(t.model.removed().empty());
  // A refused edit must not be reported to the host as a change.
  EXPECT_EQ(t.actions, 0);
}

TEST(Trim, ZoomStaysBetweenOneAndSixtyFour) {
  Timeline t;
  t.model.set_zoom_factor(64);
  // 10 s / 64 = 0.15625 s.
  EXPECT_DOUBLE_EQ(t.model.visible_duration(), 0.15625);
  t.model.set_zoom_factor(100);
  EXPECT_DOUBLE_EQ(t.model.zoom_factor(), 64);
  t.model.set_zoom_factor(0.5);
  EXPECT_DOUBLE_EQ(t.model.zoom_factor(), 1);
  // The factor is back at 1 here, so there is nothing to scroll and the event is left to the
  // enclosing view.
  EXPECT_FALSE(t.model.scroll(10, 0));
}

struct KeyCase {
  const char* name;
  double from;
  KeyPress press;
  double to;
};

class TrimArrows : public ::testing::TestWithParam<KeyCase> {};

// Comparing the whole list of seeks also proves that one press seeks once, and to the clamped time
// rather than the one asked for.
TEST_P(TrimArrows, StepThePlayheadInsideTheSource) {
  Timeline t;
  t.model.set_position(GetParam().from);
  EXPECT_TRUE(t.model.key(GetParam().press));
  EXPECT_DOUBLE_EQ(t.model.position(), GetParam().to);
  EXPECT_EQ(t.seeks, std::vector<double>{GetParam().to});
}

// KeyPress is filled by position: after the characters come control, option, command, shift and
// repeat. A plain step is 0.1 s, so 1 becomes 1.1, while 0.05 stops at 0 instead of going to
// -0.05.
INSTANTIATE_TEST_SUITE_P(
    Trim, TrimArrows,
    ::testing::Values(KeyCase{"ShiftRightStopsAtTheEnd", 9.5, {TimelineKey::Right, "", false, false, false, true}, 10},
                      KeyCase{"LeftStopsAtZero", 0.05, {TimelineKey::Left}, 0},
                      KeyCase{"RightWithCommandStillSteps", 1, {TimelineKey::Right, "", false, false, true}, 1.1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Trim, LettersActOnlyWithoutModifiersAndNotRepeated) {
  Timeline t;
  t.model.set_position(4);
  // The third value is control; in the next line the last one is repeat. Both presses are turned
  // down and must leave no cut.
  EXPECT_FALSE(t.model.key({TimelineKey::Character, "s", true}));
  EXPECT_FALSE(t.model.key({TimelineKey::Character, "S", false, false, false, false, true}));
  EXPECT_TRUE(t.model.cuts().empty());
  // A capital letter without the shift flag still cuts at the playhead.
  EXPECT_TRUE(t.model.key({TimelineKey::Character, "C"}));
  EXPECT_EQ(t.model.cuts(), std::vector<double>{4});
}

TEST(Trim, HandlesStopShortOfEachOther) {
  Timeline t;
  t.model.start = 2;
  t.model.end = 6;
  t.model.mouse_down(t.model.x(2), 40);  // on the start handle
  t.model.mouse_drag(t.model.x(9), 40);
  t.model.mouse_up();
  // The start handle halts 0.04 s before the end, although the mouse went on to 9.
  EXPECT_DOUBLE_EQ(t.model.start, 6 - 0.04);

  // A source shorter than the 0.04 s gap has no room for either handle to move, so the end must
  // stay put.
  Timeline tiny;
  tiny.model.duration = 0.03;
  tiny.model.end = 0.03;
  tiny.model.mouse_down(tiny.model.x(0.03), 40);
  tiny.model.mouse_drag(0, 40);
  EXPECT_DOUBLE_EQ(tiny.model.end, 0.03);
}

TEST(Trim, OneUndoStepPerGesture) {
  Timeline t;
  // The playhead begins at 0, which is the same x as the start handle.
  t.model.set_position(5);  // away from the start handle
  t.model.mouse_down(t.model.x(0), 40);
  // Six drags in steps that binary doubles hold exactly, so the loop does reach 3.
  for (double s = 0.5; s <= 3; s += 0.5) t.model.mouse_drag(t.model.x(s), 40);
  t.model.mouse_up();
  EXPECT_DOUBLE_EQ(t.model.start, 3);
  EXPECT_TRUE(t.model.can_undo());
  t.model.undo();
  EXPECT_DOUBLE_EQ(t.model.start, 0);
  // One undo took back all six drags and emptied the history, so they were stored as a single
  // step.
  EXPECT_FALSE(t.model.can_undo());
  EXPECT_TRUE(t.model.can_redo());
  t.model.redo();
  EXPECT_DOUBLE_EQ(t.model.start, 3);
}

TEST(Trim, UndoAfterACutRestoresAndRedoCutsAgain) {
  Timeline t;
  t.model.set_position(4);
  t.model.snip();
  t.model.undo();
  EXPECT_TRUE(t.model.cuts().empty());
  EXPECT_TRUE(t.model.can_redo());
  t.model.redo();
  EXPECT_EQ(t.model.cuts(), std::vector<double>{4});
  // Redo puts the step back on the undo side, so the cut can be undone again.
  EXPECT_TRUE(t.model.can_undo());
  EXPECT_FALSE(t.model.can_redo());
}

TEST(Trim, CursorRegionsFollowTheSegmentsAndThePlayhead) {
  Timeline t;
  t.model.set_cuts({5});
  t.model.set_position(2.5);
  // Order counts too. Edge regions are 14 wide and centred: x(0) = 8 gives 1 to 15. The cut at x =
  // 208 appears twice, as the end of one segment and the start of the next. The playhead at x =
  // 108 has a 12-wide head above y = 20 and a 4-wide stem below.
  const std::vector<CursorRegion> expected{
      {CursorKind::PointingHand, 0, 0, 416, 64},      {CursorKind::ResizeLeftRight, 1, 20, 14, 44},
      {CursorKind::ResizeLeftRight, 201, 20, 14, 44}, {CursorKind::ResizeLeftRight, 201, 20, 14, 44},
      {CursorKind::ResizeLeftRight, 401, 20, 14, 44}, {CursorKind::PointingHand, 102, 0, 12, 20},
      {CursorKind::PointingHand, 106, 20, 4, 44},
  };
  EXPECT_EQ(t.model.cursor_regions(), expected);
}

}  // namespace
}  // namespace mph::editor
