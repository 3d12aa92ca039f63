// The crop and trim controls in a real editor window (under Xvfb, in the window tests' program): a crop drawn
// with the real pointer, the trim fields, cuts, segment clicks, speeds and undo through the timeline, and the
// edits reply the primary button gives.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/core/editor.h"
#include "editor/editor.h"
#include "editor/gtk/edit_controls.h"
#include "editor/gtk/edit_layout.h"
#include "editor/gtk/editor_window.h"
#include "editor/gtk/frame_box.h"
#include "editor/gtk/media_views.h"
#include "editor/timeline/widgets.h"
#include "tests/fakes/test_display.h"

namespace mph::editor::gtk {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using mph::testing::run_until;
using mph::testing::settle;
using mph::testing::xdotool;

// A point of `widget` on the screen.
std::pair<int, int> on_screen(GtkWidget* widget, double x, double y) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &ox, &oy);
  int wx = 0, wy = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), int(x), int(y), &wx, &wy);
  return {ox + wx, oy + wy};
}

// Sends pointer and key events through the toolkit's own path, as the display delivers them.
void send_button(GtkWidget* widget, GdkEventType type, double x, double y) {
  GdkEvent* e = gdk_event_new(type);
  e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  e->button.x = x;
  e->button.y = y;
  e->button.button = 1;
  e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
  gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(widget, e);
  gdk_event_free(e);
  settle();
}
void click(GtkWidget* widget, double x, double y) {
  send_button(widget, GDK_BUTTON_PRESS, x, y);
  send_button(widget, GDK_BUTTON_RELEASE, x, y);
}

// A key's press and release, each followed by what the main loop has ready.
void tap(GtkWidget* window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  mph::testing::send_key(window, keyval, state, true);
  settle();
  mph::testing::send_key(window, keyval, state, false);
  settle();
}

void type_into(GtkWidget* field, const char* text) {
  gtk_entry_set_text(GTK_ENTRY(field), text);
  gtk_widget_activate(field);
  settle();
}

class EditControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(mph::testing::open_test_display()) << "needs a display";
    g_main_context_acquire(nullptr);
    register_editor_windows();
    folder_ = new fs::path(fs::temp_directory_path() / ("edit-controls-" + std::to_string(getpid())));
    fs::create_directories(*folder_);
    // Ten seconds of a moving test picture, for the filmstrip.
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=5:duration=10 "
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                           clip())
                              .c_str()),
              0);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 240);
    cairo_surface_write_to_png(s, image().c_str());
    cairo_surface_destroy(s);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
  }
  void TearDown() override {
    for (auto& editor : std::vector(open_editors())) editor->cancel();
    settle();
    reply_.reset();
  }
  static std::string clip() { return (*folder_ / "clip.mp4").string(); }
  static std::string image() { return (*folder_ / "picture.png").string(); }

  // Opens a quick-edit window and waits until it is laid out on the screen.
  EditorWindow* open(const json& options) {
    MPHShowQuickEditEditor(
        options.dump().c_str(), nullptr, [](void*, const char* text) { reply_ = text ? json::parse(text) : json(); },
        nullptr);
    if (open_editors().empty()) return nullptr;
    auto* window = dynamic_cast<EditorWindow*>(open_editors().back()->view());
    if (!window) return nullptr;
    run_until([&] {
      return gtk_widget_get_mapped(window->widgets().window) &&
             gtk_widget_get_allocated_width(window->widgets().preview) > 1;
    });
    return window;
  }
  Editor& editor() { return *open_editors().back(); }
  static const EditControls::Widgets& controls(EditorWindow* window) { return window->edit_controls().widgets(); }

  // The reply after a click on the primary button.
  json finish(EditorWindow* window) {
    gtk_button_clicked(GTK_BUTTON(window->widgets().primary));
    run_until([] { return reply_.has_value(); });
    return *reply_;
  }

  static inline fs::path* folder_ = nullptr;
  static inline std::optional<json> reply_;
};

std::string text_of(GtkWidget* field) { return gtk_entry_get_text(GTK_ENTRY(field)); }

