// The editor's window on GTK 3: a GtkWindow whose client-side title bar is our header (close button, file
// arrows, file name, primary button; no title-bar buttons), the preview container with the comparison view and
// the play plate, and the footer with the strength row. It is the EditorView the model drives; the factory and
// the media facts are installed in the editor's ports by `register_editor_windows`.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "editor/core/editor.h"
#include "editor/core/ports.h"
#include "editor/gtk/comparison.h"
#include "editor/gtk/edit_controls.h"
#include "editor/gtk/layout.h"
#include "editor/gtk/media_views.h"

namespace mph::editor::gtk {

class EditorWindow final : public EditorView {
 public:
  explicit EditorWindow(Editor& editor);
  ~EditorWindow() override;

  // EditorView
  void present() override;
  void focus_slider() override;
  void close() override;
  void set_after_label(const std::string& text, const std::optional<std::string>& tooltip) override;
  void set_compress_enabled(bool enabled) override;
  void layout_comparison() override;
  void set_reveal(bool reveal) override;
  void set_slider(double value, bool enabled) override;
  void set_reset_title(const std::string& title, bool visible) override;
  void set_low_end_label(const std::string& text, const std::optional<std::string>& tooltip,
                         const std::optional<std::string>& spoken_value) override;
  void show_after_view(std::uint64_t id, AfterViewKind kind, const std::string& path,
                       const std::optional<std::string>& image) override;
  void blur_after_views() override;
  bool after_view_ready(std::uint64_t id) override;
  bool after_view_shows_content(std::uint64_t id) override;
  void cross_fade(std::uint64_t current, std::uint64_t retiring, double seconds, std::function<void()> done) override;
  void remove_after_view(std::uint64_t id) override;
  double source_duration() override;
  double source_frame_rate() override;
  bool source_player_hidden() override;
  void edit_mode_changed() override;
  void seek_source(double seconds, bool keep_playing) override;
  void show_saving(const std::string& title, const std::string& detail) override;
  void set_saving_progress(std::optional<double> fraction) override;

  // Play or pause the source from the editor's playback position.
  void toggle_playback();
  // The window's key rules; true when the press was taken.
  bool key_pressed(GdkEventKey* event);
  void key_released(GdkEventKey* event);
  // The pointer at a point of the preview container, or outside it.
  void pointer_moved(std::optional<Point> in_preview);

  // The widget tree, for the harness and the display tests.
  struct Widgets {
    GtkWidget *window, *header, *close, *previous, *next, *filename, *primary, *saving;
    GtkWidget *body, *preview, *comparison, *before_pane, *after_pane, *divider, *before_caption, *after_caption;
    GtkWidget *plate, *footer, *quality, *higher, *slider, *smaller, *reset, *lossless, *lossless_line;
  };
  const Widgets& widgets() const { return w_; }
  // The panes' media: players, document previews, after views and the audio comparison.
  MediaViews& media() { return comparison_->media(); }
  // The 80-point area in the preview whose hover shows the play plate (top-left coordinates).
  Rect hover_area() const;
  // The window's body below the header as last laid out.
  const EditControlsLayout& controls_layout() const { return controls_; }
  // The crop and trim controls in the footer and the crop overlay over the before pane.
  EditControls& edit_controls() { return *edit_controls_; }

 private:
  void build();
  void build_header();
  void build_comparison();
  void build_footer();
  void show_source();
  void layout_body(double width, double height);
  void layout_footer(double width, double height);
  void layout_header(double width, double height);
  void layout_preview(double width, double height);
  void update_playback_controls();
  // The lossless mark under the slider whose frame is `slider` in the strength row.
  void place_lossless_line(const Rect& slider);
  bool alive() const { return window_ != nullptr && !destroyed_; }

  Editor& editor_;
  GtkWidget* window_ = nullptr;
  bool destroyed_ = false, closing_ = false;
  Widgets w_{};
  std::unique_ptr<Comparison> comparison_;
  bool slider_dragging_ = false, setting_slider_ = false;
  double reset_button_width_ = 0;
  // The slider's trough inside its allocation: left and right insets and the knob's length.
  std::array<double, 3> slider_insets_{};
  std::set<guint16> held_keys_;
  EditControlsLayout controls_;
  GtkEventController* motion_ = nullptr;
  std::unique_ptr<EditControls> edit_controls_;
};

// Installs the GTK views and media facts in the editor's ports.
void register_editor_windows();

}  // namespace mph::editor::gtk
