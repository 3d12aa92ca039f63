// One native editor: the compression window, the quick-edit window or the editor embedded over the converter
// window's web view. This is its toolkit-free model: options, files and edits, strength, preview requests and
// results, and its lifecycle; the window it drives is an EditorView port.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/core/ports.h"
#include "editor/core/trim_model.h"
#include "editor/editor.h"

namespace mph::editor {

using nlohmann::json;

// The crop overlay's model: a selection in fractions of the frame over a media size in pixels.
struct CropSelection {
  double x = 0, y = 0, width = 1, height = 1;
  double media_width = 0, media_height = 0;
  double ratio = 0;  // 0: free
};

struct Callbacks {
  void* context = nullptr;
  MPHCompressionCompletion completion = nullptr;
  MPHCompressionRequest request = nullptr;
  MPHEditCompletion edit_completion = nullptr;
  MPHEditRequest edit_request = nullptr;
  MPHEditRequest embedded_request = nullptr;
  MPHEditorRelease embedded_release = nullptr;
};

class Editor : public std::enable_shared_from_this<Editor> {
 public:
  // Gives none when no view can be made for it; the caller then answers the opening itself.
  static std::shared_ptr<Editor> create(const json& options, const Callbacks& callbacks, void* webview);
  Editor(const json& options, const Callbacks& callbacks);
  ~Editor();

  // The label for `key` when the page sent a text for it, else the built-in English text.
  std::string text(const std::string& key, const std::string& fallback) const;

  // Lifecycle.
  bool active() const;
  void previous_file();
  void next_file();
  void cancel();
  void compress();
  bool commit_current_edit();
  void finish(std::int32_t result);
  // While a finished window editor stays for the writing of its choice: progress, or "done" to close.
  void update_saving(const json& update);
  bool saving() const { return saving_; }
  // Any close of the window, the editor's own or the user's.
  void window_will_close();
  void dispose_embedded();
  void update_embedded(const json& update);
  void show_file();

  // Preview requests and results.
  void schedule_preview();
  void accept_preview(const json& result);

  // Strength.
  void update_compression_control(const json& control);
  // `dragging`: the change comes from a left-mouse drag of the slider.
  void level_changed(double value, bool dragging = false);
  void reset_compression();
  void update_compression_reset();
  void set_slider_width(double points) { slider_width_ = points; }
  void update_lossless_indicator(const json& indicator);

  // Edits.
  json current_edit() const;
  void store_current_edit();
  json all_edits() const;
  void update_crop_dimensions();
  bool read_crop_fields();
  void crop_changed();
  void crop_text_changed();
  void reset_crop();
  void ratio_changed(int item);
  void update_trim_fields();
  bool read_trim_fields();
  void trim_changed(bool from_timeline);
  void trim_text_changed();
  void segment_speed_changed(double rate);
  std::optional<double> gif_frame_rate_value() const;
  void gif_settings_changed();
  void gif_rate_typed(const std::string& text);
  // Another edit mode ("crop", "trim", "compress" or "preview") with `edit`, when it is an object, as the
  // shown file's edit; the view then shows that mode's controls, the ones it built before when there are any.
  // An animated switch to the mode already shown does nothing; the popout switches without animation.
  void switch_mode(const std::string& mode, const json& edit, bool animated = true);

