// The editor embedded over the converter's page on GTK 3: its root view, the edit controls placed apart and
// the output pane placed apart are windowed frame boxes among the overlay children above the page's web
// view, at the frames the page measured and with the page's regions cut out of them. It is the EditorView
// the model drives for an embedded editor.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/core/editor.h"
#include "editor/core/ports.h"
#include "editor/gtk/layout.h"
#include "editor/gtk/player_slot.h"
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
  void set_after_label(const std::string&, const std::optional<std::string>&) override {}
  void set_compress_enabled(bool) override {}
  void layout_comparison() override {}
  void set_reveal(bool) override {}
  void set_slider(double value, bool enabled) override;
  void set_reset_title(const std::string&, bool) override {}
  void set_low_end_label(const std::string&) override {}
  void show_after_view(std::uint64_t id, AfterViewKind kind, const std::string& path,
                       const std::optional<std::string>& image) override;
  void blur_after_views() override {}
  bool after_view_ready(std::uint64_t id) override;
  void cross_fade(std::uint64_t current, std::uint64_t retiring, double seconds, std::function<void()> done) override;
  void remove_after_view(std::uint64_t id) override;
  double source_duration() override { return 0; }
  double source_frame_rate() override { return 0; }
  bool source_player_hidden() override { return true; }
  double embedded_coordinate_height() override;
  void place_embedded(const EmbeddedFrames& frames) override;
  void show_embedded(bool visible) override;
  void cut_embedded(const HostHoles& root, const HostHoles& controls, const HostHoles& after) override;
  void set_input_panels(const std::vector<InputPanel>& panels) override;
  void edit_mode_switched(bool animated) override;
  bool open_popout(const std::string& tool) override;
  void close_popout() override;

  // The views, for the display tests.
  GtkWidget* root() const { return root_; }
  GtkWidget* controls() const { return controls_; }
  GtkWidget* after_pane() const { return after_; }
  const std::vector<GtkWidget*>& input_panels() const { return panels_; }
  const Popout* popout() const { return popout_.get(); }
  GtkWidget* slider() const { return slider_; }
  // The footer's height at the bottom of the root, while a mode switch runs too.
  double footer_height() const { return footer_height_; }

 private:
  struct AfterView {
    GtkWidget* widget = nullptr;
    std::unique_ptr<PlayerSlot> player;
  };
  // Shows or hides the apart views as the frames and the page's "visible" say.
  void update_visibility();
  GtkWidget* make_panel();
  // The footer's height for the mode shown, as the edit-control layout gives it.
  double mode_target_height() const;
  // One step of a mode switch at progress `p` from the footer's starting height.
  void mode_step(double p);
  void stop_mode_animation();
  // The strength row is the footer's content outside the crop and trim tools.
  void show_footer_content();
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
  std::map<std::uint64_t, AfterView> after_views_;
  GtkOverlay* overlay_;  // weak: cleared when the page's window takes it down
  std::vector<GtkWidget*> panels_;
  std::vector<InputPanel> panel_specs_;
  GtkWidget* pressed_panel_ = nullptr;
  std::map<GtkWidget*, std::shared_ptr<PanelShot>> shots_;
  // Gone with the view, so that a late picture finds nobody.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  EmbeddedFrames frames_;
  // The footer at the bottom of the root (inline, or in the popout) and the strength slider in it.
  GtkWidget *footer_ = nullptr, *slider_ = nullptr;
  bool setting_slider_ = false;
  double footer_height_ = 0, mode_start_height_ = 0, mode_target_height_ = 0;
  guint mode_tick_ = 0;
  gint64 mode_start_time_ = -1;
  std::unique_ptr<Popout> popout_;
  bool placed_ = false, visible_ = true, closed_ = false;
};

// The embedded view over `webview` (the page's web view, a child of an overlay); none when there is no
// overlay to lie in.
std::unique_ptr<EditorView> make_embedded_view(Editor& editor, void* webview);

}  // namespace mph::editor::gtk
