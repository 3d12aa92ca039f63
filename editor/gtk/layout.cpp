/*
 * Computes the editor window's sizes, frames and hit tests from arguments alone; nothing is kept
 * between calls, so a change of size or state means calling again. The footer takes two steps:
 * `layout_edit_controls` picks its height and gaps, and `layout_body` turns these into frames.
 * `layout_comparison` gets its pill widths from `button_width` and moves the captions and file
 * name clear of them. Cut-outs are worked out twice, as remaining rectangles for an area and as a
 * yes or no for a single point.
 */
#include "editor/gtk/layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace mph::editor::gtk {

// The same formula converts both ways: in a height of 100, y 10 with h 20 becomes 70, and 70
// becomes 10 again.
Rect flipped(const Rect& r, double height) { return {r.x, height - r.y - r.h, r.w, r.h}; }

Size content_size_for(const std::string& path, Size work_area) {
  // The dot is searched for in the last path component only, so a folder such as "a.pdf/readme"
  // gives no extension.
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // The unsigned char parameter matters: `std::tolower` is undefined for the negative values that
  // bytes of non-ASCII names can have as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  Size s = ext == "pdf" ? Size{1000, 680} : ext == "mp3" ? Size{800, 300} : Size{1000, 530};
  return {std::min(s.w, work_area.w - 80), std::min(s.h, work_area.h - 80)};
}

EditControlsLayout layout_edit_controls(const EditControlsInput& in) {
  EditControlsLayout out;
  const bool tools = in.mode == "crop" || in.mode == "trim";
  out.single_video = in.mode == "trim" && !in.gif_setup && !in.audio_preview;
  out.quality_footer_hidden = !in.compression_available || tools || in.compact;
  out.playback_overlay_shown = in.source_player && !in.comparison_position && !in.suspended && !in.audio_both_sides;
  // 100000 works as "no limit": the smaller of it and the root's width less 24 wins. With a root
  // of 900, crop gets 400 and the other modes 876. A detached width replaces both limits.
  out.footer_width = in.mode == "crop" ? 400 : 100000;
  out.available = in.detached_width ? *in.detached_width : std::min(out.footer_width, in.root_width - 24);
  const double b = out.available;
  out.narrow = b < in.reset_button_width + 100 + in.higher_label_width + in.smaller_label_width;
  out.lossless_label_y = out.narrow ? 58 : 34;
  out.quality_footer_height = out.narrow ? 44 : 24;
  out.trim_groups_vertical = b < 460;
  out.crop_vertical = b < 380;
  out.crop_height = out.crop_vertical ? 50 : 24;
  out.trim_row_height = b < 460 ? 52 : 32;
  out.trim_height = (b < 460 ? 122 : 102) + (in.gif_setup ? 58 : 0);
  out.edit_height = in.mode == "crop" ? out.crop_height : in.mode == "trim" ? out.trim_height : 0;
  // Compact goes first, so it gives no footer even in crop or trim mode, although `edit_height`
  // keeps the tool's height.
  if (in.compact)
    out.footer_height = 0;
  else if (tools)
    out.footer_height = out.edit_height;
  else
    out.footer_height = out.quality_footer_hidden ? 0 : out.quality_footer_height;
  out.footer_hidden = out.footer_height == 0;
  const double s = in.embedded ? in.control_spacing : in.mode == "compress" ? 8 : in.control_spacing;
  // The gaps are zero or negative because `layout_body` adds them to a y that grows downwards,
  // which moves an edge up.
  out.preview_footer_gap = out.footer_hidden ? 0 : -s;
  if (!in.embedded)
    out.footer_header_gap = -8;
  else
    out.footer_header_gap = in.files >= 2 && !out.footer_hidden ? -in.control_spacing : 0;
  return out;
}

BodyLayout layout_body(double width, double height, const EditControlsLayout& c) {
  BodyLayout out;
  const double footer_w = std::max(0.0, std::min(c.footer_width, width - 24));
  const double footer_h = c.footer_hidden ? 0 : c.footer_height;
  // Built from the bottom up. Height 600, header gap -8, footer height 24 and preview gap -16 put
  // the footer at 568 to 592 and end the preview at 552.
  const double footer_bottom = height + c.footer_header_gap;
  out.footer = {std::floor((width - footer_w) / 2), footer_bottom - footer_h, footer_w, footer_h};
  out.preview = {0, 0, width, std::max(0.0, out.footer.y + c.preview_footer_gap)};
  return out;
}

StrengthRow layout_strength_row(const StrengthRowInput& in) {
  StrengthRow r;
  const double lh = in.label_height, sh = in.slider_height;
  auto centred = [](double x, double cy, double w, double h) { return Rect{x, cy - h / 2, w, h}; };
  // Reset is placed first because the narrow slider and the wide row's smaller label are measured
  // back from its left edge.
  r.reset = centred(in.width - 10 - in.reset_width, in.narrow ? 32 : 12, in.reset_width, 24);
  if (in.narrow) {
    r.higher = centred(10, 8, in.higher_width, lh);
    r.smaller = centred(in.width - 10 - in.smaller_width, 8, in.smaller_width, lh);
    r.slider = centred(10, 32, std::max(24.0, r.reset.x - 8 - 10), sh);
  } else {
    r.higher = centred(10, 12, in.higher_width, lh);
    r.smaller = centred(r.reset.x - 8 - in.smaller_width, 12, in.smaller_width, lh);
    const double left = r.higher.x + r.higher.w + 8;
    r.slider = centred(left, 12, std::max(24.0, r.smaller.x - 8 - left), sh);
  }
  return r;
}

