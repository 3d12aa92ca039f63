/*
 * Turns the trim model and the crop selection into rectangles, points and cursors in view points,
 * and pointer moves back into fractions of the media. Crop work goes through `media_rect`, which
 * places the media in the view: `selection_rect` maps out from it and `normalized` maps back. A
 * press records the anchor, the starting rectangle and what was grabbed; the drags that follow
 * read these, so `press` must come first. The timeline layout is computed afresh from the model at
 * each call and keeps no state.
 */
#include "editor/timeline/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mph::editor::timeline {

Rect intersection(const Rect& a, const Rect& b) {
  const double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  // Rectangles that only touch count as apart and give the empty rectangle at the origin.
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

Cursor cursor_at(const std::vector<CursorArea>& areas, double x, double y, Cursor fallback) {
  for (auto it = areas.rbegin(); it != areas.rend(); ++it)
    if (it->area.contains(x, y)) return it->cursor;
  return fallback;
}

std::vector<CursorArea> cursor_areas(const TrimModel& model) {
  std::vector<CursorArea> out;
  // The model's order is kept because `cursor_at` lets later areas win. A kind other than
  // ResizeLeftRight shows the pointing hand.
  for (const auto& r : model.cursor_regions())
    out.push_back({r.kind == CursorKind::ResizeLeftRight ? Cursor::ResizeLeftRight : Cursor::PointingHand,
                   {r.x, r.y, r.width, r.height}});
  return out;
}

// ---- the crop overlay

Rect CropOverlayModel::media_rect() const {
  const double w = crop_.media_width, h = crop_.media_height;
  if (w <= 0 || h <= 0) return {};
  // The smaller scale fits the whole media in the view, centred with bars on the other axis. 1280
  // × 720 in 640 × 400 takes 0.5, not 0.56, and lies at (0, 20, 640, 360).
  const double s = std::min(view_width / w, view_height / h);
  return {(view_width - w * s) / 2, (view_height - h * s) / 2, w * s, h * s};
}

Rect CropOverlayModel::selection_rect() const {
  const Rect m = media_rect();
  return {m.x + crop_.x * m.width, m.y + crop_.y * m.height, m.width * crop_.width, m.height * crop_.height};
}

Point CropOverlayModel::normalized(double x, double y) const {
  const Rect m = media_rect();
  // The floor of 1 avoids dividing by zero without media; view points then count directly as
  // fractions. Clamping means a pointer outside the media acts as if on its border.
  return {std::clamp((x - m.x) / std::max(m.width, 1.0), 0.0, 1.0),
          std::clamp((y - m.y) / std::max(m.height, 1.0), 0.0, 1.0)};
}

unsigned CropOverlayModel::handle_at(double x, double y) const {
  const Rect r = selection_rect();
  const double reach = kCropHandleReach;
  if (x < r.x - reach || x > r.x + r.width + reach || y < r.y - reach || y > r.y + r.height + reach) return 0;
  unsigned edges = 0;
  // Left is tried before right, and top before bottom, so a selection narrower than the reach
  // gives its left or top edge and never two opposite bits. One bit from each axis is a corner; 0
  // means too far out or well inside.
  if (std::abs(x - r.x) <= reach)
    edges |= kCropLeft;
  else if (std::abs(x - (r.x + r.width)) <= reach)
    edges |= kCropRight;
  if (std::abs(y - r.y) <= reach)
    edges |= kCropTop;
  else if (std::abs(y - (r.y + r.height)) <= reach)
    edges |= kCropBottom;
  return edges;
}

void CropOverlayModel::press(double x, double y) {
  anchor_ = normalized(x, y);
  // Drags work from this copy and not from the last step, so the result depends only on where the
  // pointer is now.
  initial_ = {crop_.x, crop_.y, crop_.width, crop_.height};
  drag_ = handle_at(x, y);
  if (drag_ == 0) {
    const Rect r = selection_rect();
    drag_ = r.contains(x, y) ? kCropMove : kCropNew;
  }
}

void CropOverlayModel::drag(double x, double y) {
  const auto [px, py] = normalized(x, y);
  const auto [ax, ay] = anchor_;
  const auto [ix, iy, iw, ih] = initial_;
  if (drag_ == kCropMove) {
    // The size stays, so only the position is limited. From x 0.25 and width 0.5, a press at 0.5
    // dragged to 1 asks for 0.75 and stops at 0.5, flush right.
    crop_.x = std::max(std::min(px + ix - ax, 1 - iw), 0.0);
    crop_.y = std::max(std::min(py + iy - ay, 1 - ih), 0.0);
    crop_.width = iw;
    crop_.height = ih;
    return notify();
  }
  double left = ix, right = ix + iw, top = iy, bottom = iy + ih;
  if (drag_ == kCropNew) {
    left = std::min(ax, px);
    right = std::max(ax, px);
    top = std::min(ay, py);
    bottom = std::max(ay, py);
  } else {
    // Edges move by the pointer's travel, so a press beside an edge does not make it jump. Pressed
    // at 0.234 and dragged to 0.334, a left edge at 0.25 goes to 0.35. Each edge stops 0.01 short
    // of the opposite one, so the rectangle cannot turn inside out.
    if (drag_ & kCropLeft) left = std::max(std::min(px + ix - ax, right - kCropMinimum), 0.0);
    if (drag_ & kCropRight) right = std::min(std::max(px + (ix + iw) - ax, left + kCropMinimum), 1.0);
    if (drag_ & kCropTop) top = std::max(std::min(py + iy - ay, bottom - kCropMinimum), 0.0);
    if (drag_ & kCropBottom) bottom = std::min(std::max(py + (iy + ih) - ay, top + kCropMinimum), 1.0);
  }
  double w = std::max(right - left, kCropMinimum);
  double h = std::max(bottom - top, kCropMinimum);
  // A ratio of 0 leaves the shape free. The media size is needed because equal fractions of width
  // and height are not equal pixels.
  if (crop_.ratio > 0 && crop_.media_width > 0 && crop_.media_height > 0) {
    // The ratio in fractions of the media: the height follows the width until it meets the bottom.
    const double k = crop_.ratio * crop_.media_height / crop_.media_width;
    // For a square on 1280 × 720, k is 0.5625, so a width of 0.45 gives a height of 0.8, both 576
    // pixels. A moved bottom edge has no effect here, since the width alone sets the height.
    h = w / k;
    if (h > 1 - top) {
      h = 1 - top;
      w = (1 - top) * k;
    }
  }
  // Keeps the rectangle inside the media when the minimum size was applied close to the right or
  // bottom border.
  crop_.x = std::max(left, 0.0);
  crop_.y = std::max(top, 0.0);
  crop_.width = std::min(w, 1 - left);
  crop_.height = std::min(h, 1 - top);
  notify();
}

// The kind of drag stays readable until the next press.
void CropOverlayModel::release() { notify(); }

std::vector<Point> CropOverlayModel::dot_centres() const {
  if (media_rect().empty()) return {};
  const Rect r = selection_rect();
  const double half = kCropDot / 2;
  const double xs[] = {r.x, r.x + r.width / 2, r.x + r.width};
  const double ys[] = {r.y, r.y + r.height / 2, r.y + r.height};
  std::vector<Point> out;
  // Goes column by column, so the first dot is top left and the last bottom right. Each centre
  // stays half a dot from the view's border so that the whole dot shows.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (i == 1 && j == 1) continue;
      out.push_back(
          {std::max(std::min(xs[i], view_width - half), half), std::max(std::min(ys[j], view_height - half), half)});
    }
  return out;
}