unsigned pixel(GtkWidget* widget, double x, double y) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(widget),
                                                  gtk_widget_get_allocated_height(widget));
  cairo_t* cr = cairo_create(s);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const auto* row = cairo_image_surface_get_data(s) + int(y) * cairo_image_surface_get_stride(s);
  const unsigned value = reinterpret_cast<const std::uint32_t*>(row)[int(x)] & 0xffffff;
  cairo_surface_destroy(s);
  return value;
}

// A crop drawn with the real pointer over a 1280 x 720 video: the fields show even sizes, the handle dots are
// drawn over the source view, and the primary button returns the same pixels.
TEST_F(EditControlsTest, ACropDrawnWithThePointerComesBackInEvenPixels) {
  const std::string file = (*folder_ / "wide.mp4").string();
  auto* window = open({{"files", {file}},
                       {"mode", "crop"},
                       {"metadata", {{{"width", 1280}, {"height", 720}, {"video", true}, {"duration", 10}}}}});
  ASSERT_NE(window, nullptr);
  const auto& c = controls(window);
  ASSERT_NE(c.crop_overlay, nullptr);
  run_until([&] { return gtk_widget_get_mapped(c.crop_overlay) && gtk_widget_get_mapped(c.crop_fields[0]); });
  EXPECT_EQ(text_of(c.crop_fields[0]), "1280");
  EXPECT_EQ(text_of(c.crop_fields[1]), "720");

  GtkWidget* win = window->widgets().window;
  gtk_window_present(GTK_WINDOW(win));
  const double W = gtk_widget_get_allocated_width(c.crop_overlay), H = gtk_widget_get_allocated_height(c.crop_overlay);
  const double s = std::min(W / 1280, H / 720);
  const double mx = (W - 1280 * s) / 2, my = (H - 720 * s) / 2, mw = 1280 * s, mh = 720 * s;
  auto drag = [&](double x0, double y0, double x1, double y1) {
    const auto [ax, ay] = on_screen(c.crop_overlay, mx + x0 * mw, my + y0 * mh);
    const auto [bx, by] = on_screen(c.crop_overlay, mx + x1 * mw, my + y1 * mh);
    std::string steps;
    for (int i = 1; i <= 4; ++i)
      steps +=
          " mousemove --sync " + std::to_string(ax + (bx - ax) * i / 4) + " " + std::to_string(ay + (by - ay) * i / 4);
    return xdotool("mousemove --sync " + std::to_string(ax) + " " + std::to_string(ay) + " mousedown 1" + steps +
                   " mouseup 1");
  };
  // Shrink the whole frame by its bottom-right corner, then draw a new rectangle beside what is left.
  ASSERT_EQ(drag(0.995, 0.995, 0.5, 0.5), 0);
  run_until([&] { return editor().crop().width < 0.6; });
  ASSERT_EQ(drag(0.61, 0.65, 0.9, 0.93), 0);
  run_until([&] { return editor().crop().x > 0.55; });

  const json edit = editor().current_edit()["crop"];
  const auto x = edit["x"].get<int>(), y = edit["y"].get<int>();
  const auto width = edit["width"].get<int>(), height = edit["height"].get<int>();
  EXPECT_EQ(width % 2, 0);
  EXPECT_EQ(height % 2, 0);
  // The pointer lands on whole points; a point of the overlay is 1280 / mw pixels.
  const double tolerance = 1280 / mw + 2;
  EXPECT_NEAR(x, 0.61 * 1280, tolerance);
  EXPECT_NEAR(y, 0.65 * 720, tolerance);
  EXPECT_NEAR(width, 0.29 * 1280, 2 * tolerance);
  EXPECT_NEAR(height, 0.28 * 720, 2 * tolerance);
  EXPECT_EQ(text_of(c.crop_fields[0]), std::to_string(width));
  EXPECT_EQ(text_of(c.crop_fields[1]), std::to_string(height));
  EXPECT_EQ(text_of(c.crop_fields[2]), std::to_string(x));
  EXPECT_EQ(text_of(c.crop_fields[3]), std::to_string(y));

  // The rectangle's top-left dot, drawn over the before pane's player. The player's first picture arrives
  // when it likes, and the pane is drawn again then; a few seconds of turns let that settle.
  int ox = 0, oy = 0;
  const auto dot_now = [&] {
    gtk_widget_translate_coordinates(c.crop_overlay, win, 0, 0, &ox, &oy);
    return pixel(win, ox + mx + editor().crop().x * mw, oy + my + editor().crop().y * mh);
  };
  const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while ((dot_now() >> 16 & 255) <= 230u && g_get_monotonic_time() < until) {
    g_usleep(20'000);
    settle();
  }
  const unsigned dot = dot_now();
  EXPECT_GT(dot >> 16 & 255, 230u) << std::hex << dot;
  EXPECT_GT(dot >> 8 & 255, 180u) << std::hex << dot;
  EXPECT_LT(dot & 255, 90u) << std::hex << dot;

  const json reply = finish(window);
  EXPECT_EQ(reply["edits"][file]["crop"], (json{{"x", x}, {"y", y}, {"width", width}, {"height", height}}));
}

// The letter before a crop field scrubs its number: 37 points give 37, 4 with Alt, 370 with Shift; the ratio
// menu and reset act on the overlay.
TEST_F(EditControlsTest, ScrubLettersRatioMenuAndReset) {
  auto* window = open({{"files", {image()}}, {"mode", "crop"}, {"metadata", {{{"width", 640}, {"height", 240}}}}});
  ASSERT_NE(window, nullptr);
  const auto& c = controls(window);
  run_until([&] { return gtk_widget_get_mapped(c.letters[0]); });
  GtkWidget* letter = c.letters[0];
  struct Case {
    GdkModifierType state;
    int expected;
  } cases[] = {{GdkModifierType(0), 137}, {GDK_MOD1_MASK, 104}, {GDK_SHIFT_MASK, 470}};
  for (const auto& k : cases) {
    type_into(c.crop_fields[0], "100");
    ASSERT_EQ(text_of(c.crop_fields[0]), "100");
    GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
    press->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(letter)));
    press->button.button = 1;
    press->button.x_root = 300;
    gdk_event_set_device(press, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(letter, press);
    gdk_event_free(press);
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(letter)));
    motion->motion.x_root = 337;
    motion->motion.state = GdkModifierType(k.state | GDK_BUTTON1_MASK);
    gdk_event_set_device(motion, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(letter, motion);
    gdk_event_free(motion);
    settle();
    EXPECT_EQ(text_of(c.crop_fields[0]), std::to_string(k.expected)) << k.state;
    EXPECT_EQ(editor().current_edit()["crop"]["width"], k.expected);
  }
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(c.ratio)), 0) << "a typed width frees the ratio";
  gtk_combo_box_set_active(GTK_COMBO_BOX(c.ratio), 1);  // 1:1
  settle();
  EXPECT_EQ(text_of(c.crop_fields[0]), "240");
  EXPECT_EQ(text_of(c.crop_fields[2]), "200");
  gtk_button_clicked(GTK_BUTTON(c.reset));
  settle();
  EXPECT_EQ(text_of(c.crop_fields[0]), "640");
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(c.ratio)), 0);
}