std::optional<Rect> lossless_marker(const SliderGeometry& s, bool point, bool range, double position) {
  // The knob's centre stops half a knob short of each trough end. A trough of 200 at 0 with a knob
  // of 20 gives 10 to 190, so position 50 puts the centre at 100 and the mark at 97.
  const double first = s.trough_x + s.knob_length / 2, last = s.trough_x + s.trough_width - s.knob_length / 2;
  if (range) return Rect{first + 6, s.trough_bottom, std::max(0.0, last - first - 12), 4};
  if (!point) return std::nullopt;
  const double centre = first + (last - first) * std::clamp(position, 0.0, 100.0) / 100;
  // Written as a negated test so that NaN, which `std::clamp` lets through, also gives no marker.
  if (!(centre > 0) || !std::isfinite(centre)) return std::nullopt;
  return Rect{centre - 3, s.trough_bottom, 6, 4};
}

// 24 is the icon; 18 is three gaps of 6: before the icon, between icon and title, and after the
// title.
double expanded_width(double title_width) { return title_width + 24 + 18; }
double button_width(double expanded, double expansion) { return 24 + (expanded - 24) * expansion; }

Rect icon_rect(double width, double expansion, bool trim) {
  return {trim ? width - 24 - 6 * expansion : 6 * expansion, 0, 24, 24};
}

double title_x(double width, double expansion, bool trim, double title_width) {
  const Rect icon = icon_rect(width, expansion, trim);
  return trim ? icon.x - 6 - title_width : icon.x + icon.w + 6;
}

ComparisonLayout layout_comparison(const ComparisonInput& in) {
  ComparisonLayout out;
  const double W = in.W, H = in.H;
  out.reveal_arrangement = in.reveal && !in.single_video;
  // Progress 0 lays both panes over the full width, 1 sets them side by side with one point
  // between. At W 801 they go from 801 wide each to 400 each, the after pane starting at 401.
  out.progress = out.reveal_arrangement ? in.crop_progress : 1;
  const double p = out.progress;

  const double half = std::floor((W - 1) * 0.5);
  const double bw = in.single_video ? W : W + p * (half - W);
  out.before_pane = {0, 0, bw, H};
  out.after_pane = {(half + 1) * p, 0, W - (half + 1) * p, H};
  out.after_hidden = in.single_video;

  const double cw = button_width(in.crop.expanded, in.crop.expansion);
  const double tw = button_width(in.trim.expanded, in.trim.expansion);
  const double inset = in.controls_inset;
  // The button moves out by 6 as it expands while `icon_rect` moves the icon in by 6, so the crop
  // icon stays at x 10 throughout. Trim mirrors this at the right edge.
  out.crop_button = {10 - 6 * in.crop.expansion, inset + 8, cw, 24};
  out.trim_button = {std::max(W - tw - 10 + 6 * in.trim.expansion, 0.0), inset + 8, tw, 24};
  out.margin = std::max(in.crop.present ? cw + 20 : 10, in.trim.present ? tw + 20 : 10);

  out.compression_hidden = !(in.compact && !in.editing_popout);
  out.crop_hidden = out.trim_hidden = in.editing_popout;
  // Replaces the pill frames set above, so it must run before the captions read them below.
  if (in.compact && !in.editing_popout) {
    out.compression_button = {10, 8, 24, 24};
    out.crop_button = {std::max(W - (in.trim.present ? 66 : 34), 10.0), 8, 24, 24};
    out.trim_button = {std::max(W - 34, 10.0), 8, 24, 24};
    out.margin = in.crop.present && in.trim.present ? 74 : 42;
  }

  // Embedded, the tool buttons stand in the top corners the captions start from: each caption keeps clear of
  // the buttons on its side as wide as they are now, a tool's button being widened by its "done" title.
  const double embedded_gap = in.embedded ? 28 : 0;
  double left = 10 + embedded_gap, right = W - 10 - embedded_gap;
  if (in.embedded) {
    const std::pair<const Rect&, bool> shown[] = {{out.crop_button, in.crop.present && !out.crop_hidden},
                                                  {out.trim_button, in.trim.present && !out.trim_hidden},
                                                  {out.compression_button, !out.compression_hidden}};
    for (const auto& [button, present] : shown) {
      if (!present || button.empty()) continue;
      if (button.x + button.w / 2 < W / 2)
        left = std::max(left, button.x + button.w + 4);
      else
        right = std::min(right, button.x - 4);
    }
  }
  // A caption with no room beside its buttons goes under them, where it has its half's whole width.
  const double top = std::max(H - 28, 0.0), under = std::max(H - 56, 0.0);
  auto caption = [](double intrinsic, double room) { return std::max(0.0, std::min(intrinsic + 12, room)); };
  // Only a caption that a button has pushed inwards can move under. At W 400 a crop button ending
  // at 86 sets left to 90 and leaves 90 of room; a caption of 80 needs 92, so it moves down and
  // starts at 10 again.
  const bool before_under = in.embedded && left > 10 + embedded_gap && in.before_caption_width + 12 > W / 2 - 20 - left;
  const bool after_under =
      in.embedded && right < W - 10 - embedded_gap && in.after_caption_width + 12 > right - W / 2 - 20;
  if (before_under) left = 10;
  if (after_under) right = W - 10;
  const double before_w = caption(in.before_caption_width, W / 2 - 20 - left);
  const double after_w = caption(in.after_caption_width, right - W / 2 - 20);
  out.before_caption = {left, before_under ? under : top, before_w, 20};
  out.after_caption = {std::max(right - after_w, 0.0), after_under ? under : top, after_w, 20};

  // The name is centred, so the wider side's margin is taken off both sides.
  const double fw = std::max(0.0, std::min(W - 2 * (in.editing_popout ? 10 : out.margin), in.filename_width + 12));
  out.filename = {(W - fw) / 2, inset + 10, fw, 20};

  out.reveal_fraction = out.reveal_arrangement ? in.divider_fraction * (1 - in.crop_progress) : -1;
  out.divider = {0, 0, W, H};
  out.divider_hidden = !(out.reveal_arrangement && in.crop_progress < 1);
  out.divider_alpha = 1 - in.crop_progress;
  return out;
}