std::vector<CursorArea> CropOverlayModel::cursor_areas() const {
  const Rect bounds{0, 0, view_width, view_height};
  const Rect r = selection_rect();
  const double reach = kCropHandleReach;
  std::vector<CursorArea> out{{Cursor::Crosshair, bounds}};
  for (double x : {r.x, r.x + r.width}) {
    // The strip reaches 18 points to either side of the edge but leaves out as much at both ends,
    // so corners keep the crosshair. A side of 36 points or less leaves no strip.
    const Rect area = intersection({x - reach, r.y + reach, 2 * reach, std::max(r.height - 2 * reach, 0.0)}, bounds);
    if (!area.empty()) out.push_back({Cursor::ResizeLeftRight, area});
  }
  for (double y : {r.y, r.y + r.height}) {
    const Rect area = intersection({r.x + reach, y - reach, std::max(r.width - 2 * reach, 0.0), 2 * reach}, bounds);
    if (!area.empty()) out.push_back({Cursor::ResizeUpDown, area});
  }
  return out;
}

double scrub_value(double initial, double points, bool shift, bool option) {
  const double step = shift ? 10 : option ? 0.1 : 1;
  // The sum is rounded, not the travel alone, so a fractional start becomes whole even at 0
  // points.
  return std::round(initial + points * step);
}