// Trim by the fields, a cut at the playhead, a click on a segment, its speed, D, Ctrl+Z and Shift+Ctrl+Z, and
// the reply that carries the cuts, removed sections and speeds.
TEST_F(EditControlsTest, TrimFieldsCutsSegmentsSpeedsAndUndo) {
  auto* window = open({{"files", {clip()}}, {"mode", "trim"}, {"metadata", {{{"duration", 10}, {"video", true}}}}});
  ASSERT_NE(window, nullptr);
  const auto& c = controls(window);
  GtkWidget* win = window->widgets().window;
  run_until([&] { return gtk_widget_get_mapped(c.end_field) && gtk_widget_get_allocated_width(c.timeline) > 100; });
  EXPECT_EQ(text_of(c.start_field), "0.000");
  EXPECT_EQ(text_of(c.end_field), "10.000");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(window->widgets().primary)), "Trim");

  // The block sits where the layout puts it, and its end field where the block's layout does.
  const auto& footer = window->controls_layout();
  const Rect block = edit_block_frame(gtk_widget_get_allocated_width(window->widgets().footer), footer.edit_height);
  EXPECT_EQ(frame_box_frame(window->widgets().footer, c.trim_block), block);
  int fx = 0, fy = 0;
  gtk_widget_translate_coordinates(c.end_field, c.trim_block, 0, 0, &fx, &fy);
  const auto l = layout_trim_block({.width = block.w,
                                    .row_height = footer.trim_row_height,
                                    .start_caption_width = double(gtk_widget_get_allocated_width(c.start_caption)),
                                    .end_caption_width = double(gtk_widget_get_allocated_width(c.end_caption)),
                                    .speed_width = double(gtk_widget_get_allocated_width(c.speed))});
  EXPECT_NEAR(fx, l.row.x + l.end_field.x, 1);
  EXPECT_NEAR(fy, l.row.y + l.end_field.y, 1);

  // The keyboard goes from the timeline to the start field, then to the end field.
  gtk_widget_grab_focus(c.timeline);
  tap(win, GDK_KEY_Tab);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(win)), c.start_field);
  tap(win, GDK_KEY_Tab);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(win)), c.end_field);

  TrimModel& trim = editor().trim();
  type_into(c.end_field, "8");
  type_into(c.start_field, "2");
  EXPECT_EQ(trim.start, 2);
  EXPECT_EQ(trim.end, 8);
  EXPECT_EQ(text_of(c.end_field), "8.000");
  type_into(c.start_field, "9");  // not before the end: refused, the field keeps the text
  EXPECT_EQ(trim.start, 2);
  EXPECT_EQ(text_of(c.start_field), "9");
  type_into(c.start_field, "2.000");

  // A click on the ruler moves the playhead there; S cuts at it.
  click(c.timeline, trim.x(5), 10);
  EXPECT_NEAR(editor().playback_position(), 5, 0.05);
  const double playhead = trim.position();
  tap(win, GDK_KEY_s);
  EXPECT_EQ(trim.cuts(), std::vector<double>{playhead});
  EXPECT_TRUE(gtk_widget_get_sensitive(c.tools[2])) << "undo is offered";
  EXPECT_FALSE(gtk_widget_get_sensitive(c.tools[3]));

  // A click on a segment selects it; the speed menu then sets its speed and shows it again later.
  EXPECT_FALSE(gtk_widget_get_sensitive(c.speed));
  click(c.timeline, trim.x(3.5), 40);
  ASSERT_TRUE(trim.selected_segment());
  EXPECT_EQ(*trim.selected_segment(), (TimeRange{2, playhead}));
  EXPECT_TRUE(gtk_widget_get_sensitive(c.speed));
  const auto& rates = EditControls::speed_rates();
  gtk_combo_box_set_active(GTK_COMBO_BOX(c.speed), int(std::find(rates.begin(), rates.end(), 1.5) - rates.begin()));
  settle();
  EXPECT_EQ(trim.speeds(), (std::vector<SpeedSegment>{{2, playhead, 1.5}}));
  click(c.timeline, trim.x(6), 10);  // the ruler clears the selection
  EXPECT_FALSE(gtk_widget_get_sensitive(c.speed));
  EXPECT_STREQ(gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c.speed)), "1×");
  click(c.timeline, trim.x(3.5), 40);
  EXPECT_STREQ(gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c.speed)), "1.5×");

  // Escape on the timeline clears the selection and leaves the window open.
  tap(win, GDK_KEY_Escape);
  EXPECT_FALSE(trim.selected_segment());
  ASSERT_FALSE(open_editors().empty());
  click(c.timeline, trim.x(3.5), 40);

  // D deletes it; Ctrl+Z and Shift+Ctrl+Z on the timeline undo and redo.
  tap(win, GDK_KEY_d);
  const std::vector<TimeRange> removed{{2, playhead}};
  EXPECT_EQ(trim.removed(), removed);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(win)), c.timeline);
  tap(win, GDK_KEY_z, GDK_CONTROL_MASK);
  EXPECT_TRUE(trim.removed().empty());
  EXPECT_TRUE(gtk_widget_get_sensitive(c.tools[3])) << "redo is offered";
  tap(win, GDK_KEY_Z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_EQ(trim.removed(), removed);

  const json reply = finish(window);
  const json expected = {{"start", 2},
                         {"end", 8},
                         {"cuts", {playhead}},
                         {"removed", {{{"start", 2}, {"end", playhead}}}},
                         {"speeds", {{{"start", 2}, {"end", playhead}, {"rate", 1.5}}}}};
  EXPECT_EQ(reply["edits"][clip()]["trim"], expected);
}

