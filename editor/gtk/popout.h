// The embedded editor's popout on GTK 3: the editor's root view lifted out of the converter's page into a
// modal window transient for the page's window and centred on it, with a close button and a done button over
// it. While it is open a picture drawn from the root's widget tree (and from
// the output pane's, when that stands apart) stays at their place in the page, so the page looks unchanged
// behind the window. Finishing it (the buttons, Escape or closing the window) goes to the editor, which
// closes it and puts the views back where the page last wanted them.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace mph::editor {
class Editor;
}

namespace mph::editor::gtk {

class Popout {
 public:
  // `root` leaves `overlay` for the window; `after`, when shown apart, is pictured and hidden. The window
  // opens with `slider` (the root's strength slider) focused for "compress", else the done button. `file`
  // sizes the window.
  Popout(Editor& editor, GtkOverlay* overlay, GtkWidget* webview, GtkWidget* root, GtkWidget* after, GtkWidget* slider,
         const std::string& tool, const std::string& file);
  // Puts the root back into the overlay directly above the web view, shows the output pane again when it
  // was shown, drops the pictures and destroys the window.
  ~Popout();
  Popout(const Popout&) = delete;
  Popout& operator=(const Popout&) = delete;

  GtkWidget* window() const { return window_; }
  GtkWidget* done_button() const { return done_; }
  GtkWidget* close_button() const { return close_; }
  // The pictures left in the page, in the order of the views they stand for.
  const std::vector<GtkWidget*>& placeholders() const { return placeholders_; }

 private:
  GtkWidget* leave_picture(GtkWidget* view);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_finish(GtkWidget*, gpointer self);

  Editor& editor_;
  GtkOverlay* overlay_;  // a reference of our own
  GtkWidget* webview_;
  GtkWidget* root_;
  GtkWidget* after_ = nullptr;  // hidden while open, shown again at the close
  GtkWidget *window_ = nullptr, *body_ = nullptr, *close_ = nullptr, *done_ = nullptr;
  std::vector<GtkWidget*> placeholders_;
};

}  // namespace mph::editor::gtk
