// The trim timeline and the crop overlay as GTK widgets, for the editor window to place.
//
// Both draw and drive a model the editor owns and that must outlive them: the timeline the editor's
// TrimModel, whose callbacks (action, selection_changed, history_changed, toggle_playback, seek, beep) stay
// the editor's, and the overlay the editor's CropSelection. The widgets redraw after every event they hand
// over; after changing a model itself (a loaded edit, the playhead during playback) the host calls refresh.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "editor/core/editor.h"
#include "editor/core/trim_model.h"

namespace mph::editor::timeline {

// 64 points high; the host sets its least width (140 in a window, 40 embedded). It takes keyboard focus.
GtkWidget* trim_timeline_new(TrimModel& model);
// Starts the filmstrip of a video (the model's duration set first), or with none stops and empties it.
void trim_timeline_load_video(GtkWidget* timeline, const std::optional<std::string>& path);
// How many filmstrip frames have arrived.
std::size_t trim_timeline_frames(GtkWidget* timeline);
void trim_timeline_refresh(GtkWidget* timeline);

// Fills the widget it lies over. `changed` runs after every drag step and once more on release.
GtkWidget* crop_overlay_new(CropSelection& selection, std::function<void()> changed);
void crop_overlay_refresh(GtkWidget* overlay);

}  // namespace mph::editor::timeline
