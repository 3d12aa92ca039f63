/*
 * Holds the edit of one clip on a timeline: the trimmed range, cuts, removed stretches and speeds,
 * with undo, zoom and pointer and key handling. Segments are not stored but worked out from the
 * cuts and removed ranges. An edit takes a snapshot, changes the fields, files the old snapshot
 * with remember and then calls send. A drag instead keeps its first snapshot in gesture_ and files
 * it on mouse_up, so a whole drag is one undo step; mouse_down, mouse_drag and mouse_up must come
 * in that order.
 */
#include "editor/core/trim_model.h"

#include <algorithm>
#include <cmath>

namespace mph::editor {

namespace {

constexpr double kRuler = 20;     // the band above the track
constexpr double kEdgeReach = 7;  // points around a segment edge that grab it
constexpr std::size_t kUndoLevels = 100;

}  // namespace

nlohmann::json to_json(const TrimSnapshot& s) {
  auto removed = nlohmann::json::array();
  for (const auto& r : s.removed) removed.push_back({{"start", r.start}, {"end", r.end}});
  auto speeds = nlohmann::json::array();
  for (const auto& v : s.speeds) speeds.push_back({{"start", v.start}, {"end", v.end}, {"rate", v.rate}});
  return {{"start", s.start}, {"end", s.end}, {"cuts", s.cuts}, {"removed", removed}, {"speeds", speeds}};
}

void TrimModel::set_cuts(std::vector<double> cuts) {
  cuts_ = std::move(cuts);
  // The selection is a copied time range, which may match no segment once the cuts change.
  selected_.reset();
}

void TrimModel::set_removed(std::vector<TimeRange> removed) {
  removed_ = std::move(removed);
  selected_.reset();
}

// The floor of 0.001 keeps x() from dividing by zero while the duration is 0.
double TrimModel::visible_duration() const { return std::max(duration, 0.001) / zoom_factor(); }

// Leaves 8 points free at each side. With width 416 and 10 s in view from 0, 5 s lies at 8 + 0.5 *
// 400 = 208.
double TrimModel::x(double t) const { return 8 + (t - visible_start) / visible_duration() * (width - 16); }

// The inverse of x(), held within the clip, so a pointer beyond the margins gives 0 or the
// duration.
double TrimModel::time_at(double px) const {
  return std::min(std::max(visible_start + (px - 8) / std::max(width - 16, 1.0) * visible_duration(), 0.0), duration);
}

double TrimModel::speed_at(double t) const {
  // Searches from the newest entry back: a later speed overrides earlier ones that overlap it,
  // which stay in the list.
  for (auto it = speeds_.rbegin(); it != speeds_.rend(); ++it)
    if (it->start <= t && t < it->end) return it->rate;
  return 1;
}

// Splits the trimmed range at the cuts, then takes the removed stretches out of each piece. With
// range 0 to 10, a cut at 4 and 2 to 5 removed, the pieces 0 to 4 and 4 to 10 become 0 to 2 and 5
// to 10. The cuts must be in ascending order, as snip leaves them.
std::vector<TimeRange> TrimModel::visible_segments() const {
  std::vector<double> bounds{start};
  for (double c : cuts_)
    if (c > start && c < end) bounds.push_back(c);
  bounds.push_back(end);
  auto sorted = removed_;
  // The sweep below moves f only forwards, so it needs the ranges by start; removed_ itself keeps
  // its order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<TimeRange> out;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    double f = bounds[i];
    const double h = bounds[i + 1];
    for (const auto& r : sorted) {
      const double t = r.start;
      const double v = std::min(h, r.end);
      if (std::max(f, t) < v) {
        if (f < t) out.push_back({f, t});
        f = std::max(f, v);
      }
    }
    if (f < h) out.push_back({f, h});
  }
  return out;
}

TrimSnapshot TrimModel::snapshot() const { return {start, end, cuts_, removed_, speeds_}; }

// Call it after the change, with the state from before. An unchanged state is not filed, so a
// click that edits nothing adds no undo step.
void TrimModel::remember(const TrimSnapshot& old) {
  if (old == snapshot()) return;
  // Undoing files the step on the redo list and redoing on the undo list, as an undo manager does.
  auto& list = replay_ == Replay::Undoing ? redo_ : undo_;
  // A fresh edit makes the undone steps unreachable; a replay must keep them.
  if (replay_ == Replay::None) redo_.clear();
  list.push_back(old);
  if (list.size() > kUndoLevels) list.erase(list.begin());
  if (history_changed) history_changed();
}