  // State the ports and the tests read and the window's controls write.
  const std::string& editor_id() const { return editor_id_; }
  bool embedded() const { return embedded_; }
  void* embedded_host() const { return embedded_host_; }
  void set_embedded_host(void* host, void* coordinate_view) {
    embedded_host_ = host;
    coordinate_view_ = coordinate_view;
  }
  Callbacks& callbacks() { return callbacks_; }
  EditorView* view() { return view_.get(); }
  void set_view(std::unique_ptr<EditorView> view) { view_ = std::move(view); }
  const std::string& mode() const { return mode_; }
  std::size_t index() const { return index_; }
  std::uint64_t generation() const { return generation_; }
  double slider() const { return slider_; }
  bool using_tool_default() const { return using_tool_default_; }
  bool unknown_strength() const { return unknown_strength_; }
  bool slider_enabled() const { return !suspended_ && encoder_adjustable_; }
  std::optional<double> default_strength() const { return default_strength_; }
  bool at_lossless_point() const { return at_lossless_point_; }
  bool quality_changed() const { return quality_changed_; }
  bool edit_changed() const { return edit_changed_; }
  bool preview_updating() const { return preview_updating_; }
  bool after_visual_available() const { return after_visual_available_; }
  std::int64_t displayed_stage() const { return displayed_stage_; }
  double playback_position() const { return playback_position_; }
  void set_playback_position(double seconds) { playback_position_ = seconds; }
  CropSelection& crop() { return crop_; }
  TrimModel& trim() { return trim_; }
  std::map<std::string, std::string>& crop_fields() { return crop_fields_; }
  std::string& start_field() { return start_field_; }
  std::string& end_field() { return end_field_; }
  std::string& gif_rate_field() { return gif_rate_field_; }
  void set_gif_width_item(std::optional<std::size_t> item) { gif_width_item_ = item; }
  std::optional<std::size_t> gif_width_item() const { return gif_width_item_; }
  const json& gif_widths() const { return gif_widths_; }
  const json& shown_metadata() const { return file_metadata(); }
  int ratio_item() const { return ratio_item_; }
  bool closed() const { return closed_; }
  // What the window reads to build and lay itself out.
  const std::vector<std::string>& files() const { return files_; }
  bool suspended() const { return suspended_; }
  bool compression_available() const { return compression_available_; }
  bool has_comparison_position() const { return comparison_position_.has_value(); }
  bool gif_setup() const { return gif_setup_; }
  bool lossless_point() const { return lossless_point_; }
  bool lossless_range() const { return lossless_range_; }
  double lossless_position() const { return lossless_position_; }
  // The lossless marker's label and the tooltip of the marker and of the low-end label.
  std::string lossless_label() const;
  std::string lossless_tooltip() const;
  // Every title the strength row's reset button can show, for the width it keeps.
  std::vector<std::string> reset_titles() const;
  // What the window's media side reads: the options document, the current file's metadata record and the
  // result whose after view was built last.
  const json& options() const { return options_; }
  const json& current_metadata() const { return file_metadata(); }
  const json& taken_result() const { return taken_result_; }

  // The embedded presentation (embedded.cpp).
  void set_preview_suspended(bool suspended);
  // A page rectangle in the host's coordinates.
  HostRect embedded_frame(const json& rect) const;
  const json& inline_geometry() const { return inline_geometry_; }
  double control_spacing() const { return control_spacing_; }
  bool compact_tools() const { return compact_tools_; }
  bool embedded_visible() const { return embedded_visible_; }
  // Takes over the "trim" of `edit` (an edit object from the page) as the shown file's stored trim; true when the
  // play range, the removed sections or the speeds changed, and the source then moved to the new start.
  bool apply_external_trim(const json& edit);
  // The converter's output kind as the page last told it ("audio" previews the output as audio), and the
  // colours of the audio views.
  const std::optional<std::string>& output_kind() const { return output_kind_; }
  bool audio_output() const { return audio_output_; }
  const json& audio_style() const { return audio_style_; }
  bool dark_appearance() const { return dark_appearance_; }
  std::optional<double> comparison_position() const { return comparison_position_; }
  // The popout: the embedded views lifted out of the page into a modal window over it, for "compress",
  // "crop" or "trim"; finishing it (its buttons, Escape, a close) tells the page the mode it leaves.
  bool popout_open() const { return popout_open_; }
  // The embedded editor's tool buttons, in order: "compress" when compression is available, "crop" and
  // "trim" when the options offer them.
  std::vector<std::string> embedded_tools() const;
  // A tool button pressed: with compact tools it opens the popout; the tool of the mode shown acts as the
  // primary button; another one asks the page for its mode, once the current edit commits.
  void embedded_mode(const std::string& tool);
  void open_popout(const std::string& tool);
  void finish_popout();
  void dismiss_popout();
  // Pointer input on the input panel of `control` at a point in the host's coordinates.
  void overlay_input(const std::string& control, const std::string& kind, double x, double y,
                     const std::optional<ScrollDelta>& scroll = std::nullopt);

