// The slot a media player fills in the editor window: our playbin player and the widget that shows its
// picture. The window places `widget()` over a pane; where the machine has no GTK video sink the widget is a
// black area and the player still plays the sound.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "editor/media/player.h"

namespace mph::editor::gtk {

class PlayerSlot {
 public:
  PlayerSlot();
  ~PlayerSlot();
  PlayerSlot(const PlayerSlot&) = delete;
  PlayerSlot& operator=(const PlayerSlot&) = delete;

  // The slot keeps its own reference; the window owns the widget's place.
  GtkWidget* widget() const { return widget_; }
  media::Player& player() { return player_; }
  void load(const std::string& path) { player_.load(path); }
  // The first picture (or, for sound, the first buffer) is ready.
  bool ready() { return player_.ready_to_play(); }

 private:
  media::Player player_;
  GtkWidget* widget_ = nullptr;
};

}  // namespace mph::editor::gtk