// Paused, every way of moving the playhead moves the source player there, and the playback tick leaves it
// there: the arrow keys on the timeline, a new start typed in its field, clicks on the ruler. Cuts and a
// deletion then happen where the playhead was put.
TEST_F(EditControlsTest, ThePlayheadMovesThePausedPlayerAndStaysThere) {
  auto* window = open({{"files", {clip()}}, {"mode", "trim"}, {"metadata", {{{"duration", 10}, {"video", true}}}}});
  ASSERT_NE(window, nullptr);
  const auto& c = controls(window);
  GtkWidget* win = window->widgets().window;
  MediaViews& media = window->media();
  run_until([&] { return gtk_widget_get_allocated_width(c.timeline) > 100 && media.playing(); });
  gtk_widget_grab_focus(c.timeline);
  tap(win, GDK_KEY_space);
  ASSERT_FALSE(media.playing());
  TrimModel& trim = editor().trim();

  // The player shows `seconds` once the tick has seen its seek land; the editor and the playhead agree.
  const auto expect_shown_at = [&](double seconds, const char* step) {
    run_until([&] { return !media.controller().seek_pending(); });
    media::PlayerPort* source = media.controller().source();
    ASSERT_NE(source, nullptr);
    EXPECT_NEAR(source->current_time(), seconds, 0.11) << step;
    EXPECT_NEAR(media.controller().position(), seconds, 0.001) << step;
    EXPECT_NEAR(editor().playback_position(), seconds, 0.001) << step;
    EXPECT_NEAR(trim.position(), seconds, 0.001) << step;
  };

  const double from = trim.position();
  for (int i = 0; i < 3; ++i) tap(win, GDK_KEY_Right);
  expect_shown_at(from + 0.3, "three steps right");

  type_into(c.start_field, "4");
  expect_shown_at(4, "a new start");

  gtk_widget_grab_focus(c.timeline);
  for (const double at : {6.0, 8.0}) {
    click(c.timeline, trim.x(at), 10);
    expect_shown_at(trim.position(), "a click on the ruler");
    EXPECT_NEAR(trim.position(), at, 0.05);
    tap(win, GDK_KEY_s);
  }
  ASSERT_EQ(trim.cuts().size(), 2u);
  EXPECT_NEAR(trim.cuts()[0], 6, 0.05);
  EXPECT_NEAR(trim.cuts()[1], 8, 0.05);

  click(c.timeline, trim.x(7), 40);
  ASSERT_TRUE(trim.selected_segment());
  tap(win, GDK_KEY_d);
  EXPECT_EQ(trim.removed(), (std::vector<TimeRange>{{trim.cuts()[0], trim.cuts()[1]}}));
}