// ---- the trim timeline

std::string segment_label(const TimeRange& segment, double speed) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s · %g×", (segment.end - segment.start) / speed, speed);
  return text;
}

TimelineDrawing lay_out_timeline(const TrimModel& model, std::size_t thumbnails) {
  const double width = model.width, height = model.height;
  const double track_height = std::max(height - 24, 1.0);
  const double track_bottom = kTimelineTrackTop + track_height;
  TimelineDrawing d;
  const double x0 = model.x(0);
  d.track = {x0, kTimelineTrackTop, model.x(model.duration) - x0, track_height};
  d.filmstrip_clip = {8, kTimelineTrackTop, std::max(width - 16, 1.0), track_height};
  const double strip = model.zoom_factor() * (width - 16);
  // A single thumbnail fills the strip, and none avoids a division by zero. Tiles are a point
  // wider than their step so that no seam shows.
  const double tile = thumbnails < 2 ? strip : strip / static_cast<double>(thumbnails);
  for (std::size_t i = 0; i < thumbnails; ++i)
    d.tiles.push_back({x0 + static_cast<double>(i) * tile, kTimelineTrackTop, tile + 1, track_height});

  const auto& selected = model.selected_segment();
  for (const auto& s : model.visible_segments()) {
    const double xs = model.x(s.start), xe = model.x(s.end), span = xe - xs;
    if (xe < 0 || xs > width) continue;
    SegmentDrawing g;
    g.range = s;
    g.fill = {xs + 1, kTimelineTrackTop, std::max(span - 2, 1.0), track_height};
    // Labels start 12 points into the segment, or into the visible track when the segment begins
    // left of it. With a start at -872 the text still stands at 20.
    const double lx = std::max(xs, 8.0) + 12;
    g.label_clip = {xs + 10, kTimelineTrackTop + 2, std::max(span - 20, 0.0), std::max(track_height - 4, 0.0)};
    if (span > 65) {
      g.label = true;
      // The speed is read at the middle, where it cannot be mistaken for a neighbour's at a shared
      // border.
      g.label_text = segment_label(s, model.speed_at((s.start + s.end) / 2));
      g.label_at = {lx, track_bottom - 17};
      g.label_pill = {lx - 6, track_bottom - 19, 96, 16};
    }
    if (span > 110) {
      g.clip_word = true;
      g.clip_at = {lx, 25};
      g.clip_pill = {lx - 6, 24, 30, 14};
    }
    // Frames and handles need the segment to reach the area between the 8-point margins; one that
    // shows only in a margin gets just its fill.
    if (xe >= 8 && xs <= width - 8) {
      g.framed = true;
      g.outline = {xs + 1.5, 23.5, std::max(span - 3, 1.0), std::max(height - 27, 1.0)};
      g.outline_width = selected && *selected == s ? 3 : 1;
      g.start_handle = {xs, kTimelineTrackTop, 6, height - 24};
      g.end_handle = {xe - 6, kTimelineTrackTop, 6, height - 24};
      const double grip_middle = (kTimelineRuler + height) / 2;
      g.start_grip = {xs + 2, grip_middle - 6, 2, 12};
      g.end_grip = {xe - 4, grip_middle - 6, 2, 12};
    }
    d.segments.push_back(std::move(g));
  }
  // Cut lines and markers are not filtered by the view, so with zoom some can lie outside it.
  for (double c : model.cuts()) d.cut_lines.push_back(model.x(c));
  for (const auto& r : model.removed()) {
    const double m = model.x((r.start + r.end) / 2);
    d.markers.push_back(
        {m, {m - 8, 0, 16, 16}, {{m - 4, 13}, {m + 4, 13}, {m, 20}}, {m - 4, 7, 8, 2}, {m - 1, 4, 2, 8}});
  }
  const double px = model.x(model.position());
  d.playhead = {px, {px - 0.75, 8, 1.5, height - 8}, {px - 4, 1, 8, 8}, {{px - 3, 7}, {px + 3, 7}, {px, 12}}};
  return d;
}

}  // namespace mph::editor::timeline
