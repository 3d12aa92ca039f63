// The editor embedded over the converter's page on GTK 3: its root view, the edit controls placed apart and
// the output pane placed apart are windowed frame boxes among the overlay children above the page's web
// view, at the frames the page measured and with the page's regions cut out of them. The root shows the
// before/after comparison (the source's player, the output views, the reveal divider, the audio comparison)
// above its footer (the strength row and the crop or trim controls); the footer moves into the apart controls
// box while the page gives one, and the comparison's after pane into the apart pane while the page splits it
// off. It is the EditorView the model drives for an embedded editor.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "editor/core/editor.h"
#include "editor/core/ports.h"
#include "editor/gtk/comparison.h"
#include "editor/gtk/edit_controls.h"
#include "editor/gtk/layout.h"
#include "editor/gtk/popout.h"

namespace mph::editor::gtk {

class EmbeddedView final : public EditorView {
 public:
  EmbeddedView(Editor& editor, GtkOverlay* overlay, GtkWidget* webview);
  ~EmbeddedView() override;

  // EditorView
  void present() override {}
  void focus_slider() override {}
  void close() override;
  void set_after_label(const std::string& text, const std::optional<std::string>& tooltip) override;
  void set_compress_enabled(bool) override {}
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
  double embedded_coordinate_height() override;
  void place_embedded(const EmbeddedFrames& frames) override;
  void show_embedded(bool visible) override;
  void cut_embedded(const HostHoles& root, const HostHoles& controls, const HostHoles& after) override;
  void set_input_panels(const std::vector<InputPanel>& panels) override;
  void edit_mode_changed() override;
  void set_dark_appearance(bool dark) override;
  void set_primary(const std::string& title, bool enabled) override;
  void set_page_drawn_label(std::size_t index, double width, double height) override;
  void output_kind_changed() override;
  void seek_source(double seconds, bool keep_playing) override;
  void edit_mode_switched(bool animated) override;
  bool open_popout(const std::string& tool) override;
  void close_popout() override;

  // The views, for the display tests.
  GtkWidget* root() const { return root_; }
  GtkWidget* controls() const { return controls_; }
  GtkWidget* after_pane() const { return after_; }
  // The before/after comparison in the root, whose after pane may stand in the apart pane; the footer (in the
  // root, or in the apart controls) and what the footer holds.
  Comparison& comparison() { return *comparison_; }
  GtkWidget* footer() const { return footer_; }
  GtkWidget* slider() const { return slider_; }
  GtkWidget* reset() const { return reset_; }
  GtkWidget* end_label(std::size_t index) const { return index == 0 ? higher_ : smaller_; }
  // The primary button: hidden over the page, whose own button it stands for, but titled as the page says.
  GtkWidget* primary() const { return primary_; }
  // The tool buttons over the preview, by tool ("compress", "crop", "trim"); null for a tool not offered.
  GtkWidget* tool_button(const std::string& tool) const;
  // The tool's button as the comparison lays it out: none without the tool, expanded in its own mode.
  ToolButton tool_state(const std::string& tool) const;
  EditControls& edit_controls() { return *edit_controls_; }
  const std::vector<GtkWidget*>& input_panels() const { return panels_; }
  const Popout* popout() const { return popout_.get(); }
  // The footer's height at the bottom of the root, while a mode switch runs too.
  double footer_height() const { return footer_height_; }

