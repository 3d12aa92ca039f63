// The edit controls of the crop and trim modes in the editor window's footer, and the crop overlay over the
// before pane. Each mode's controls are built at its first use and kept for the window's life, so switching
// back to a mode finds its timeline with its undo history and zoom. The controls drive the editor's own model
// (its crop selection, trim timeline and field texts) through the editor's handlers and show what it holds.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/core/editor.h"
#include "editor/gtk/edit_layout.h"
#include "editor/gtk/layout.h"

namespace mph::editor::gtk {

class EditControls {
 public:
  struct Hooks {
    // The play buttons and Space on the timeline.
    std::function<void()> toggle_playback;
    // The timeline's scrub: show the source at that time without playing.
    std::function<void(double seconds)> seek;
  };

  EditControls(Editor& editor, GtkWidget* footer, GtkWidget* before_pane, Hooks hooks);
  ~EditControls();
  EditControls(const EditControls&) = delete;
  EditControls& operator=(const EditControls&) = delete;

  // After a file was shown or the mode switched: builds the mode's controls when they are missing, shows the
  // overlay for crop, loads the stored edit into the controls and the filmstrip when there is none yet.
  void configure(bool source_player);
  // Places the current mode's controls in the footer (`width` x `height`, top-left coordinates).
  void place(double width, double height, const EditControlsLayout& layout);
  // The play buttons' state, as the window's play plate has it.
  void set_playback(bool enabled, bool playing, const std::string& label);
  // The playhead of the timeline, as the source plays.
  void set_playhead(double seconds);
  // The playback keys, for the editor's window and for the page's window over which the editor lies: Space
  // plays and pauses (once for a held key, `repeat`) while the source has a player, and in trim mode S and C
  // cut at the playhead and D deletes the selected segment. Keys while the editor is suspended, keys typed
  // into a text field (`focus`) and keys with Ctrl, Alt or Super pass on. True when the key was used.
  bool playback_key(const GdkEventKey* e, GtkWidget* focus, bool repeat, bool source_player);
  // Whether playback_key would use the key.
  bool takes_playback_key(const GdkEventKey* e, GtkWidget* focus, bool source_player) const;
  // Whether Escape belongs to the focus widget (the timeline, whose selection it clears).
  bool takes_escape(GtkWidget* focus) const { return focus && focus == w_.timeline; }
  // Writes the editor's field texts into the fields and redraws the timeline and overlay.
  void refresh();

  struct Widgets {
    GtkWidget* crop_block = nullptr;
    GtkWidget *ratio = nullptr, *reset = nullptr;
    std::array<GtkWidget*, 4> letters{}, crop_fields{};  // width, height, x, y
    GtkWidget *crop_image = nullptr, *crop_overlay = nullptr;
    GtkWidget* trim_block = nullptr;
    GtkWidget *play_holder = nullptr, *play = nullptr, *timeline = nullptr, *row = nullptr, *times = nullptr;
    GtkWidget *start_caption = nullptr, *start_field = nullptr, *end_caption = nullptr, *end_field = nullptr;
    GtkWidget* speed = nullptr;
    std::array<GtkWidget*, kTrimTools> tools{};  // cut, delete, undo, redo, zoom out, zoom in, fit
    GtkWidget *rate_caption = nullptr, *gif_rate = nullptr, *fps = nullptr, *width_caption = nullptr,
              *gif_width = nullptr, *hint = nullptr;
  };
  const Widgets& widgets() const { return w_; }
  // The rates of the speed menu's items, in order.
  static const std::vector<double>& speed_rates();

 private:
  void build_crop();
  void build_crop_overlay();
  void build_trim();
  void layout_crop(double width, double height);
  void layout_trim(double width, double height);
  void keep_overlay_on_top();
  void update_speed_menu();
  void update_history();
  void sync_crop_fields();
  void sync_trim_fields();
  void connect_field(GtkWidget* field);
  void field_committed(GtkWidget* field);
  void field_typed(GtkWidget* field);

  Editor& editor_;
  GtkWidget* footer_;
  GtkWidget* before_pane_;
  Hooks hooks_;
  Widgets w_;
  EditControlsLayout layout_;
  bool syncing_ = false;
  bool source_player_ = false;
  std::optional<std::size_t> strip_index_;  // the file whose filmstrip the timeline holds
  std::optional<std::string> crop_image_source_;
  std::function<void()> model_action_;  // the editor's own action of the timeline, which ours wraps
};

}  // namespace mph::editor::gtk
