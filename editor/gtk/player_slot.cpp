#include "editor/gtk/player_slot.h"

#include <utility>

namespace mph::editor::gtk {

namespace {

class PlaceholderPlayer final : public PlayerSlot {
 public:
  PlaceholderPlayer() : widget_(g_object_ref_sink(gtk_drawing_area_new())) {
    g_signal_connect(widget_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_set_source_rgb(cr, 0, 0, 0);
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     nullptr);
  }
  ~PlaceholderPlayer() override { g_object_unref(widget_); }
  GtkWidget* widget() override { return GTK_WIDGET(widget_); }
  void load(const std::string&) override { set_playing(false); }
  bool ready() override { return true; }
  bool playing() override { return playing_; }
  void play_from(double) override { set_playing(true); }
  void pause() override { set_playing(false); }
  double duration() override { return 0; }
  double frame_rate() override { return 0; }
  void on_state_changed(std::function<void()> changed) override { changed_ = std::move(changed); }

 private:
  void set_playing(bool playing) {
    if (playing_ == playing) return;
    playing_ = playing;
    if (changed_) changed_();
  }
  gpointer widget_;
  bool playing_ = false;
  std::function<void()> changed_;
};

PlayerFactory& factory() {
  static PlayerFactory* current = new PlayerFactory([] { return std::make_unique<PlaceholderPlayer>(); });
  return *current;
}

}  // namespace

PlayerFactory install_player_factory(PlayerFactory next) { return std::exchange(factory(), std::move(next)); }

std::unique_ptr<PlayerSlot> make_player() { return factory()(); }

}  // namespace mph::editor::gtk