void TrimModel::restore_snapshot(const TrimSnapshot& s) {
  const auto current = snapshot();
  start = s.start;
  end = s.end;
  set_cuts(s.cuts);
  set_removed(s.removed);
  speeds_ = s.speeds;
  // Files the state being left on the opposite list, as chosen by replay_, which undo and redo set
  // beforehand.
  remember(current);
  edited_time_ = position_;
  send();
}

void TrimModel::undo() {
  if (undo_.empty()) return;
  auto step = undo_.back();
  undo_.pop_back();
  replay_ = Replay::Undoing;
  restore_snapshot(step);
  replay_ = Replay::None;
  // Needed besides the call in remember, which returns early when the step equals the current
  // state although the undo list has become shorter.
  if (history_changed) history_changed();
}

void TrimModel::redo() {
  if (redo_.empty()) return;
  auto step = redo_.back();
  redo_.pop_back();
  replay_ = Replay::Redoing;
  restore_snapshot(step);
  replay_ = Replay::None;
  if (history_changed) history_changed();
}

void TrimModel::reset_history() {
  undo_.clear();
  redo_.clear();
  if (history_changed) history_changed();
}

void TrimModel::snip() {
  const double p = position_;
  // A cut within a millisecond of either end would leave a practically empty segment.
  if (p <= start + 0.001 || p >= end - 0.001) return;
  for (double c : cuts_)
    if (std::abs(c - p) <= 0.001) return;
  // Both comparisons are strict, so a cut exactly on the edge of a removed stretch is allowed.
  for (const auto& r : removed_)
    if (r.start < p && p < r.end) return;
  const auto old = snapshot();
  auto cuts = cuts_;
  cuts.push_back(p);
  std::sort(cuts.begin(), cuts.end());
  set_cuts(std::move(cuts));
  remember(old);
  edited_time_ = p;
  send();
}

void TrimModel::delete_section() {
  if (!selected_) return;
  // Copied out first, because set_removed clears selected_.
  const auto [a, b] = *selected_;
  // Time that would be left. With range 0 to 10, 4 to 10 removed and 0 to 4 selected, it is 10 - 4
  // - 6 = 0, so the delete is refused with a beep.
  double remainder = (end - start) - (b - a);
  for (const auto& r : removed_) remainder -= std::max(std::min(end, r.end) - std::max(start, r.start), 0.0);
  if (remainder < 0.001) {
    if (beep) beep();
    return;
  }
  const auto old = snapshot();
  auto removed = removed_;
  removed.push_back({a, b});
  set_removed(std::move(removed));
  remember(old);
  edited_time_ = position_;
  send();
}

// Sets the rate for the whole stretch between the neighbouring cuts, which can be wider than the
// selection when part of it is removed. NaN and rates outside 0.25 to 4 are ignored.
void TrimModel::set_selected_speed(double rate) {
  if (!selected_ || !std::isfinite(rate) || rate < 0.25 || rate > 4) return;
  double lower = start, upper = end;
  // The middle lies clear of the cuts at the selection's own edges, so each falls on its proper
  // side.
  const double middle = (selected_->start + selected_->end) / 2;
  for (double c : cuts_) {
    if (c > middle)
      upper = std::min(upper, c);
    else
      lower = std::max(lower, c);
  }
  const auto old = snapshot();
  speeds_.push_back({lower, upper, rate});
  remember(old);
  edited_time_ = selected_->start;
  send();
  notify_selection();
}

// Starts from the trimmed range and narrows it to the nearest cut or removed stretch on each side
// of t. With a cut at 4 and 6 to 8 removed, t = 5 selects 4 to 6. A removed or trimmed-off time
// leaves nothing selected.
void TrimModel::select_segment_at(double t) {
  selected_.reset();
  if (t < start || t >= end) return;
  for (const auto& r : removed_)
    if (r.start <= t && t < r.end) return;
  double lower = start, upper = end;
  for (double c : cuts_) {
    if (c > t)
      upper = std::min(upper, c);
    else
      lower = std::max(lower, c);
  }
  for (const auto& r : removed_) {
    if (r.end <= t)
      lower = std::max(lower, r.end);
    else if (r.start > t)
      upper = std::min(upper, r.start);
  }
  selected_ = TimeRange{lower, upper};
  notify_selection();
}

void TrimModel::set_zoom_factor(double z) {
  const double vd = visible_duration();
  // Zooms around the playhead if it is in view, else around the middle of the view. Going from
  // factor 1 to 2 on a 10 s clip with the playhead at 4 shows 5 s from 4 - 2.5 = 1.5.
  const double anchor =
      position_ >= visible_start && position_ <= visible_start + vd ? position_ : visible_start + vd / 2;
  zoom_ = std::min(std::max(z, 1.0), 64.0);
  visible_start = std::max(std::min(duration - visible_duration(), anchor - visible_duration() / 2), 0.0);
  notify_selection();
}

