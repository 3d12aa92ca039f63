// The editor embedded over the converter's page: the page's updates in the order they apply, the mapping of
// page rectangles onto the host, the regions left to the page, and suspension of previews.
#include <algorithm>
#include <cmath>
#include <utility>

#include "editor/core/editor.h"
#include "editor/core/json_fields.h"

namespace mph::editor {
namespace {

using fields::number;

// The keys of an update that are kept as the page's geometry, for views that come back to it.
constexpr const char* kGeometryKeys[] = {"rect",    "afterRect",  "controlsRect",   "split",
                                         "visible", "exclusions", "viewportHeight", "controlSpacing"};

// A boolean counts as it is and a number counts when it is not 0. A string, null, array or object
// is false, so the word "true" in quotes switches nothing on.
bool truth(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

// Gives 0 for a non-object, an absent key or a value of another type instead of throwing.
// place_embedded_views relies on this when it passes a null json for a missing afterRect.
double number_or_zero(const json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

// The part of `r` inside a view of size w x h at the origin.
HostRect clipped(const HostRect& r, double w, double h) {
  // Works on corners, so a region that starts before the view loses that part. In a view of 300 x
  // 40, {250, -60, 100, 200} has corners (250, 0) and (300, 40) and gives {250, 0, 50, 40}.
  const double x0 = std::max(r.x, 0.0), y0 = std::max(r.y, 0.0);
  const double x1 = std::min(r.x + r.w, w), y1 = std::min(r.y + r.h, h);
  // A region wholly outside has its far edge before its near one. The floor of 0 makes that an
  // empty rectangle, which cut_embedded_views skips.
  return {x0, y0, std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0)};
}

// The strip of the coordinate view above the page's viewport.
double viewport_offset(EditorView* view, double viewport_height) {
  const double height = view ? view->embedded_coordinate_height() : 0;
  // No strip exists until a positive viewport height is known. For a coordinate height of 628, a
  // viewport of 600 gives 28, and one of 700 gives 0 rather than an upward shift.
  return viewport_height > 0 ? std::max(height - viewport_height, 0.0) : 0;
}

// A colour the page writes as [red, green, blue, alpha], each 0 to 1; any other form is none.
std::optional<Rgba> colour_of(const json& style, const char* key) {
  if (!style.is_object() || !style.contains(key)) return std::nullopt;
  const json& parts = style[key];
  // The size is tested before the parts are indexed, and the parts are tested as numbers because
  // get<double>() throws on a string.
  if (!parts.is_array() || parts.size() != 4) return std::nullopt;
  for (const auto& part : parts)
    if (!part.is_number()) return std::nullopt;
  return Rgba{parts[0].get<double>(), parts[1].get<double>(), parts[2].get<double>(), parts[3].get<double>()};
}

// A list of a trim edit ("removed", "speeds"); absent is empty.
json list_of(const json& trim, const char* key) {
  // Since absent and empty read alike, a trim that gains an empty "removed" list is no change of
  // what plays in apply_external_trim.
  return trim.is_object() && trim.contains(key) ? trim[key] : json::array();
}

}  // namespace

// Maps from the page's viewport to the coordinate view: y moves down by the strip, x stays, and
// negative sizes become 0. The strip comes from the stored viewport height, so that must be up to
// date before a rectangle is mapped.
HostRect Editor::embedded_frame(const json& rect) const {
  const double offset = viewport_offset(view_.get(), viewport_height_);
  return {number_or_zero(rect, "x"), number_or_zero(rect, "y") + offset, std::max(number_or_zero(rect, "width"), 0.0),
          std::max(number_or_zero(rect, "height"), 0.0)};
}

// Keys are optional and tested one by one. The order is settings, then an action, which ends the
// update, then the primary button, and geometry last. dismiss_popout calls this again with the
// remembered geometry, so an object of geometry keys alone has to remain valid input.
void Editor::update_embedded(const json& update) {
  if (!update.is_object()) return;
  // Merges key by key, so rectangles sent in separate updates add up to the latest geometry. It
  // has to come before the early returns below, or geometry sent with an action or under an open
  // popout would be lost.
  for (const char* key : kGeometryKeys)
    if (update.contains(key)) inline_geometry_[key] = update[key];
  if (update.contains("compactTools")) compact_tools_ = truth(update["compactTools"]);
  if (update.contains("labelMeasurements") && update["labelMeasurements"].is_array()) {
    // The two end captions of the strength row, in slider order; the page draws a measured one itself.
    const json& sizes = update["labelMeasurements"];
    // Entries past the second are ignored. One whose size is not finite and positive is skipped by
    // itself, so the other caption is still reported.
    for (std::size_t i = 0; i < sizes.size() && i < 2; ++i) {
      const double w = number(sizes[i], "width"), h = number(sizes[i], "height");
      if (std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0 && view_) view_->set_page_drawn_label(i, w, h);
    }
  }
  // Read here but acted on after the settings, so "commit" works on the edit and mode that came
  // with it. An action that is no string counts as none.
  const std::string action =
      update.contains("action") && update["action"].is_string() ? update["action"].get<std::string>() : std::string();
  // Comes before the trim and the actions: a pending request goes out before this update's edit is
  // taken over, and an "open-quality" sent along with a suspension is refused by open_popout.
  if (update.contains("suspended")) set_preview_suspended(truth(update["suspended"]));
  const bool trim_changed = apply_external_trim(update.contains("edit") ? update["edit"] : json());
  // The comparison keeps a repeated kind from notifying the view again.
  if (update.contains("outputKind") && update["outputKind"].is_string() &&
      update["outputKind"].get<std::string>() != output_kind_) {
    output_kind_ = update["outputKind"].get<std::string>();
    audio_output_ = output_kind_ == "audio";
    if (view_) view_->output_kind_changed();
  }
  if (update.contains("audioStyle")) {
    audio_style_ = update["audioStyle"];
    if (view_) view_->audio_style_changed();
  }
  if (update.contains("appearance")) {
    // An exact match: null, "Dark" or another word gives the light appearance.
    dark_appearance_ = update["appearance"] == "dark";
    if (view_) view_->set_dark_appearance(dark_appearance_);
  }
  if (update.contains("mode") && update["mode"].is_string())
    switch_mode(update["mode"].get<std::string>(), update.contains("edit") ? update["edit"] : json());
  if (update.contains("comparison")) {
    // The request is stored as asked, while the view reveals only if source_visual_ and
    // after_visual_available_ hold too.
    comparison_requested_ = truth(update["comparison"]);
    if (view_) view_->set_reveal(comparison_requested_ && source_visual_ && after_visual_available_);
  }
  if (update.contains("comparisonPosition")) {
    const json& value = update["comparisonPosition"];
    const auto before = comparison_position_;
    comparison_position_ = value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
    // Seeks for a number that differs from the position before. A null in between clears the
    // position, so 3.5, null, 3.5 seeks twice, while 3.5, 3.5 seeks once.
    if (comparison_position_ && comparison_position_ != before) {
      playback_position_ = *comparison_position_;
      if (view_) view_->seek_source(*comparison_position_, false);
    }
    // Runs for a repeated or cleared position as well, not just after a seek.
    if (view_) view_->layout_comparison();
  }
  if (update.contains("losslessIndicator")) update_lossless_indicator(update["losslessIndicator"]);
  // Must precede the placing and cutting below, which map through this height. A value that is no
  // number becomes 0 and so removes the strip.
  if (update.contains("viewportHeight")) viewport_height_ = number_or_zero(update, "viewportHeight");
  if (update.contains("controlSpacing"))
    control_spacing_ = std::clamp(number_or_zero(update, "controlSpacing"), 0.0, 64.0);
  update_compression_control(update);
  if (update.contains("strength") && update["strength"].is_number()) {
    slider_ = update["strength"].get<double>();
    update_compression_reset();
  }
  // An action is all such an update does beyond the settings: its geometry waits in the memory above.
  if (action == "open-quality") {
    // Without compression the action still ends the update, so its geometry is not applied.
    if (compression_available_) open_popout("compress");
    return;
  }
  if (action == "commit") {
    commit_current_edit();
    return;
  }
  if (action == "detach") return dispose_embedded();
  if (action == "refresh") return schedule_preview();
  // Not reached after the actions above: "refresh" schedules its own preview, and "commit" leaves
  // a changed trim without one.
  if (trim_changed) schedule_preview();
  // Only a boolean true disables the button, and "disabled" without "primary" does nothing.
  if (update.contains("primary") && update["primary"].is_string() && view_)
    view_->set_primary(
        update["primary"].get<std::string>(),
        !(update.contains("disabled") && update["disabled"].is_boolean() && update["disabled"].get<bool>()));
  // While the popout is open the page's geometry only waits in the memory above, for its close.
  if (popout_open_) return;
  // Placing goes before cutting, because the holes are measured against the frames stored here.
  if (update.contains("rect")) place_embedded_views(update);
  if (update.contains("visible")) {
    embedded_visible_ = truth(update["visible"]);
    if (view_) view_->show_embedded(embedded_visible_);
  }
  if (update.contains("exclusions") && update["exclusions"].is_array()) cut_embedded_views(update);
}

// Takes the page's trim into the stored edit of the current file and returns whether what plays
// has changed. An edit that is no object leaves everything alone, while an object without a trim
// removes the stored one. Scheduling the preview is left to the caller.
bool Editor::apply_external_trim(const json& edit) {
  if (!edit.is_object()) return false;
  const json fresh = edit.contains("trim") && edit["trim"].is_object() ? edit["trim"] : json();
  // Starts from the stored edit so that its other members survive when the trim is replaced or
  // erased.
  json stored = edits_.count(index_) && edits_[index_].is_object() ? edits_[index_] : json::object();
  const json old = stored.contains("trim") ? stored["trim"] : json();
  if (fresh == old) return false;
  const double duration = number(file_metadata(), "duration");
  // An absent end means the end of the file. With a duration of 10, removing a trim of 1 to 5
  // compares 0 to 10 with it and counts as a change.
  const double old_start = number(old, "start"), old_end = number(old, "end", duration);
  const double start = number(fresh, "start"), end = number(fresh, "end", duration);
  if (fresh.is_null())
    stored.erase("trim");
  else
    stored["trim"] = fresh;
  edits_[index_] = stored;
  // Comes before the test for a play change, since new cuts alone must still reach the trim
  // fields.
  if (mode_ == "trim") {
    configure_active_edit();
    if (view_) view_->edit_mode_changed();
  }
  // New cuts alone change neither what plays nor the preview.
  if (std::abs(start - old_start) < 0.000001 && std::abs(end - old_end) < 0.000001 &&
      list_of(fresh, "removed") == list_of(old, "removed") && list_of(fresh, "speeds") == list_of(old, "speeds"))
    return false;
  playback_position_ = start;
  if (view_) view_->seek_source(start, true);
  return true;
}

std::vector<std::string> Editor::embedded_tools() const {
  std::vector<std::string> tools;
  if (!embedded_) return tools;
  if (compression_available_) tools.emplace_back("compress");
  for (const char* tool : {"crop", "trim"})
    if (options_.contains(tool) && truth(options_[tool])) tools.emplace_back(tool);
  return tools;
}

// With compact tools the popout opens here. Otherwise the button of the mode shown confirms
// through compress(), and another button commits the edit and asks the page. The mode itself
// changes when the page answers with a "mode" update; a refused commit sends nothing.
void Editor::embedded_mode(const std::string& tool) {
  if (!embedded_ || suspended_) return;
  if (compact_tools_ && !popout_open_) return open_popout(tool);
  if (tool == mode_) return compress();
  if (commit_current_edit()) emit_embedded({{"action", "mode"}, {"mode", tool}});
}

// Commits first, then asks the view, and sets the flag last, so a refused commit or a view that
// declines leaves the editor outside the popout.
void Editor::open_popout(const std::string& tool) {
  if (!embedded_ || popout_open_ || suspended_ || !view_) return;
  if (tool != "compress" && tool != "crop" && tool != "trim") return;
  if (!commit_current_edit()) return;
  if (!view_->open_popout(tool)) return;
  popout_open_ = true;
  // Looked up after the commit, so anything that stored is included. The false makes the switch
  // immediate.
  const auto it = edits_.find(index_);
  switch_mode(tool, it != edits_.end() ? it->second : json(), false);
}

// Closes without committing; finish_popout does that beforehand. The flag is cleared first, so a
// repeated call returns at once and the replay below is not held back as under an open popout.
void Editor::dismiss_popout() {
  if (!std::exchange(popout_open_, false)) return;
  if (view_) view_->close_popout();
  switch_mode(compression_available_ ? "compress" : "preview", json(), false);
  // The page's latest geometry puts the views back where it wants them.
  const json geometry = inline_geometry_;
  // The argument is a copy because the call writes inline_geometry_ while reading it. It holds
  // geometry keys alone, so the replay runs no action and switches no mode.
  update_embedded(geometry);
}

// A refused commit keeps the popout open. The message follows the dismissal, so it names the mode
// the editor went back to, not the tool of the popout.
void Editor::finish_popout() {
  if (!popout_open_ || !commit_current_edit()) return;
  dismiss_popout();
  emit_embedded({{"action", "mode"}, {"mode", mode_}});
}

// The caller has checked "rect", which a const json cannot supply when absent. The frames are
// built afresh, so a controls or output pane that this update leaves out is dropped.
void Editor::place_embedded_views(const json& geometry) {
  EmbeddedFrames frames;
  frames.root = embedded_frame(geometry["rect"]);
  if (geometry.contains("controlsRect") && geometry["controlsRect"].is_object())
    frames.controls = embedded_frame(geometry["controlsRect"]);
  if (geometry.contains("split") && truth(geometry["split"]))
    frames.after = embedded_frame(geometry.contains("afterRect") ? geometry["afterRect"] : json());
  // Kept because a later update may bring exclusions without rectangles.
  embedded_frames_ = frames;
  if (view_) view_->place_embedded(frames);
}

// Makes input panels in the coordinate view's coordinates and holes in those of the single views.
// Both are handed over as whole sets, so an empty list stands for none. Label rectangles add holes
// but no panels.
void Editor::cut_embedded_views(const json& geometry) {
  const json& exclusions = geometry["exclusions"];
  // One input panel per exclusion; a native close button is drawn 6 points beyond its region on every side.
  std::vector<InputPanel> panels;
  for (const auto& entry : exclusions) {
    InputPanel panel;
    panel.frame = embedded_frame(entry);
    const bool round = entry.is_object() && entry.value("shape", json()) == "circle";
    panel.native_close = entry.is_object() && entry.contains("nativeClose") && truth(entry["nativeClose"]);
    if (panel.native_close && entry.contains("closeStyle")) {
      const json& style = entry["closeStyle"];
      // The four colours are read separately, so a malformed one is left empty without affecting
      // the rest.
      panel.close_style = {colour_of(style, "normal"), colour_of(style, "hover"), colour_of(style, "press"),
                           colour_of(style, "foreground")};
    }
    if (panel.native_close)
      panel.frame = {panel.frame.x - 6, panel.frame.y - 6, panel.frame.w + 12, panel.frame.h + 12};
    panel.control = round ? "remove" : "menu";
    if (round) {
      // A round region without "enabled" counts as enabled.
      panel.pointing_hand = !entry.contains("enabled") || truth(entry["enabled"]);
      panel.tooltip = entry.contains("title") && entry["title"].is_string() ? entry["title"].get<std::string>()
                                                                            : text("removeFile", "Remove file");
    }
    panels.push_back(std::move(panel));
  }
  if (view_) view_->set_input_panels(panels);
  std::vector<json> regions(exclusions.begin(), exclusions.end());
  if (geometry.contains("labelRects") && geometry["labelRects"].is_array())
    regions.insert(regions.end(), geometry["labelRects"].begin(), geometry["labelRects"].end());
  // Each view takes the regions that meet it, in its own coordinates: a round one whole, so its ellipse is
  // exact, any other clipped to the view.
  const auto holes_of = [&](const std::optional<HostRect>& view) {
    HostHoles holes;
    if (!view) return holes;
    for (const auto& entry : regions) {
      // A native close button has its input panel but cuts no hole.
      if (entry.is_object() && entry.contains("nativeClose") && truth(entry["nativeClose"])) continue;
      HostRect r = embedded_frame(entry);
      // Both rectangles are in the coordinate view, so subtracting the view's origin gives its own
      // coordinates: y 220 in a view at 210 becomes 10.
      r.x -= view->x;
      r.y -= view->y;
      const HostRect inside = clipped(r, view->w, view->h);
      if (inside.w <= 0 || inside.h <= 0) continue;
      const bool round = entry.is_object() && entry.value("shape", json()) == "circle";
      (round ? holes.circles : holes.rects).push_back(round ? r : inside);
    }
    return holes;
  };
  // A pane without a frame gets empty holes.
  if (view_)
    view_->cut_embedded(holes_of(embedded_frames_.root), holes_of(embedded_frames_.controls),
                        holes_of(embedded_frames_.after));
}

// The inverse of embedded_frame for a point: the strip is taken off y again, and x passes
// unchanged.
void Editor::overlay_input(const std::string& control, const std::string& kind, double x, double y,
                           const std::optional<ScrollDelta>& scroll) {
  if (!embedded_) return;
  json message = {{"action", "overlay-input"},
                  {"kind", kind},
                  {"control", control},
                  {"x", x},
                  {"y", y - viewport_offset(view_.get(), viewport_height_)}};
  // The toolkit's deltas already follow the page's wheel convention.
  if (kind == "scroll" && scroll) {
    message["deltaX"] = scroll->x;
    message["deltaY"] = scroll->y;
    // The modes of the DOM wheel event: 0 counts pixels, 1 counts lines.
    message["deltaMode"] = scroll->precise ? 0 : 1;
  }
  emit_embedded(message);
}

void Editor::set_preview_suspended(bool suspended) {
  if (suspended == suspended_) return;
  if (suspended) {
    // A request that was about to go goes first.
    if (preview_timer_) {
      // Cancelled and cleared before the direct call, so the timer cannot send the same request a
      // second time.
      scheduler().cancel(*preview_timer_);
      preview_timer_.reset();
      fire_request();
    }
    // Set after fire_request, which therefore still runs unsuspended.
    suspended_ = true;
  } else {
    suspended_ = false;
  }
  // Follows the change of the flag, on which slider_enabled() depends.
  if (view_) view_->set_slider(slider_, slider_enabled());
  // Previews asked for while suspended are held as one flag, so resuming schedules a single one,
  // and the exchange clears it for the next suspension.
  if (!suspended_ && std::exchange(refresh_after_resume_, false)) schedule_preview();
}

}  // namespace mph::editor
