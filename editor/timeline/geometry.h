// Where the trim timeline and the crop overlay draw what, and what a pointer does to the crop rectangle, on
// plain geometry (points, y growing downwards). The widgets draw and wire what this gives.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "editor/core/editor.h"
#include "editor/core/trim_model.h"

namespace mph::editor::timeline {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(double px, double py) const { return px >= x && px <= x + width && py >= y && py <= y + height; }
  bool operator==(const Rect&) const = default;
};

Rect intersection(const Rect& a, const Rect& b);

enum class Cursor { PointingHand, ResizeLeftRight, ResizeUpDown, Crosshair };

struct CursorArea {
  Cursor cursor;
  Rect area;
  bool operator==(const CursorArea&) const = default;
};

// The cursor of the last area holding the point (later areas lie over earlier ones), else `fallback`.
Cursor cursor_at(const std::vector<CursorArea>& areas, double x, double y, Cursor fallback);
std::vector<CursorArea> cursor_areas(const TrimModel& model);

// ---- the crop overlay

// What a crop drag changes: edge bits, or the whole rectangle, or a new one drawn from the press.
enum CropDrag : unsigned {
  kCropLeft = 1,
  kCropRight = 2,
  kCropTop = 4,
  kCropBottom = 8,
  kCropMove = 16,
  kCropNew = 32
};

constexpr double kCropHandleReach = 18;
constexpr double kCropMinimum = 0.01;
constexpr double kCropDot = 8;

// The rectangle over the media, in fractions of its width and height, and the pointer's rules for it. It
// works on the editor's own CropSelection, so the editor reads what the user drew.
class CropOverlayModel {
 public:
  explicit CropOverlayModel(CropSelection& crop) : crop_(crop) {}
  // Told after every drag step and once more on release.
  std::function<void()> changed;
  double view_width = 0, view_height = 0;

  Rect media_rect() const;
  Rect selection_rect() const;
  Point normalized(double x, double y) const;
  unsigned handle_at(double x, double y) const;
  void press(double x, double y);
  void drag(double x, double y);
  void release();
  unsigned drag_kind() const { return drag_; }

  // The eight dots, kept inside the view; none without media.
  std::vector<Point> dot_centres() const;
  std::vector<CursorArea> cursor_areas() const;

 private:
  void notify() {
    if (changed) changed();
  }
  CropSelection& crop_;
  Point anchor_;
  Rect initial_;
  unsigned drag_ = 0;
};

// A scrub letter's value after a drag of `points`: one per point, one per ten with Option (Alt), ten per point
// with Shift (Shift wins), rounded half away from zero.
double scrub_value(double initial, double points, bool shift, bool option);

// ---- the trim timeline

constexpr double kTimelineRuler = 20;
constexpr double kTimelineTrackTop = 22;

struct SegmentDrawing {
  TimeRange range;
  Rect fill;
  bool label = false;  // wider than 65 points
  std::string label_text;
  Point label_at;  // top-left of the text
  Rect label_pill;
  bool clip_word = false;  // wider than 110 points
  Point clip_at;
  Rect clip_pill;
  Rect label_clip;
  bool framed = false;  // outline and handles drawn
  Rect outline;
  double outline_width = 1;
  Rect start_handle, end_handle, start_grip, end_grip;
};

struct MarkerDrawing {
  double middle = 0;
  Rect circle;
  Point triangle[3];
  Rect plus_across, plus_down;
};

struct PlayheadDrawing {
  double x = 0;
  Rect line, knob;
  Point triangle[3];
};

struct TimelineDrawing {
  Rect track;           // the whole source, rounded by 6
  Rect filmstrip_clip;  // the track area the filmstrip is clipped to
  std::vector<Rect> tiles;
  std::vector<SegmentDrawing> segments;
  std::vector<double> cut_lines;
  std::vector<MarkerDrawing> markers;
  PlayheadDrawing playhead;
};

// "%.2f s · %g×": a segment's output length and its speed.
std::string segment_label(const TimeRange& segment, double speed);
TimelineDrawing lay_out_timeline(const TrimModel& model, std::size_t thumbnails);

}  // namespace mph::editor::timeline