bool TrimModel::scroll(double dx, double dy) {
  if (zoom_factor() <= 1) return false;
  visible_start += (dx + dy) * visible_duration() / std::max(width - 16, 1.0);
  visible_start = std::min(std::max(visible_start, 0.0), std::max(duration - visible_duration(), 0.0));
  notify_selection();
  return true;
}

void TrimModel::set_position(double p) {
  position_ = std::min(std::max(p, 0.0), duration);
  const double vd = visible_duration();
  // The view moves only when the playhead leaves it, and then centres on it.
  if (zoom_factor() > 1 && (position_ < visible_start || position_ > visible_start + vd))
    visible_start = std::max(std::min(duration - vd, position_ - vd / 2), 0.0);
}

// Tries the targets in a fixed order: playhead, the middle of a removed stretch in the ruler, a
// segment edge, then the trim ends or a plain seek. The first hit decides what mouse_drag does
// until the button is released.
void TrimModel::mouse_down(double px, double py) {
  dragged_edge_ = 0;
  gesture_.reset();
  down_x_ = px;
  down_y_ = py;
  dragged_playhead_ = false;
  may_select_ = py >= kRuler;

  const double head = x(position_);
  if (py >= 0 && py <= height && std::abs(px - head) <= (py <= kRuler ? 6 : 2)) {
    seeking_ = true;
    gesture_ = snapshot();
    if (py <= kRuler) selected_.reset();
    mouse_drag(px, py);
    return;
  }
  if (py <= kRuler) {
    for (std::size_t i = 0; i < removed_.size(); ++i) {
      const double middle = x((removed_[i].start + removed_[i].end) / 2);
      // A click here brings the removed stretch back. The step is filed at once and gesture_ stays
      // empty, so mouse_up files nothing more.
      if (std::abs(px - middle) <= 12) {
        const auto old = snapshot();
        auto removed = removed_;
        removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(i));
        set_removed(std::move(removed));
        remember(old);
        edited_time_ = position_;
        send();
        return;
      }
    }
  }
  // Two segments can meet at a cut. The selected one keeps its edge there instead of losing it to
  // its neighbour.
  const bool near_selected =
      selected_ && (std::abs(px - x(selected_->start)) <= kEdgeReach || std::abs(px - x(selected_->end)) <= kEdgeReach);
  if (py >= kRuler && !cuts_.empty() && !near_selected) {
    for (const auto& s : visible_segments()) {
      if (x(s.start) <= px && px <= x(s.end) &&
          (std::abs(px - x(s.start)) <= kEdgeReach || std::abs(px - x(s.end)) <= kEdgeReach)) {
        selected_ = s;
        break;
      }
    }
  }
  if (py >= kRuler && selected_) {
    if (std::abs(px - x(selected_->start)) <= kEdgeReach)
      dragged_edge_ = 1;
    else if (std::abs(px - x(selected_->end)) <= kEdgeReach)
      dragged_edge_ = 2;
    if (dragged_edge_ != 0) {
      gesture_ = snapshot();
      // The segment as it was at the press; each drag event is worked out from it, not from the
      // last result.
      edge_segment_ = *selected_;
      lower_ = start;
      upper_ = end;
      const double middle = (edge_segment_.start + edge_segment_.end) / 2;
      for (double c : cuts_) {
        if (c > middle)
          upper_ = std::min(upper_, c);
        else
          lower_ = std::max(lower_, c);
      }
      // Removed stretches beyond the neighbouring cuts are set aside, so the drag cannot alter
      // them.
      outside_bay_.clear();
      for (const auto& r : removed_)
        if (r.end <= lower_ || r.start >= upper_) outside_bay_.push_back(r);
      seeking_ = false;
      return;
    }
  }
  if (py <= kRuler) selected_.reset();
  gesture_ = snapshot();
  const double ds = std::abs(px - x(start));
  const double de = std::abs(px - x(end));
  // Within 8 points of a trim end, below the ruler, the drag moves that end; elsewhere it seeks.
  seeking_ = py < kRuler || std::min(ds, de) > 8;
  moving_start_ = ds < de;
  mouse_drag(px, py);
}