 private:
  const json& file_metadata() const;
  static const json& metadata_of(const json& list, std::size_t i);
  void configure_active_edit();
  void fire_request();
  void emit_embedded(const json& message);
  void beep() const;
  std::int32_t slider_integer() const;
  std::uint64_t replace_after_view(bool playable, const std::optional<std::string>& image, bool unavailable,
                                   const std::string& path);
  void transition_to_after_view(std::uint64_t view, const json& result);
  void remove_after_view(std::uint64_t view);
  void show_estimated_size(double estimate, bool processing);
  void close_window();
  Scheduler& scheduler() const;
  void place_embedded_views(const json& geometry);
  void cut_embedded_views(const json& geometry);

  Callbacks callbacks_;
  std::unique_ptr<EditorView> view_;
  std::string editor_id_;
  json labels_ = json::object();
  std::string mode_ = "compress";
  bool embedded_ = false;
  void* embedded_host_ = nullptr;
  void* coordinate_view_ = nullptr;
  bool comparison_requested_ = true;
  std::optional<double> comparison_position_;
  bool compression_available_ = false;
  json metadata_ = json::array();
  json compression_controls_ = json::array();
  json lossless_indicators_ = json::array();

  std::vector<std::string> files_;
  std::size_t index_ = 0;
  std::map<std::size_t, json> edits_;
  std::map<std::string, json> reported_edits_;
  bool edit_changed_ = false;
  bool gif_setup_ = false;
  json gif_widths_ = json::array();

  CropSelection crop_;
  TrimModel trim_;
  std::map<std::string, std::string> crop_fields_{{"x", "0"}, {"y", "0"}, {"width", "0"}, {"height", "0"}};
  int ratio_item_ = 0;
  std::string start_field_, end_field_;
  std::string gif_rate_field_ = "15";
  std::optional<std::size_t> gif_width_item_;

  std::uint64_t generation_ = 0;
  std::optional<Scheduler::TimerId> preview_timer_;
  double requested_position_ = 0;
  bool preview_updating_ = false;
  std::uint64_t displayed_generation_ = 0;
  std::int64_t displayed_stage_ = 0;
  std::uint64_t transition_version_ = 0;
  std::optional<std::uint64_t> current_after_view_, retiring_after_view_;
  std::uint64_t next_view_id_ = 1;
  std::optional<Scheduler::TimerId> after_transition_timer_;
  bool after_visual_available_ = true;
  bool source_visual_ = false;
  bool suspended_ = false;
  bool refresh_after_resume_ = false;
  double playback_position_ = 0;

  double slider_ = 50;
  double slider_width_ = 300;
  std::optional<double> default_strength_;
  bool using_tool_default_ = false, source_default_ = false, unknown_strength_ = false;
  bool encoder_adjustable_ = true, quality_changed_ = false;
  double lossless_position_ = 0;
  bool lossless_point_ = false, lossless_range_ = false, at_lossless_point_ = false;
  std::string lossless_scope_;  // what the page says is lossless: "image", "document", "video", "audio" or other

  bool closed_ = false;
  bool saving_ = false;

  json inline_geometry_ = json::object();
  double viewport_height_ = 0, control_spacing_ = 16;
  bool compact_tools_ = false, embedded_visible_ = true, popout_open_ = false;
  EmbeddedFrames embedded_frames_;
  std::optional<std::string> output_kind_;
  bool audio_output_ = false, dark_appearance_ = false;
  json audio_style_;
  json options_ = json::object();
  json taken_result_ = json::object();
};

// The open editors, owned here until the main-loop turn after their close.
std::vector<std::shared_ptr<Editor>>& open_editors();

}  // namespace mph::editor
