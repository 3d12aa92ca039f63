#include "editor/gtk/edit_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace mph::editor::gtk {
namespace {

bool inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x - 1e-9 && inner.y >= outer.y - 1e-9 && inner.x + inner.w <= outer.x + outer.w + 1e-9 &&
         inner.y + inner.h <= outer.y + outer.h + 1e-9;
}
bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The block's rows fill exactly the height `layoutEditControls` gives the footer, at every width it tells
// apart: 102 or 122 points, 58 more with the GIF row.
TEST(TrimBlock, FillsTheFooterHeightOfEveryWidth) {
  struct Case {
    double root;
    bool gif;
  } cases[] = {{1000, false}, {483, false}, {484, false}, {1000, true}, {450, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.root) + (c.gif ? " gif" : ""));
    EditControlsInput controls;
    controls.mode = "trim";
    controls.root_width = c.root;
    controls.gif_setup = c.gif;
    const auto footer = layout_edit_controls(controls);
    const Rect block = edit_block_frame(footer.available, footer.edit_height);
    TrimBlockInput in;
    in.width = block.w;
    in.groups_vertical = footer.trim_groups_vertical;
    in.row_height = footer.trim_row_height;
    in.gif = c.gif;
    in.start_caption_width = 30;
    in.end_caption_width = 26;
    in.speed_width = 60;
    in.rate_caption_width = 70;
    in.fps_width = 20;
    in.width_caption_width = 80;
    in.width_menu_width = 70;
    const auto l = layout_trim_block(in);
    EXPECT_EQ(l.bottom, footer.edit_height);
    const Rect whole{0, 0, block.w, footer.edit_height};
    for (const Rect& r : {l.play, l.timeline, l.row}) EXPECT_TRUE(inside(r, whole));
    EXPECT_FALSE(overlaps(l.timeline, l.row));
    // Inside the row every control fits its height and none covers another.
    const Rect row{0, 0, l.content_width, l.row.h};
    std::vector<Rect> parts{l.start_caption, l.start_field, l.end_caption, l.end_field, l.speed};
    parts.insert(parts.end(), l.tools.begin(), l.tools.end());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_TRUE(inside(parts[i], row)) << i;
      for (std::size_t j = i + 1; j < parts.size(); ++j) EXPECT_FALSE(overlaps(parts[i], parts[j])) << i << "," << j;
    }
    // Captions sit beside their fields when wide and above them when narrow.
    if (footer.trim_groups_vertical)
      EXPECT_LE(l.start_caption.y + l.start_caption.h, l.start_field.y);
    else
      EXPECT_LE(l.start_caption.x + l.start_caption.w, l.start_field.x);
    EXPECT_LT(l.start_field.x, l.end_field.x) << "start, then end, in reading order";
    EXPECT_EQ(l.hint.empty(), !c.gif);
  }
}

// The play button's centre is 10 points below the timeline row's; the timeline takes the rest of the width and
// never less than 140 points in a window (40 embedded); a row wider than the footer scrolls instead of
// squeezing.
TEST(TrimBlock, TimelineWidthAndScrollingRow) {
  struct Case {
    double width;
    bool embedded;
    double timeline;
  } cases[] = {{956, false, 916}, {120, false, 140}, {120, true, 80}, {60, true, 40}};
  for (const auto& c : cases) {
    const auto l = layout_trim_block({.width = c.width, .embedded = c.embedded, .speed_width = 60});
    EXPECT_EQ(l.timeline.w, c.timeline) << c.width;
    EXPECT_EQ(l.timeline.x, 40);
    EXPECT_EQ(l.play.y + l.play.h / 2, 42);
    EXPECT_EQ(l.row.w, c.width) << "the scroll view is as wide as the block";
  }
  const auto l =
      layout_trim_block({.width = 300, .start_caption_width = 30, .end_caption_width = 30, .speed_width = 60});
  // 2 × (30 + 4 + 88) + 2 × 12 + 60 + 7 × (8 + 28)
  EXPECT_EQ(l.content_width, 580);
  EXPECT_EQ(l.tools.back().x + l.tools.back().w, l.content_width);
}

// One row of 24 points from 380 points of footer, a column of 50 below; the four fields share the room
// equally and each letter stands before its field.
TEST(CropRow, OneRowOrTwo) {
  for (bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    const double width = vertical ? 350 : 380;
    const auto l = layout_crop_row(
        {.width = width, .vertical = vertical, .ratio_width = 70, .reset_width = 50, .letter_widths = {10, 10, 9, 9}});
    const Rect whole{0, 0, width, vertical ? 50.0 : 24.0};
    EXPECT_TRUE(inside(l.ratio, whole));
    EXPECT_TRUE(inside(l.reset, whole));
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(inside(l.fields[i], whole)) << i;
      EXPECT_EQ(l.letters[i].w, 12) << "letters are at least 12 points wide";
      EXPECT_EQ(l.letters[i].x + l.letters[i].w + 2, l.fields[i].x);
      EXPECT_EQ(l.fields[i].w, l.fields[0].w);
      EXPECT_GE(l.fields[i].w, 34);
      if (i > 0) {
        EXPECT_EQ(l.letters[i].x, l.fields[i - 1].x + l.fields[i - 1].w + 4);
      }
    }
    if (vertical) {
      EXPECT_EQ(l.fields[0].y, 26);
      EXPECT_EQ(l.ratio.x, (width - 124) / 2) << "the presets centred above the fields";
    } else {
      EXPECT_EQ(l.fields[0].y, 0);
      EXPECT_EQ(l.letters[0].x, 130);
      EXPECT_EQ(l.fields[3].x + l.fields[3].w, width);
    }
  }
}

}  // namespace
}  // namespace mph::editor::gtk