 private:
  // Shows or hides the apart views as the frames and the page's "visible" say.
  void update_visibility();
  // The footer and the after pane go where the frames say: apart, or inside the root.
  void seat_views();
  EditControlsLayout edit_layout() const;
  void layout_root(double width, double height);
  void layout_quality(double width);
  // The tool buttons over the preview `preview`, expanded for the mode shown.
  void layout_tools(const Rect& preview);
  void raise_tools();
  void toggle_playback();
  void scrub(double seconds);
  // A key press in the page's window: the playback keys, before the focus widget while one of our views has
  // the keyboard, and otherwise once the focus widget (the page, or a field of its own) has let them pass.
  bool key_pressed(const GdkEventKey* e);
  // The play buttons as the source player stands.
  void update_playback();
  // An end caption's width and height: the page's measure while it draws the caption, else the label's own.
  std::pair<double, double> end_label_size(std::size_t index) const;
  GtkWidget* make_panel();
  // The footer's height for the mode shown, as the edit-control layout gives it.
  double mode_target_height() const;
  // One step of a mode switch at progress `p` from the footer's starting height.
  void mode_step(double p);
  void stop_mode_animation();
  static gboolean on_mode_tick(GtkWidget*, GdkFrameClock* clock, gpointer self);
  // A page picture of a menu panel's region: one request at a time, and one more when asked meanwhile.
  struct PanelShot {
    GtkWidget* panel = nullptr;
    Rect region;
    cairo_surface_t* image = nullptr;
    bool pending = false, dirty = false;
    ~PanelShot() {
      if (image) cairo_surface_destroy(image);
    }
  };
  void snapshot_menu(const std::shared_ptr<PanelShot>& shot);
  // Pointer input on a panel at a point of its own.
  void panel_input(GtkWidget* panel, const char* kind, double x, double y, const std::optional<ScrollDelta>& scroll);
  static gboolean on_panel_button(GtkWidget* panel, GdkEventButton* event, gpointer self);
  static gboolean on_panel_motion(GtkWidget* panel, GdkEventMotion* event, gpointer self);
  static gboolean on_panel_crossing(GtkWidget* panel, GdkEventCrossing* event, gpointer self);
  static gboolean on_panel_scroll(GtkWidget* panel, GdkEventScroll* event, gpointer self);
  static gboolean on_panel_draw(GtkWidget* panel, cairo_t* cr, gpointer self);

  Editor& editor_;
  GtkWidget* webview_;  // a reference of our own
  GtkWidget *root_, *controls_, *after_;
  GtkWidget *preview_, *footer_, *quality_, *higher_, *slider_, *smaller_, *primary_;
  GtkWidget* reset_ = nullptr;
  double reset_width_ = 0;
  // The page's window, whose keys the editor hears (weak), and its handlers; the keys held down, and the
  // last press seen, which the page may hand back to the window once it has let it pass.
  GtkWidget* keys_window_ = nullptr;
  std::array<gulong, 2> key_handlers_{};
  std::set<guint16> held_keys_;
  guint32 last_press_time_ = 0;
  guint16 last_press_key_ = 0;
  bool last_press_repeat_ = false;
  std::unique_ptr<Comparison> comparison_;
  std::unique_ptr<EditControls> edit_controls_;
  std::map<std::string, GtkWidget*> tools_;                // references of our own
  GtkCssProvider* captions_css_ = gtk_css_provider_new();  // the captions' colour in the appearance
  EditControlsLayout controls_layout_;
  std::array<std::optional<std::pair<double, double>>, 2> page_drawn_;
  GtkOverlay* overlay_;  // weak: cleared when the page's window takes it down
  std::vector<GtkWidget*> panels_;
  std::vector<InputPanel> panel_specs_;
  GtkWidget *pressed_panel_ = nullptr, *hovered_panel_ = nullptr;
  std::map<GtkWidget*, std::shared_ptr<PanelShot>> shots_;
  // Gone with the view, so that a late picture finds nobody.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  EmbeddedFrames frames_;
  bool placed_ = false, visible_ = true, closed_ = false, dark_ = false, setting_slider_ = false;
  // The footer's height and the crop mode's progress while a mode switch moves them, and the switch's
  // frame-clock callback.
  double footer_height_ = 0, mode_start_height_ = 0, mode_target_height_ = 0;
  double crop_progress_ = 0, mode_start_crop_ = 0;
  guint mode_tick_ = 0;
  gint64 mode_start_time_ = -1;
  std::unique_ptr<Popout> popout_;
};

// The embedded view over `webview` (the page's web view, a child of an overlay); none when there is no
// overlay to lie in.
std::unique_ptr<EditorView> make_embedded_view(Editor& editor, void* webview);

}  // namespace mph::editor::gtk
