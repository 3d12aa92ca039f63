// The window a right-click edit shows the moment it is asked for. Its editor needs the worker's page, which
// takes a second or more to load and to read the file; meanwhile this window stands where the editor will
// stand, at its size and under its title, with a spinner. The editor's window then takes it over (the same
// toolkit window, filled), so the user sees one window open at once and fill. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace mph::editor::gtk {

// The header's height, which the toolkit keeps out of a window's default size.
inline constexpr double kEditorHeaderHeight = 54;

// Gives an editor window for `file` its title, size and least size, centred on the primary monitor; one
// already on screen is resized to it.
void size_editor_window(GtkWidget* window, const std::string& file);

// Shows the window for `key` (one per key; a second call for a key that has one changes nothing) titled with
// the base name of `file`, at the size the editor will take for it. `drawn` runs once, on a later turn of the
// loop after the window's first frame was painted (at once when no window is shown).
void show_opening_window(const std::string& key, const std::string& file, std::function<void()> drawn);

// The next editor window built takes the window of `key`, if it still stands. False when the user closed it
// before the editor came: the edit is then cancelled.
bool hand_over_opening_window(const std::string& key);

// The window handed over and not yet taken, emptied for its new owner, or none: the editor window calls this
// as it is built.
GtkWidget* take_opening_window();

// Closes the window of `key` and one handed over but not taken; a window the user closed is forgotten.
void close_opening_window(const std::string& key);

}  // namespace mph::editor::gtk