std::vector<Rect> visible_pieces(const Rect& bounds, const std::vector<Rect>& excluded, double reveal_fraction) {
  std::vector<Rect> cuts = excluded;
  if (reveal_fraction > 0) cuts.push_back({0, 0, reveal_fraction * bounds.w, std::max(bounds.h, 0.0)});
  std::vector<Rect> pieces{bounds};
  for (const auto& cut : cuts) {
    std::vector<Rect> next;
    for (const auto& r : pieces) {
      const double ix = std::max(r.x, cut.x), iy = std::max(r.y, cut.y);
      const double ir = std::min(r.x + r.w, cut.x + cut.w), it = std::min(r.y + r.h, cut.y + cut.h);
      if (ir <= ix || it <= iy) {
        next.push_back(r);
        continue;
      }
      const double iw = ir - ix, ih = it - iy;
      // Two full-width bands beyond the cut, then the two sides at the cut's height only, so the
      // pieces never overlap. Cutting {40, 40, 20, 20} from 100 x 100 leaves two bands of 100 x 40
      // and two sides of 40 x 20.
      for (const Rect& rest : {Rect{r.x, r.y, r.w, iy - r.y}, Rect{r.x, iy + ih, r.w, r.y + r.h - iy - ih},
                               Rect{r.x, iy, ix - r.x, ih}, Rect{ix + iw, iy, r.x + r.w - ix - iw, ih}})
        if (!rest.empty()) next.push_back(rest);
    }
    pieces = std::move(next);
  }
  return pieces;
}

bool surface_hit(const Cutouts& cut, double w, double h, double x, double y) {
  if (cut.input_disabled) return false;
  if (cut.reveal_fraction > 0 && x < cut.reveal_fraction * w && y < h) return false;
  for (const auto& c : cut.circles) {
    // Radii of at least 1 keep the divisions below from dividing by zero for an empty ellipse.
    const double rx = std::max(c.w / 2, 1.0), ry = std::max(c.h / 2, 1.0);
    const double dx = (x - (c.x + c.w / 2)) / rx, dy = (y - (c.y + c.h / 2)) / ry;
    if (dx * dx + dy * dy <= 1) return false;
  }
  for (const auto& r : cut.rects)
    if (r.contains(x, y)) return false;
  return true;
}

// NaN is caught first because `std::clamp` would return it unchanged.
double clamp_fraction(double f) { return std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0); }

std::optional<double> divider_key(double fraction, DividerKey key, bool shift) {
  const double step = shift ? 0.1 : 0.02;
  switch (key) {
    case DividerKey::Left: return clamp_fraction(fraction - step);
    case DividerKey::Right: return clamp_fraction(fraction + step);
    case DividerKey::Home: return 0.0;
    case DividerKey::End: return 1.0;
    case DividerKey::Other: return std::nullopt;
  }
  return std::nullopt;
}

int divider_accessible_value(double fraction) { return static_cast<int>(std::lround(fraction * 100)); }

// The band reaches 16 to either side, ends included: 184 to 216 for a fraction of 0.5 in a width
// of 400.
bool divider_hit(double fraction, double width, double x) { return std::abs(x - fraction * width) <= 16; }

Point divider_knob(double fraction, double w, double h, bool avoids_transport) {
  // The inner max keeps the upper bound from falling below 15 in a divider narrower than 30, as
  // `std::clamp` needs ordered bounds.
  const double x = std::clamp(fraction * w, 15.0, std::max(w - 15, 15.0));
  return {x, avoids_transport ? std::max((h - 100) / 2, 14.0) : h / 2};
}

}  // namespace mph::editor::gtk
