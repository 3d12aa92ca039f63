// The editor window's geometry as pure functions: the window's size per kind of file, the footer and strength
// row (`layoutEditControls`), the comparison view's panes, captions and tool buttons, the tool buttons' pill,
// the preview surfaces' cut-outs and the divider's keys. No toolkit here; the frame container of the window
// places its children at the frames these functions give.
//
// Frames are in the owning view's coordinates with the origin at the bottom left and y upwards, as the layout
// rules are written; `flipped` turns one into the toolkit's top-left coordinates.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mph::editor::gtk {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
  bool empty() const { return w <= 0 || h <= 0; }
  bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The same rectangle in a host `height` high whose origin is at the top left.
Rect flipped(const Rect& r, double height);

// The window's content size for `path`: "pdf" 1000 x 680, "mp3" 800 x 300, else 1000 x 530, each dimension at
// most the monitor's work area less 80.
struct Size {
  double w = 0, h = 0;
  bool operator==(const Size&) const = default;
};
Size content_size_for(const std::string& path, Size work_area);

// What `layoutEditControls` reads.
struct EditControlsInput {
  std::string mode = "compress";
  bool embedded = false;
  std::size_t files = 1;
  bool compression_available = true;
  bool compact = false;  // compact tools with the pop-out closed
  bool gif_setup = false;
  bool audio_preview = false;
  bool source_player = false;
  bool comparison_position = false;
  bool suspended = false;
  bool audio_both_sides = false;
  double control_spacing = 16;
  double root_width = 0;
  std::optional<double> detached_width;  // the detached controls' width, when they have a host
  double reset_button_width = 0;
  double higher_label_width = 0, smaller_label_width = 0;
};

struct EditControlsLayout {
  bool single_video = false;
  bool quality_footer_hidden = false;
  bool playback_overlay_shown = false;
  double footer_width = 0;
  double available = 0;
  bool narrow = false;
  double lossless_label_y = 0, quality_footer_height = 0;
  bool trim_groups_vertical = false, crop_vertical = false;
  double crop_height = 0, trim_row_height = 0, trim_height = 0, edit_height = 0;
  double footer_height = 0;
  bool footer_hidden = false;
  double preview_footer_gap = 0, footer_header_gap = 0;
};
EditControlsLayout layout_edit_controls(const EditControlsInput& in);

// The window's body below its header (top-left coordinates): the preview container above the footer.
struct BodyLayout {
  Rect preview, footer;
};
BodyLayout layout_body(double width, double height, const EditControlsLayout& controls);

// The strength row inside the footer (top-left coordinates): the two end labels, the slider and the reset
// button, on one row when wide, with the end labels above the slider when narrow.
struct StrengthRowInput {
  double width = 0;
  bool narrow = false;
  double higher_width = 0, smaller_width = 0, reset_width = 0;
  double label_height = 16, slider_height = 24;
};
struct StrengthRow {
  Rect higher, slider, smaller, reset;
};
StrengthRow layout_strength_row(const StrengthRowInput& in);

// The lossless marker under the strength slider (the slider's coordinates): a 6-point mark under the knob's
// centre at `position` for a point, the whole run of the knob's centre less 6 points at each end for a range.
struct SliderGeometry {
  double trough_x = 0, trough_width = 0, knob_length = 0, trough_bottom = 0;
};
std::optional<Rect> lossless_marker(const SliderGeometry& slider, bool point, bool range, double position);

// The pill of a crop or trim tool button.
double expanded_width(double title_width);
double button_width(double expanded, double expansion);
Rect icon_rect(double width, double expansion, bool trim);
// The title's left edge in a button `width` wide.
double title_x(double width, double expansion, bool trim, double title_width);

struct ToolButton {
  bool present = false;
  double expanded = 24;  // expanded width
  double expansion = 0;
};

// What `layoutComparison` reads, for a comparison view whose after pane is inside it.
struct ComparisonInput {
  double W = 0, H = 0;
  bool embedded = false;
  bool single_video = false;
  bool reveal = false;
  double crop_progress = 0;
  double controls_inset = 0;
  bool compact = false;
  bool editing_popout = false;
  double divider_fraction = 0.5;
  double before_caption_width = 0, after_caption_width = 0, filename_width = 0;  // intrinsic widths
  ToolButton crop, trim, compression;
};

struct ComparisonLayout {
  bool reveal_arrangement = false;
  double progress = 1;
  Rect before_pane, after_pane;
  bool after_hidden = false;
  Rect before_caption, after_caption;
  Rect crop_button, trim_button, compression_button;
  bool crop_hidden = false, trim_hidden = false, compression_hidden = true;
  double margin = 10;
  Rect filename;
  double reveal_fraction = -1;
  Rect divider;
  bool divider_hidden = true;
  double divider_alpha = 1;
};
ComparisonLayout layout_comparison(const ComparisonInput& in);

// A preview surface's cut-outs: the visible pieces that are left of `bounds` once every excluded rectangle and
// the reveal strip (the left `reveal_fraction` of the width; none at 0 or below) are taken out.
std::vector<Rect> visible_pieces(const Rect& bounds, const std::vector<Rect>& excluded, double reveal_fraction);
// Whether a point of a surface `w` x `h` takes a click: not where it is cut away.
struct Cutouts {
  std::vector<Rect> rects, circles;
  double reveal_fraction = -1;
  bool input_disabled = false;
};
bool surface_hit(const Cutouts& cut, double w, double h, double x, double y);

// The divider.
enum class DividerKey { Left, Right, Home, End, Other };
// The fraction after `key`, or none for a key the divider does not take.
std::optional<double> divider_key(double fraction, DividerKey key, bool shift);
double clamp_fraction(double f);
int divider_accessible_value(double fraction);
// Whether a point of a divider `width` wide is close enough to its line to take the pointer.
bool divider_hit(double fraction, double width, double x);
// The knob's centre in a divider `w` x `h`.
struct Point {
  double x = 0, y = 0;
};
Point divider_knob(double fraction, double w, double h, bool avoids_transport);

}  // namespace mph::editor::gtk
