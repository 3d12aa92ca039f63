/*
 * Computes frames for the crop row and the trim block by plain arithmetic, touching no widgets.
 * Each layout function walks a running x from left to right and places a control centred in its
 * row or group, so a later frame depends on the widths before it. The trim block also stacks
 * downwards: the timeline, the scrolling row and, for GIFs, two more lines, with `bottom`
 * following the last. Widths are clamped at zero, so a narrow footer yields empty frames rather
 * than negative ones.
 */
#include "editor/gtk/edit_layout.h"

#include <algorithm>

namespace mph::editor::gtk {

namespace {

constexpr double kLetterLeast = 12;
constexpr double kCaptionGap = 4;  // between a caption and its field
constexpr double kGroupGap = 12;
constexpr double kToolGap = 8;
constexpr double kRowGap = 6;  // between the rows of the block
constexpr double kGifRowHeight = 28, kHintHeight = 18, kRateFieldWidth = 70;

// A frame `h` high centred on the middle of a row `row_h` high starting at `top`.
Rect centred_in_row(double x, double top, double row_h, double w, double h) { return {x, top + (row_h - h) / 2, w, h}; }

}  // namespace

Rect edit_block_frame(double width, double height) {
  return {kEditInset, 0, std::max(0.0, width - 2 * kEditInset), height};
}

CropRowLayout layout_crop_row(const CropRowInput& in) {
  CropRowLayout out;
  // Menu, 4 points and button: 70 and 50 make 124. In a block 380 wide the fields then start at
  // 130 and share 250, so each group is (250 - 12) / 4 = 59.5.
  const double presets = in.ratio_width + 4 + in.reset_width;
  double fields_x = 0, fields_y = 0, fields_w = in.width;
  double px = 0;
  if (in.vertical) {
    px = std::max(0.0, (in.width - presets) / 2);
    fields_y = kControlHeight + 2;
  } else {
    fields_x = presets + 6;
    fields_w = std::max(0.0, in.width - fields_x);
  }
  out.ratio = {px, 0, in.ratio_width, kControlHeight};
  out.reset = {px + in.ratio_width + 4, 0, in.reset_width, kControlHeight};
  // Four groups of equal width, each a letter and its field.
  const double group = std::max(0.0, (fields_w - 3 * 4) / 4);
  for (std::size_t i = 0; i < 4; ++i) {
    const double gx = fields_x + double(i) * (group + 4);
    // The letter gets at least 12 points but never more than its group; in a very narrow group it
    // takes everything and the field's width falls to 0.
    const double letter = std::min(std::max(kLetterLeast, in.letter_widths[i]), group);
    out.letters[i] = {gx, fields_y, letter, kControlHeight};
    out.fields[i] = {gx + letter + 2, fields_y, std::max(0.0, group - letter - 2), kControlHeight};
  }
  return out;
}

TrimBlockLayout layout_trim_block(const TrimBlockInput& in) {
  TrimBlockLayout out;
  const double w = in.width;
  out.play = {0, kTimelineHeight / 2 + 10 - 16, 32, 32};
  // The minimum wins over the block's width: at 120 the timeline is still 140 wide and runs from
  // 40 to 180.
  out.timeline = {40, 0, std::max(w - 40, in.embedded ? 40.0 : 140.0), kTimelineHeight};
  const double row_top = kTimelineHeight + kRowGap, rh = in.row_height;
  out.row = {0, row_top, w, rh};

  // The row's content: the two groups, then the speed menu and the tools.
  double x = 0;
  // Places one caption and field at x and moves x to their right edge; the caller adds the gap
  // that follows. Stacked, in a row 52 high with a caption 16 high, top is (52 - 44) / 2 = 4 and
  // the field starts at 24.
  auto group = [&](double caption_w, Rect& caption, Rect& field) {
    if (in.groups_vertical) {
      const double gw = std::max(caption_w, kTrimFieldWidth);
      const double top = (rh - (in.caption_height + kCaptionGap + kControlHeight)) / 2;
      caption = {x + (gw - caption_w) / 2, top, caption_w, in.caption_height};
      field = {x + (gw - kTrimFieldWidth) / 2, top + in.caption_height + kCaptionGap, kTrimFieldWidth, kControlHeight};
      x += gw;
    } else {
      caption = centred_in_row(x, 0, rh, caption_w, in.caption_height);
      field = centred_in_row(x + caption_w + kCaptionGap, 0, rh, kTrimFieldWidth, kControlHeight);
      x += caption_w + kCaptionGap + kTrimFieldWidth;
    }
  };
  group(in.start_caption_width, out.start_caption, out.start_field);
  x += kGroupGap;
  group(in.end_caption_width, out.end_caption, out.end_field);
  x += kGroupGap;
  out.speed = centred_in_row(x, 0, rh, in.speed_width, kControlHeight);
  x += in.speed_width;
  // The gap comes before each tool, so x ends on the last tool's edge and `content_width` has no
  // trailing gap.
  for (auto& tool : out.tools) {
    x += kToolGap;
    tool = centred_in_row(x, 0, rh, kToolSize, kToolSize);
    x += kToolSize;
  }
  out.content_width = x;
  out.bottom = row_top + rh;

  if (in.gif) {
    const double top = out.bottom + kRowGap;
    const double total = in.rate_caption_width + kToolGap + kRateFieldWidth + kToolGap + in.fps_width + kToolGap +
                         in.width_caption_width + kToolGap + in.width_menu_width;
    // A row wider than the block starts at its left edge and runs past the right one.
    double gx = std::max(0.0, (w - total) / 2);
    auto next = [&](double width, double height) {
      const Rect r = centred_in_row(gx, top, kGifRowHeight, width, height);
      gx += width + kToolGap;
      return r;
    };
    out.rate_caption = next(in.rate_caption_width, in.caption_height);
    out.rate_field = next(kRateFieldWidth, kControlHeight);
    out.fps = next(in.fps_width, in.caption_height);
    out.width_caption = next(in.width_caption_width, in.caption_height);
    out.width_menu = next(in.width_menu_width, kControlHeight);
    out.hint = {0, top + kGifRowHeight + kRowGap, w, kHintHeight};
    // The GIF row and its hint add 6 + 28 + 6 + 18 = 58 points.
    out.bottom = out.hint.y + out.hint.h;
  }
  return out;
}

}  // namespace mph::editor::gtk
