// The slot a media player fills in the editor window. The window places the slot's widget over its pane and
// drives it through this interface; the player itself (a playbin with a GTK sink) lives elsewhere and is
// installed with `install_player_factory`. Until one is installed the window uses a placeholder that shows
// black, never plays media and only remembers what it was asked.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace mph::editor::gtk {

class PlayerSlot {
 public:
  virtual ~PlayerSlot() = default;
  // The widget that shows the picture; the window owns its place, the slot its life.
  virtual GtkWidget* widget() = 0;
  virtual void load(const std::string& path) = 0;
  // Whether the first picture (or, for sound, the first buffer) is ready.
  virtual bool ready() = 0;
  virtual bool playing() = 0;
  // Seeks to `seconds` and plays from there.
  virtual void play_from(double seconds) = 0;
  virtual void pause() = 0;
  // Seconds, 0 while unknown.
  virtual double duration() = 0;
  virtual double frame_rate() = 0;
  // Called on the main thread whenever the playing state changes.
  virtual void on_state_changed(std::function<void()> changed) = 0;
};

using PlayerFactory = std::function<std::unique_ptr<PlayerSlot>()>;

// The players every window makes from now on; the previous factory is given back.
PlayerFactory install_player_factory(PlayerFactory factory);
std::unique_ptr<PlayerSlot> make_player();

}  // namespace mph::editor::gtk
