/*
 * Joins two players to one controller, which a 50 ms main-loop timer and the source's callbacks
 * drive.
 */
#include "editor/media/editor_playback.h"

namespace mph::editor::media {

EditorPlayback::EditorPlayback() {
  source_.rate_changed = [this] { controller_.source_rate_changed(); };
  source_.time_jumped = [this] { controller_.native_seek_changed(); };
  tick_ = g_timeout_add(
      50,
      [](gpointer self) -> gboolean {
        auto* playback = static_cast<EditorPlayback*>(self);
        playback->controller_.tick();
        if (playback->ticked) playback->ticked();
        return G_SOURCE_CONTINUE;
      },
      this);
}

EditorPlayback::~EditorPlayback() {
  // The timer holds a raw `this`, so it goes first; the players are then detached while all
  // members still exist.
  g_source_remove(tick_);
  controller_.pause_playback();
  controller_.set_after(nullptr);
  controller_.set_source(nullptr);
}

void EditorPlayback::load_source(const std::string& path) {
  controller_.pause_playback();
  source_.load(path);
  controller_.set_source(&source_);
}

void EditorPlayback::load_after(const std::string& path) {
  // Detached during the load, so that the controller isn't left driving a player whose file is
  // being replaced.
  controller_.set_after(nullptr);
  after_.load(path);
  controller_.set_after(&after_);
}

void EditorPlayback::clear_after() {
  controller_.set_after(nullptr);
  after_.unload();
}

}  // namespace mph::editor::media