// In GIF setup the block has the frame-rate field, the width menu and the hint; the stored settings show, and
// the reply carries what is typed and chosen.
// On a small screen the window is narrow enough for the start and end captions to stand above their fields,
// which then sit lower than the tools beside them; Tab still goes field by field, then to the speed menu and
// the tools, in the row's order.
TEST_F(EditControlsTest, InANarrowWindowTabGoesThroughTheFieldsBeforeTheTools) {
  auto* window = open({{"files", {clip()}}, {"mode", "trim"}, {"metadata", {{{"duration", 10}, {"video", true}}}}});
  ASSERT_NE(window, nullptr);
  const auto& c = controls(window);
  GtkWidget* win = window->widgets().window;
  GdkGeometry hints{};
  hints.min_width = 300;
  hints.min_height = 300;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_resize(GTK_WINDOW(win), 440, 480);
  const auto middle_y = [&](GtkWidget* widget) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, c.times, 0, 0, &x, &y);
    return y + gtk_widget_get_allocated_height(widget) / 2;
  };
  run_until([&] {
    return window->controls_layout().trim_groups_vertical && gtk_widget_get_mapped(c.end_field) &&
           middle_y(c.start_field) > middle_y(c.tools[0]);
  });
  std::vector<GtkWidget*> expected{c.start_field, c.end_field};
  if (gtk_widget_is_sensitive(c.speed)) expected.push_back(c.speed);
  for (GtkWidget* tool : c.tools)
    if (gtk_widget_is_sensitive(tool)) expected.push_back(tool);
  const auto focused = [&] {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(win));
    // The speed menu takes the focus on its button inside.
    return focus && gtk_widget_is_ancestor(focus, c.speed) ? c.speed : focus;
  };
  gtk_widget_grab_focus(c.timeline);
  std::vector<GtkWidget*> visited;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    tap(win, GDK_KEY_Tab);
    visited.push_back(focused());
  }
  EXPECT_EQ(visited, expected);
  tap(win, GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(focused(), expected[expected.size() - 2]) << "Shift+Tab goes back";
}

