// Where the footer's edit controls go: the crop row (ratio menu, reset button, four fields with their scrub
// letters) and the trim block (play button and timeline, the scrolling row of start and end fields and tools,
// and the GIF row with its hint). Pure functions over measured sizes; frames are in top-left coordinates of
// the block, which the footer places 10 points in from each side.
#pragma once

#include <array>

#include "editor/gtk/layout.h"

namespace mph::editor::gtk {

constexpr double kEditInset = 10;  // the block's inset from each side of the footer
constexpr double kControlHeight = 24;

// The block's frame in a footer `width` wide.
Rect edit_block_frame(double width, double height);

struct CropRowInput {
  double width = 0;  // the block's width
  bool vertical = false;
  double ratio_width = 0, reset_width = 0;
  std::array<double, 4> letter_widths{};  // W, H, X, Y
};
struct CropRowLayout {
  Rect ratio, reset;
  std::array<Rect, 4> letters, fields;  // W, H, X, Y
};
CropRowLayout layout_crop_row(const CropRowInput& in);

constexpr int kTrimTools = 7;  // cut, delete, undo, redo, zoom out, zoom in, fit
constexpr double kTimelineHeight = 64;
constexpr double kTrimFieldWidth = 88;
constexpr double kToolSize = 28;

struct TrimBlockInput {
  double width = 0;
  bool groups_vertical = false;  // captions above their fields
  double row_height = 32;
  bool gif = false;
  bool embedded = false;  // the timeline may then shrink to 40 points instead of 140
  double start_caption_width = 0, end_caption_width = 0, caption_height = 16;
  double speed_width = 0;
  // The GIF row: the captions before the frame-rate field, after it ("fps") and before the width menu.
  double rate_caption_width = 0, fps_width = 0, width_caption_width = 0, width_menu_width = 0;
};
struct TrimBlockLayout {
  Rect play, timeline;
  Rect row;  // the scrolling row, in the block
  // Inside the row's content, which is `content_width` wide and as high as the row.
  double content_width = 0;
  Rect start_caption, start_field, end_caption, end_field, speed;
  std::array<Rect, kTrimTools> tools;
  // The GIF row and hint, in the block; empty without GIF setup.
  Rect rate_caption, rate_field, fps, width_caption, width_menu, hint;
  double bottom = 0;  // the lowest edge of the block's content
};
TrimBlockLayout layout_trim_block(const TrimBlockInput& in);

}  // namespace mph::editor::gtk
