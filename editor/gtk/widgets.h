// The editor window's own small widgets, all drawn with cairo: the round tool button that widens into a pill,
// the before/after divider (a slider to assistive technology), the play plate over the preview, and the
// picture that shows a poster or an output frame.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mph::editor::gtk {

// A tooltip that opens under `clear` (above it when the screen has no room below) instead of at the pointer,
// so that it does not cover that widget (the divider's would cover the picture's middle, the timeline's the
// start and end fields below it). `clear` is `widget` itself or one of its ancestors.
void set_tooltip_clear_of(GtkWidget* widget, const std::string& text, GtkWidget* clear);

// Tool buttons over the preview.
GtkWidget* preview_button_new(const std::string& identifier, std::function<void()> pressed);
void preview_button_set_expansion(GtkWidget* button, double expansion, const std::string& expanded_title);
double preview_button_expansion(GtkWidget* button);
const std::string& preview_button_expanded_title(GtkWidget* button);
// The pill's full width for its expanded title in the button's font.
double preview_button_expanded_width(GtkWidget* button);
// Whether the pointer is over the button (it only changes the colours of an enabled button).
void preview_button_set_hovered(GtkWidget* button, bool hovered);
// The name of the cursor the button shows, "pointer" while enabled and "default" while not.
const char* preview_button_cursor(GtkWidget* button);

// The divider of the reveal arrangement.
GtkWidget* divider_new(std::function<void(double fraction)> changed);
double divider_fraction(GtkWidget* divider);
void divider_set_fraction(GtkWidget* divider, double fraction);
// Over a playable file the knob sits lower, below the play button in the middle of the preview.
void divider_set_avoids_transport(GtkWidget* divider, bool avoids);
// The divider takes the pointer only near its line; call after each allocation or fraction change.
void divider_update_input(GtkWidget* divider);

// The play plate in the middle of the preview, shown while the pointer is over its hover area or it has focus.
GtkWidget* play_plate_new(std::function<void()> pressed);
void play_plate_set_hovered(GtkWidget* plate, bool hovered);
void play_plate_set_enabled(GtkWidget* plate, bool enabled);
void play_plate_set_playing(GtkWidget* plate, bool playing, const std::string& label);
bool play_plate_shown(GtkWidget* plate);

// A picture scaled to fit (black around it), or, without one, a centred title and hint.
GtkWidget* output_frame_new(const std::optional<std::string>& image, const std::string& title, const std::string& hint);
bool output_frame_has_image(GtkWidget* frame);

// The compression strength, 0 ("Higher quality", left) to 100 ("Smaller file", right), without a drawn value.
// Up and Page Up move it right and Down and Page Down left, as they raise and lower any value; the toolkit's
// own horizontal scale takes "up" as towards its start.
GtkWidget* strength_slider_new();
// What assistive technology reads as the slider's value in place of its number; none for the number.
void strength_slider_set_value_text(GtkWidget* slider, const std::optional<std::string>& text);

// The strength row's reset button, in `pixels`-high text, titled `title` with the tooltip `hint`; `width`
// becomes the widest of `titles` in its font plus 20, so that the button keeps its width whatever it says.
// Hidden until shown.
GtkWidget* strength_reset_new(const std::string& title, const std::string& hint, const std::vector<std::string>& titles,
                              double pixels, double& width);

// Turns a label into a caption over the media: 12 points medium, white on half-transparent black.
void style_caption(GtkWidget* label);
// Applies a CSS text to one widget only.
void style_widget(GtkWidget* widget, const char* css);

}  // namespace mph::editor::gtk
