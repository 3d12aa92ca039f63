// The two players of one editor window and the playback that drives them. The window places
// `source().widget()` and `after().widget()`, sets the controller's timeline and mode from the shown file and
// its preview, and calls the controller from its play button, keys and timeline.
#pragma once

#include <glib.h>

#include <functional>
#include <string>

#include "editor/media/playback.h"
#include "editor/media/player.h"

namespace mph::editor::media {

class EditorPlayback {
 public:
  // Starts the tick (every 0.05 s on the main loop) that drives playback.
  EditorPlayback();
  ~EditorPlayback();
  EditorPlayback(const EditorPlayback&) = delete;
  EditorPlayback& operator=(const EditorPlayback&) = delete;

  Player& source() { return source_; }
  Player& after() { return after_; }
  PlaybackController& controller() { return controller_; }
  ClockPort& clock() { return clock_; }

  // The shown file; playback stops first.
  void load_source(const std::string& path);
  // The rendered preview, or none: without one only the source plays.
  void load_after(const std::string& path);
  void clear_after();

  // After every tick (the window follows the position on its timeline).
  std::function<void()> ticked;

 private:
  SystemClock clock_;
  Player source_, after_;
  PlaybackController controller_{clock_};
  guint tick_ = 0;
};

}  // namespace mph::editor::media
