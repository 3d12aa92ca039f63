// What the editor's logic needs from the toolkit, as ports: the windows and views it drives, its timers,
// the system beep and the main-thread test. The product fills them with GLib and GTK; the tests with a
// headless view factory, a manual clock and recording views.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/core/file_size.h"

namespace mph::editor {

class Editor;

// Timers of the main loop. One-shot and repeating timers can be cancelled by id; a cancelled or unknown
// id is ignored. `next_turn` runs once on the next turn of the main loop.
class Scheduler {
 public:
  using TimerId = std::uint64_t;
  virtual ~Scheduler() = default;
  virtual TimerId after(double seconds, std::function<void()> work) = 0;
  // Runs `tick` every `seconds` while it gives true.
  virtual TimerId every(double seconds, std::function<bool()> tick) = 0;
  virtual void cancel(TimerId id) = 0;
  virtual void next_turn(std::function<void()> work) = 0;
  // Seconds on a monotonic clock.
  virtual double now() = 0;
};

// One after view, as the editor's window builds it.
enum class AfterViewKind { Player, Frame, Document };

// The embedded editor's views over the page, in the host's top-left points.
struct HostRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const HostRect&) const = default;
};
// Regions of one view left to the page, in that view's own top-left points.
struct HostHoles {
  std::vector<HostRect> rects, circles;
  bool operator==(const HostHoles&) const = default;
};
// An sRGB colour with alpha, each part 0 to 1.
struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};
// The page's colours of a native close button: the plate's by pointer state and the cross's; a colour the page
// did not give is the view's own.
struct CloseStyle {
  std::optional<Rgba> normal, hover, press, foreground;
  bool operator==(const CloseStyle&) const = default;
};
// A transparent panel over a page region that lies above the embedded views: it takes the pointer there and
// hands it to the page. "remove" is the page's round close button of the file, "menu" an open menu.
struct InputPanel {
  HostRect frame;
  std::string control;
  bool native_close = false, pointing_hand = false;
  CloseStyle close_style;
  std::string tooltip;
  bool operator==(const InputPanel&) const = default;
};
// A scroll's deltas as the toolkit gives them, and whether they are in pixels (else in lines).
struct ScrollDelta {
  double x = 0, y = 0;
  bool precise = false;
};
// Where the embedded editor's views go: the root, the edit controls when they stand apart, and the output
// pane when it stands apart.
struct EmbeddedFrames {
  HostRect root;
  std::optional<HostRect> controls, after;
  bool operator==(const EmbeddedFrames&) const = default;
};

