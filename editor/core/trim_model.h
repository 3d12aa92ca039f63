// The trim timeline's model: one file's kept range, cuts, removed sections and segment speeds, with its undo
// history, zoom and the gestures and keys that change it, on plain geometry (points, y growing downwards).
// Drawing it is the window's business; what is drawn where comes from here.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mph::editor {

struct TimeRange {
  double start = 0;
  double end = 0;
  bool operator==(const TimeRange&) const = default;
};

struct SpeedSegment {
  double start = 0;
  double end = 0;
  double rate = 1;
  bool operator==(const SpeedSegment&) const = default;
};

struct TrimSnapshot {
  double start = 0;
  double end = 0;
  std::vector<double> cuts;
  std::vector<TimeRange> removed;
  std::vector<SpeedSegment> speeds;
  bool operator==(const TrimSnapshot&) const = default;
};

nlohmann::json to_json(const TrimSnapshot& snapshot);

enum class TimelineKey { Character, Escape, Delete, ForwardDelete, Left, Right, Other };

struct KeyPress {
  TimelineKey key = TimelineKey::Other;
  std::string characters;  // for TimelineKey::Character
  bool control = false, option = false, command = false, shift = false, repeat = false;
};

enum class CursorKind { PointingHand, ResizeLeftRight };

struct CursorRegion {
  CursorKind kind;
  double x, y, width, height;
  bool operator==(const CursorRegion&) const = default;
};

class TrimModel {
 public:
  // The control's action after every edit, and the host's notifications.
  std::function<void()> action, selection_changed, history_changed, toggle_playback, beep;
  std::function<void(double)> seek;

  double duration = 0;
  double start = 0;
  double end = 0;
  double visible_start = 0;
  double width = 0;  // bounds
  double height = 64;

  double position() const { return position_; }
  void set_position(double p);
  const std::vector<double>& cuts() const { return cuts_; }
  void set_cuts(std::vector<double> cuts);
  const std::vector<TimeRange>& removed() const { return removed_; }
  void set_removed(std::vector<TimeRange> removed);
  const std::vector<SpeedSegment>& speeds() const { return speeds_; }
  void set_speeds(std::vector<SpeedSegment> speeds) { speeds_ = std::move(speeds); }
  const std::optional<TimeRange>& selected_segment() const { return selected_; }
  double edited_time() const { return edited_time_; }
  double zoom_factor() const { return zoom_ < 1 ? 1 : zoom_; }

  std::vector<TimeRange> visible_segments() const;
  double visible_duration() const;
  double x(double t) const;
  double speed_at(double t) const;

  void snip();
  void delete_section();
  void set_selected_speed(double rate);
  void select_segment_at(double t);
  void undo();
  void redo();
  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }
  void reset_history();
  void zoom_in() { set_zoom_factor(zoom_factor() * 2); }
  void zoom_out() { set_zoom_factor(zoom_factor() * 0.5); }
  void zoom_to_fit() { set_zoom_factor(1); }
  void set_zoom_factor(double z);
  void magnify(double magnification) { set_zoom_factor(zoom_factor() * (1 + magnification)); }
  // Gives false when the event belongs to the enclosing view (no zoom).
  bool scroll(double dx, double dy);

  void mouse_down(double x, double y);
  void mouse_drag(double x, double y);
  void mouse_up();
  // Gives false when the key is not the timeline's.
  bool key(const KeyPress& press);

  std::vector<CursorRegion> cursor_regions() const;

  TrimSnapshot snapshot() const;
  void restore_snapshot(const TrimSnapshot& s);

 private:
  void remember(const TrimSnapshot& old);
  void send() {
    if (action) action();
  }
  void notify_selection() {
    if (selection_changed) selection_changed();
  }
  double time_at(double x) const;

  double position_ = 0;
  std::vector<double> cuts_;
  std::vector<TimeRange> removed_;
  std::vector<SpeedSegment> speeds_;
  std::optional<TimeRange> selected_;
  double edited_time_ = 0;
  double zoom_ = 1;

  std::vector<TrimSnapshot> undo_, redo_;
  enum class Replay { None, Undoing, Redoing } replay_ = Replay::None;

  // One gesture, from mouse-down to mouse-up.
  std::optional<TrimSnapshot> gesture_;
  double down_x_ = 0, down_y_ = 0;
  bool seeking_ = false, moving_start_ = false, dragged_playhead_ = false, may_select_ = false;
  int dragged_edge_ = 0;  // 1 start, 2 end
  TimeRange edge_segment_;
  double lower_ = 0, upper_ = 0;
  std::vector<TimeRange> outside_bay_;
};

}  // namespace mph::editor
