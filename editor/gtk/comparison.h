// The before/after comparison on GTK 3, as the editor window and the embedded editor both show it: the before
// pane with the source's player or document, the after pane with the editor's results, the reveal divider and
// the two captions, laid out by `gtk::layout_comparison`, and the media behind the panes (MediaViews). The
// embedded editor may stand the after pane apart in a box of its own over the page; it then comes back into the
// comparison directly below the divider.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "editor/core/editor.h"
#include "editor/gtk/layout.h"
#include "editor/gtk/media_views.h"

namespace mph::editor::gtk {

class Comparison {
 public:
  // What the owner's edit-control layout decides for the panes: a single video, and how far crop mode has come
  // (0 to 1).
  struct Arrangement {
    bool single_video = false;
    double crop_progress = 0;
    // The embedded editor's tool buttons in the top corners, which the captions keep clear of.
    bool compact = false, editing_popout = false;
    ToolButton crop, trim, compression;
  };

  // Builds the comparison inside `preview`, the container over which the audio comparison lies; `embedded` keeps
  // the after caption clear of the page's close button.
  Comparison(Editor& editor, GtkWidget* preview, bool embedded);
  ~Comparison();
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // Asked on every layout of the panes.
  std::function<Arrangement()> arrangement;

  GtkWidget* view() const { return view_; }
  GtkWidget* before_pane() const { return before_; }
  GtkWidget* after_pane() const { return after_; }
  GtkWidget* divider() const { return divider_; }
  GtkWidget* before_caption() const { return before_caption_; }
  GtkWidget* after_caption() const { return after_caption_; }
  MediaViews& media() { return *media_; }
  // The source player's item: its duration and frame rate, 0 when no player plays the shown file.
  double source_duration() const { return media_->has_source_player() ? media_->source_duration() : 0; }
  double source_frame_rate() const { return media_->has_source_player() ? media_->source_frame_rate() : 0; }

  // Shows the editor's current file: its media, the divider back in the middle and the before caption.
  void show_file();
  void set_reveal(bool reveal);
  bool reveal() const { return reveal_; }
  void set_after_label(const std::string& text, const std::optional<std::string>& tooltip);
  // The panes' colour under what they show.
  void set_background(const GdkRGBA& colour);
  void queue_layout();
  // Stands the after pane apart as the only child of the frame box `host`, filling it; none puts it back into the
  // comparison directly below the divider.
  void set_after_host(GtkWidget* host);
  bool after_apart() const;

 private:
  void layout(double width, double height);

  Editor& editor_;
  bool embedded_;
  GtkWidget* view_;   // a reference of our own
  GtkWidget* after_;  // a reference of our own: it moves between the comparison and the host apart
  GtkWidget *before_ = nullptr, *divider_ = nullptr, *before_caption_ = nullptr, *after_caption_ = nullptr;
  std::unique_ptr<MediaViews> media_;
  bool reveal_ = false;
};

}  // namespace mph::editor::gtk