TEST_F(EditControlsTest, GifSettingsRowShowsAndReturnsTheSettings) {
  const json widths = {{{"label", "480 px"}, {"value", "480"}}, {{"label", "640 px"}, {"value", "640"}}};
  auto* window = open({{"files", {clip()}},
                       {"mode", "trim"},
                       {"metadata",
                        {{{"duration", 10},
                          {"gif", {{"widths", widths}}},
                          {"initialEdit", {{"gif", {{"frameRate", 12}, {"width", "640"}}}}}}}}});
  ASSERT_NE(window, nullptr);
  const auto& c = controls(window);
  ASSERT_NE(c.gif_rate, nullptr);
  run_until([&] { return gtk_widget_get_mapped(c.gif_width) && gtk_widget_get_mapped(c.hint); });
  EXPECT_EQ(window->controls_layout().edit_height, 160);
  EXPECT_EQ(text_of(c.gif_rate), "12");
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(c.gif_width)), 1);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(c.hint)), "Choose a short clip for your GIF.");
  type_into(c.gif_rate, "20");
  gtk_combo_box_set_active(GTK_COMBO_BOX(c.gif_width), 0);
  settle();
  const json reply = finish(window);
  EXPECT_EQ(reply["edits"][clip()]["gif"], (json{{"frameRate", 20}, {"width", "480"}}));
}

// Leaving trim for crop and coming back finds the same timeline: its filmstrip, zoom and undo history stay.
TEST_F(EditControlsTest, TrimCropTrimKeepsTheTimeline) {
  auto* window = open({{"files", {clip()}},
                       {"mode", "trim"},
                       {"metadata", {{{"duration", 10}, {"video", true}, {"width", 320}, {"height", 240}}}}});
  ASSERT_NE(window, nullptr);
  const auto& c = controls(window);
  GtkWidget* timeline = c.timeline;
  run_until([&] { return timeline::trim_timeline_frames(timeline) == 10; });
  window->edit_controls().set_playhead(3);
  gtk_button_clicked(GTK_BUTTON(c.tools[5]));  // zoom in
  gtk_button_clicked(GTK_BUTTON(c.tools[0]));  // cut
  settle();
  TrimModel& trim = editor().trim();
  ASSERT_EQ(trim.cuts(), std::vector<double>{3});
  ASSERT_EQ(trim.zoom_factor(), 2);

  editor().switch_mode("crop", json());
  settle();
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(window->widgets().primary)), "Crop");
  // The footer lays the crop row out in place of the trim block.
  run_until([&] { return !gtk_widget_get_child_visible(c.trim_block) && gtk_widget_get_mapped(c.crop_fields[0]); });
  EXPECT_TRUE(gtk_widget_get_visible(c.crop_overlay));
  EXPECT_EQ(text_of(c.crop_fields[0]), "320");

  editor().switch_mode("trim", json());
  run_until([&] { return !gtk_widget_get_child_visible(c.crop_block) && gtk_widget_get_mapped(c.timeline); });
  EXPECT_EQ(c.timeline, timeline);
  EXPECT_FALSE(gtk_widget_get_visible(c.crop_overlay));
  EXPECT_EQ(timeline::trim_timeline_frames(timeline), 10u) << "the filmstrip is not loaded again";
  EXPECT_EQ(trim.zoom_factor(), 2);
  EXPECT_EQ(trim.cuts(), std::vector<double>{3});
  ASSERT_TRUE(gtk_widget_get_sensitive(c.tools[2]));
  gtk_button_clicked(GTK_BUTTON(c.tools[2]));  // undo
  settle();
  EXPECT_TRUE(trim.cuts().empty());
}

}  // namespace
}  // namespace mph::editor::gtk