void TrimModel::mouse_drag(double px, double py) {
  const double t = time_at(px);
  if (dragged_edge_ != 0) {
    double a = edge_segment_.start, b = edge_segment_.end;
    // The edge stops at the neighbouring cut and keeps the segment at least 0.04 s long. Dragging
    // the end of a segment 0 to 4 back to 3, with a cut at 4, removes 3 to 4.
    if (dragged_edge_ == 1)
      a = std::max(lower_, std::min(b - 0.04, t));
    else
      b = std::min(upper_, std::max(a + 0.04, t));
    // Only the removed time beside the dragged edge changes: sections on the segment's other side stay.
    std::vector<TimeRange> removed = outside_bay_;
    std::vector<TimeRange> other_side;
    for (const auto& r : removed_) {
      const bool in_bay = !(r.end <= lower_ || r.start >= upper_);
      if (!in_bay) continue;
      // The 1e-9 margin absorbs rounding where a removed stretch touches the segment.
      if (dragged_edge_ == 1 ? r.start >= edge_segment_.end - 1e-9 : r.end <= edge_segment_.start + 1e-9)
        other_side.push_back(r);
    }
    if (dragged_edge_ == 2) removed.insert(removed.end(), other_side.begin(), other_side.end());
    if (dragged_edge_ == 1 && a > lower_ + 0.000001) removed.push_back({lower_, a});
    if (dragged_edge_ == 2 && b < upper_ - 0.000001) removed.push_back({b, upper_});
    if (dragged_edge_ == 1) removed.insert(removed.end(), other_side.begin(), other_side.end());
    // Assigned directly, since set_removed would drop the selection in the middle of the drag.
    removed_ = std::move(removed);
    selected_ = TimeRange{a, b};
    edited_time_ = dragged_edge_ == 1 ? a : b;
    send();
    return;
  }
  if (seeking_) {
    // Movement of up to 3 points still counts as a click, which mouse_up can turn into a
    // selection.
    if (std::hypot(px - down_x_, py - down_y_) > 3) {
      dragged_playhead_ = true;
      selected_.reset();
    }
    set_position(t);
    if (seek) seek(position_);
    return;
  }
  // Keeps start and end apart, by less than 0.04 s if the clip itself is shorter.
  const double gap = std::min(duration, 0.04);
  if (moving_start_) {
    start = std::min(t, end - gap);
    edited_time_ = start;
  } else {
    end = std::max(t, start + gap);
    edited_time_ = end;
  }
  send();
}

void TrimModel::mouse_up() {
  if (gesture_) {
    if (seeking_ && !dragged_playhead_ && may_select_) {
      const auto before = selected_;
      select_segment_at(position_);
      // A second click on the selected segment deselects it.
      if (before && selected_ && *before == *selected_) selected_.reset();
    }
    remember(*gesture_);
  }
  gesture_.reset();
  dragged_edge_ = 0;
  notify_selection();
}

// Answers true when the key was used, even if nothing changed, as with Delete and no selection.
bool TrimModel::key(const KeyPress& k) {
  const bool modified = k.control || k.option || k.command;
  switch (k.key) {
    case TimelineKey::Escape:
      selected_.reset();
      notify_selection();
      return true;
    case TimelineKey::Delete:
    case TimelineKey::ForwardDelete: delete_section(); return true;
    case TimelineKey::Left:
    case TimelineKey::Right: {
      const double step = (k.shift ? 1 : 0.1) * (k.key == TimelineKey::Left ? -1 : 1);
      set_position(position_ + step);
      if (seek) seek(position_);
      return true;
    }
    case TimelineKey::Character: {
      std::string c = k.characters;
      // Shift or caps lock gives "Z", which must still match below. The unsigned char parameter
      // keeps tolower within its valid range.
      std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (c == " " && !modified && !k.repeat) {
        if (toggle_playback) toggle_playback();
        return true;
      }
      if ((c == "s" || c == "c") && !modified && !k.repeat) {
        snip();
        return true;
      }
      if (c == "d" && !modified && !k.repeat) {
        delete_section();
        return true;
      }
      if (c == "z" && k.command && !k.control && !k.option) {
        if (k.shift)
          redo();
        else
          undo();
        return true;
      }
      return false;
    }
    case TimelineKey::Other: return false;
  }
  return false;
}

// The widths follow the reach used in mouse_down: 7 points around segment edges, and 6 in the
// ruler or 2 below it around the playhead. Change them together, or the cursor will promise a drag
// that does not start.
std::vector<CursorRegion> TrimModel::cursor_regions() const {
  std::vector<CursorRegion> out{{CursorKind::PointingHand, 0, 0, width, height}};
  for (const auto& s : visible_segments()) {
    out.push_back({CursorKind::ResizeLeftRight, x(s.start) - 7, kRuler, 14, height - kRuler});
    out.push_back({CursorKind::ResizeLeftRight, x(s.end) - 7, kRuler, 14, height - kRuler});
  }
  const double head = x(position_);
  out.push_back({CursorKind::PointingHand, head - 6, 0, 12, kRuler});
  out.push_back({CursorKind::PointingHand, head - 2, kRuler, 4, height - kRuler});
  return out;
}

}  // namespace mph::editor