// The window (or the embedded surface) of one editor. Every call is on the main thread.
class EditorView {
 public:
  virtual ~EditorView() = default;
  virtual void present() = 0;
  virtual void focus_slider() = 0;
  // Closes the window; the view must not call back into the editor from here.
  virtual void close() = 0;
  virtual void set_after_label(const std::string& text, const std::optional<std::string>& tooltip) = 0;
  virtual void set_compress_enabled(bool enabled) = 0;
  virtual void layout_comparison() = 0;
  virtual void set_reveal(bool reveal) = 0;
  virtual void set_slider(double value, bool enabled) = 0;
  virtual void set_reset_title(const std::string& title, bool visible) = 0;
  // The low end of the strength row, with the lossless indicator's tooltip while the file has one, and what
  // assistive technology reads as the slider's value in place of its number (none for the number).
  virtual void set_low_end_label(const std::string& text, const std::optional<std::string>& tooltip,
                                 const std::optional<std::string>& spoken_value) = 0;
  // The after views: each swap builds a new one, identified by the editor's number for it.
  virtual void show_after_view(std::uint64_t id, AfterViewKind kind, const std::string& path,
                               const std::optional<std::string>& image) = 0;
  virtual void blur_after_views() = 0;
  // Whether the view shows content yet (a player ready, a document loaded, a frame drawn).
  virtual bool after_view_ready(std::uint64_t id) = 0;
  // Whether the ready view shows the output: any player, a frame holding a picture, a document with content;
  // not a message such as "Preview unavailable".
  virtual bool after_view_shows_content(std::uint64_t id) = 0;
  // Fades `retiring` out and `current` in over `seconds` (0: at once), then calls `done`.
  virtual void cross_fade(std::uint64_t current, std::uint64_t retiring, double seconds,
                          std::function<void()> done) = 0;
  virtual void remove_after_view(std::uint64_t id) = 0;
  // The source player's item, when one plays the shown file: its duration and frame rate (0 when unknown).
  virtual double source_duration() = 0;
  virtual double source_frame_rate() = 0;
  virtual bool source_player_hidden() = 0;
  // The choice was made and is being written: the window stops playing, takes no more edits and shows
  // `title` with the share written (none while unknown) until it closes.
  virtual void show_saving(const std::string& title, const std::string& detail) {
    (void)title;
    (void)detail;
  }
  virtual void set_saving_progress(std::optional<double> fraction) { (void)fraction; }
  // The edit mode changed: the view shows the controls of the new one.
  virtual void edit_mode_changed() {}
  // The same for a switch the embedded editor may animate: `animated` is false when the system asks for
  // reduced motion, the views are hidden or the popout switches.
  virtual void edit_mode_switched(bool animated) {
    (void)animated;
    edit_mode_changed();
  }
  // The embedded presentation; a window has none of it. The height of the view the page's rectangles are
  // measured in (the web view's).
  virtual double embedded_coordinate_height() { return 0; }
  virtual void place_embedded(const EmbeddedFrames&) {}
  virtual void show_embedded(bool) {}
  // The holes of the root, the apart controls and the apart output pane.
  virtual void cut_embedded(const HostHoles&, const HostHoles&, const HostHoles&) {}
  // One panel per entry, in order; shown while the embedded views are.
  virtual void set_input_panels(const std::vector<InputPanel>&) {}
  // The page's settings of the embedded views: the dark or light appearance, the primary button's title and
  // whether it is enabled, and an end caption of the strength row (0: the low end, 1: the high end) that the
  // page draws itself in a box of that size.
  virtual void set_dark_appearance(bool) {}
  virtual void set_primary(const std::string& /*title*/, bool /*enabled*/) {}
  virtual void set_page_drawn_label(std::size_t /*index*/, double /*width*/, double /*height*/) {}
  // The output is now previewed as audio, or no longer; the audio views' colours changed (the editor holds both).
  virtual void output_kind_changed() {}
  virtual void audio_style_changed() {}
  // Moves the source to `seconds`; it plays on from there when `keep_playing` and it was playing, else it stays
  // paused there.
  virtual void seek_source(double /*seconds*/, bool /*keep_playing*/) {}
  // Lifts the embedded views out of the page into a modal window over the page's window for `tool`, leaving
  // their picture in the page; false when there is no page to lift them from.
  virtual bool open_popout(const std::string& tool) {
    (void)tool;
    return false;
  }
  // Puts them back into the page (where the editor's next placement says) and closes the window.
  virtual void close_popout() {}
};

// Facts about files the editor asks the toolkit for.
class MediaPort {
 public:
  virtual ~MediaPort() = default;
  virtual bool playable(const std::string& path) = 0;
  // A video that the toolkit's player can show from its first frame.
  virtual bool video_playable(const std::string& path) = 0;
  virtual bool image_loads(const std::string& path) = 0;
  virtual bool reduce_motion() = 0;
};

// Builds the view of a new editor; none when no window can be made, and the editor then is not opened.
class ViewFactory {
 public:
  virtual ~ViewFactory() = default;
  virtual std::unique_ptr<EditorView> create(Editor& editor, void* webview) = 0;
  // The window shown before a window editor opens (see MPHShowOpeningWindow); a factory without windows
  // shows none, and nothing stands in the editor's way.
  virtual void show_opening(const std::string& /*key*/, const std::string& /*file*/, std::function<void()> drawn) {
    drawn();
  }
  virtual bool hand_over_opening(const std::string& /*key*/) { return true; }
  virtual void close_opening(const std::string& /*key*/) {}
};

// Asks the user for one folder. `refusal` gives the text to show for a chosen folder that will not do (and the
// dialog then asks again), or none for the right one. Gives the chosen folder, or none when cancelled.
struct FolderQuestion {
  std::string folder, title, message, button;
  std::function<std::optional<std::string>(const std::string& chosen)> refusal;
};

class FolderPrompt {
 public:
  virtual ~FolderPrompt() = default;
  virtual std::optional<std::string> ask(const FolderQuestion& question) = 0;
};

struct Ports {
  Scheduler* scheduler = nullptr;
  ViewFactory* views = nullptr;
  MediaPort* media = nullptr;
  FolderPrompt* folder_prompt = nullptr;
  std::function<void()> beep;
  std::function<bool()> on_main_thread;
  // The separators of sizes in captions; the current locale's when unset.
  std::function<NumberStyle()> number_style;
};

// The ports every editor uses from now on; the previous ones are given back. Until a call installs some, the
// product's own are used (GLib timers, no windows yet).
Ports install_ports(Ports ports);
const Ports& ports();
Ports product_ports();

}  // namespace mph::editor
