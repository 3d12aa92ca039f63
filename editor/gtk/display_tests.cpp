// The editor window on a real display (the test runs under Xvfb on a 900 x 700 screen): opened through the
// editor's flat functions, drawn from its widget tree into images and probed at points the layout functions
// give, keys delivered through the toolkit's event path, and a few paths driven with xdotool.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/core/editor.h"
#include "editor/editor.h"
#include "editor/gtk/editor_window.h"
#include "editor/gtk/frame_box.h"
#include "editor/gtk/layout.h"
#include "editor/gtk/widgets.h"
#include "tests/fakes/test_display.h"

// Last: the X headers define names the editor's headers use.
#include <gdk/gdkx.h>

namespace mph::editor::gtk {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using mph::testing::run_until;
using mph::testing::send_key;
using mph::testing::settle;
using mph::testing::xdotool;

// One display and one folder of fixtures serve the whole suite, while each test opens its own
// editors. Opening goes through the flat functions, and the tests then reach the window through
// the list of open editors.
class EditorWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(mph::testing::open_test_display()) << "needs a display";
    // Makes the test thread the owner of GLib's default context, which is what counts as the main
    // thread for the editor.
    g_main_context_acquire(nullptr);
    register_editor_windows();
    // The process id keeps test processes that run at the same time out of each other's folder.
    fixtures_ = new fs::path(fs::temp_directory_path() / ("editor-window-" + std::to_string(getpid())));
    fs::create_directories(*fixtures_);
    // A clip the players really play: 320 x 240, three seconds, with sound.
    const std::string clip =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
        "sine=frequency=440:duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
        (*fixtures_ / "clip.mp4").string();
    // Needs ffmpeg on the path. A failure ends the setup here, before the two pictures are
    // written.
    ASSERT_EQ(std::system(clip.c_str()), 0);
    write_png(red(), 0xff0000);
    write_png(blue(), 0x0000ff);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*fixtures_);
    delete fixtures_;
  }
  void TearDown() override {
    // Loops over a copy because cancelling an editor takes it out of the list being walked.
    for (auto& editor : std::vector(open_editors())) editor->cancel();
    settle();
    // A generation left from one test would make the next test's wait for a request end at once.
    requested_.reset();
  }

  static std::string red() { return (*fixtures_ / "red.png").string(); }
  static std::string blue() { return (*fixtures_ / "blue.png").string(); }
  // Writes a picture of one flat colour, so a probe at any point tells which file is shown.
  // 0xff0000 gives red 255 / 255 = 1 and the other channels 0.
  static void write_png(const std::string& path, unsigned rgb) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 240);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, (rgb >> 16 & 255) / 255.0, (rgb >> 8 & 255) / 255.0, (rgb & 255) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
  }

  // Opens a window editor through the flat function and waits until it is on the screen.
  EditorWindow* open(const json& options, bool quick_edit = false) {
    const std::string text = options.dump();
    if (quick_edit)
      MPHShowQuickEditEditor(
          text.c_str(), nullptr, [](void*, const char*) {}, nullptr);
    else
      MPHShowCompressionEditor(
          text.c_str(), nullptr, [](void*, int32_t) {},
          [](void*, uint64_t, int32_t, uint64_t generation, double, double, double) { requested_ = generation; });
    if (open_editors().empty()) return nullptr;
    auto* window = dynamic_cast<EditorWindow*>(open_editors().back()->view());
    if (!window) return nullptr;
    // Being mapped is not enough: GTK gives a widget a 1 x 1 allocation before its first real
    // layout, and tests that measure would read that.
    run_until([&] {
      GtkWidget* w = window->widgets().window;
      return gtk_widget_get_mapped(w) && gtk_widget_get_allocated_width(window->widgets().preview) > 1;
    });
    return window;
  }
  // The editor opened last. At least one must be open.
  Editor& editor() { return *open_editors().back(); }

  static inline fs::path* fixtures_ = nullptr;
  static inline std::optional<std::uint64_t> requested_;
};

// The picture of a widget's tree, as a user sees it.
struct Picture {
  cairo_surface_t* surface;
  explicit Picture(GtkWidget* widget) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(widget),
                                         gtk_widget_get_allocated_height(widget));
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  ~Picture() { cairo_surface_destroy(surface); }
  // Whether anything was drawn at a point.
  bool drawn(double x, double y) const {
    if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) || y >= cairo_image_surface_get_height(surface)) {
      return false;
    }
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    return *(reinterpret_cast<const std::uint32_t*>(data + int(y) * stride) + int(x)) >> 24 != 0;
  }
  // 0xRRGGBB at a point.
  unsigned at(double x, double y) const {
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* p = reinterpret_cast<const std::uint32_t*>(data + int(y) * stride) + int(x);
    // Without the premultiplied alpha.
    const unsigned a = *p >> 24;
    if (a == 0) return 0;
    // Cairo stores colours multiplied by alpha; this divides it out with rounding. Alpha 128 with
    // a stored red of 128 gives (128 * 255 + 64) / 128 = 255, full red.
    auto channel = [&](int shift) { return ((*p >> shift & 255) * 255 + a / 2) / a; };
    return channel(16) << 16 | channel(8) << 8 | channel(0);
  }
};

// A point of `widget` in the coordinates of `ancestor`.
Point in(GtkWidget* widget, GtkWidget* ancestor, double x, double y) {
  int ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, ancestor, 0, 0, &ox, &oy);
  return {ox + x, oy + y};
}

// A press and its release. Tests of a held key call send_key() themselves, repeating the press as
// auto-repeat does.
void tap(GtkWidget* window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  send_key(window, keyval, state, true);
  send_key(window, keyval, state, false);
}

TEST_F(EditorWindowTest, SizeFollowsTheKindCappedAtTheScreenLessEighty) {
  // On the 900 x 700 screen the caps are 820 and 620. The document reaches both, the clip reaches
  // the width alone, and the song stays below both. The song and the document are never written to
  // disk, so their kind has to come from the name.
  struct Case {
    const char* file;
    int width, height;
  } cases[] = {{"clip.mp4", 820, 530}, {"song.mp3", 800, 300}, {"paper.pdf", 820, 620}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto* window = open({{"files", {(*fixtures_ / c.file).string()}}});
    ASSERT_NE(window, nullptr);
    const auto& w = window->widgets();
    EXPECT_EQ(gtk_window_get_titlebar(GTK_WINDOW(w.window)), w.header) << "our header is the title bar";
    EXPECT_EQ(gtk_widget_get_allocated_width(w.body), c.width);
    // The height under test is that of the header and the body together, because the header serves
    // as the title bar.
    EXPECT_EQ(gtk_widget_get_allocated_height(w.header) + gtk_widget_get_allocated_height(w.body), c.height);
    editor().cancel();
    settle();
  }
}

TEST_F(EditorWindowTest, HeaderFooterAndStrengthRowOfACompressionWindow) {
  // One label is overridden and the others are left out, so the test sees both a supplied text and
  // the English defaults.
  auto* window = open({{"files", {red(), blue()}}, {"labels", {{"close", "Schließen"}}}});
  ASSERT_NE(window, nullptr);
  const auto& w = window->widgets();
  EXPECT_STREQ(gtk_widget_get_tooltip_text(w.close), "Schließen");
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(w.close)), "Schließen");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w.primary)), "Compress");
  ASSERT_NE(w.previous, nullptr) << "two files bring the file arrows";
  // The first of two files is shown, so there is nothing to go back to.
  EXPECT_FALSE(gtk_widget_get_sensitive(w.previous));
  EXPECT_TRUE(gtk_widget_get_sensitive(w.next));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w.filename)), "red.png");
  // No buttons but ours in the title bar.
  GList* children = gtk_container_get_children(GTK_CONTAINER(w.header));
  for (GList* l = children; l; l = l->next) {
    if (GTK_IS_BUTTON(l->data)) {
      // Any button in the header that is not one of these four would have been added by the
      // toolkit, such as its own close button.
      EXPECT_TRUE(l->data == w.close || l->data == w.previous || l->data == w.next || l->data == w.primary);
    }
  }
  g_list_free(children);

  // The strength row is one row at this width: the labels and the slider share a centre line.
  EXPECT_FALSE(window->controls_layout().narrow);
  EXPECT_TRUE(gtk_widget_get_child_visible(w.quality));
  // The vertical centres are compared in the row's coordinates, since each widget's own
  // coordinates start at its own top.
  const Point higher = in(w.higher, w.quality, 0, gtk_widget_get_allocated_height(w.higher) / 2.0);
  const Point slider = in(w.slider, w.quality, 0, gtk_widget_get_allocated_height(w.slider) / 2.0);
  EXPECT_NEAR(higher.y, slider.y, 1);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w.higher)), "Higher quality");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w.smaller)), "Smaller file");
  // A label squeezed to almost nothing would still have the right text, so its width is tested as
  // well.
  EXPECT_GE(gtk_widget_get_allocated_width(w.higher), 40);

  gtk_button_clicked(GTK_BUTTON(w.next));
  settle();
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w.filename)), "blue.png");
}

TEST_F(EditorWindowTest, LosslessMarkSitsUnderTheKnobAtTheLosslessPosition) {
  auto* window = open({{"files", {red()}}, {"losslessIndicators", {{{"kind", "point"}, {"position", 30}}}}});
  ASSERT_NE(window, nullptr);
  const auto& w = window->widgets();
  int start = 0, end = 0;
  gtk_range_get_slider_range(GTK_RANGE(w.slider), &start, &end);
  // The slider opens at strength 50. Its knob position there is kept so that the wait below can
  // tell when the knob has really moved.
  const int at_fifty = start;
  gtk_range_set_value(GTK_RANGE(w.slider), 30);
  // The knob moves on the slider's next allocation.
  run_until([&] {
    gtk_range_get_slider_range(GTK_RANGE(w.slider), &start, &end);
    return start != at_fifty && gtk_widget_get_child_visible(w.lossless_line);
  });
  const Point knob = in(w.slider, w.quality, (start + end) / 2.0, 0);
  const Point mark = in(w.lossless_line, w.quality, gtk_widget_get_allocated_width(w.lossless_line) / 2.0, 0);
  // Compares horizontal centres, with a pixel and a half allowed for rounding in two separate
  // layouts.
  EXPECT_NEAR(mark.x, knob.x, 1.5);
  EXPECT_GT(mark.y, in(w.slider, w.quality, 0, 0).y) << "below the slider's top";
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w.higher)), "Lossless");

  // The low end, the mark and the marker's label say what is lossless.
  const auto tip = [](GtkWidget* widget) {
    // The toolkit returns a fresh copy of the tooltip, or null when there is none, so the text is
    // copied and the original freed.
    gchar* text = gtk_widget_get_tooltip_text(widget);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  };
  const std::string hint = "Preserves the original file exactly, including video, audio and metadata. Same file size.";
  EXPECT_EQ(tip(w.higher), hint);
  EXPECT_EQ(tip(w.lossless_line), hint);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w.lossless)), "Lossless");

  // A screen reader hears "Lossless" for the slider's value there, and the number elsewhere.
  const auto spoken = [&] {
    gdouble value = 0;
    gchar* text = nullptr;
    atk_value_get_value_and_text(ATK_VALUE(gtk_widget_get_accessible(w.slider)), &value, &text);
    std::string out = text ? text : "";
    g_free(text);
    return std::pair{value, out};
  };
  // The number is compared together with the words: a screen reader is given the text, while the
  // value beneath must stay 30.
  EXPECT_EQ(spoken(), std::pair(30.0, std::string("Lossless")));
  gtk_range_set_value(GTK_RANGE(w.slider), 70);
  settle();
  EXPECT_EQ(spoken().first, 70);
  EXPECT_NE(spoken().second, "Lossless");
}

TEST_F(EditorWindowTest, CloseButtonTipIsEnglishWithoutALabel) {
  // Opens a crop editor with no labels at all, so the texts below are the built-in ones.
  auto* window = open({{"files", {red()}}, {"mode", "crop"}}, true);
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_widget_get_tooltip_text(window->widgets().close), "Close");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(window->widgets().primary)), "Crop");
  EXPECT_FALSE(gtk_widget_get_child_visible(window->widgets().quality)) << "crop has no strength row";
  // The mark belongs to the strength row, so it must not stay on the screen when that row is away.
  EXPECT_FALSE(gtk_widget_get_mapped(window->widgets().lossless_line));
}

TEST_F(EditorWindowTest, KeyRules) {
  auto* window = open({{"files", {(*fixtures_ / "clip.mp4").string()}},
                       {"mode", "trim"},
                       {"metadata", {{{"duration", 10}, {"video", true}}}}},
                      true);
  ASSERT_NE(window, nullptr);
  GtkWidget* win = window->widgets().window;
  // A second top-level window of the same process, to show that the editor does not take keys
  // meant for other windows.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  GtkWidget* field = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window->widgets().footer), field);
  // The footer is a frame box, which gives its children no place by itself, so the added field is
  // placed by hand.
  frame_box_place(window->widgets().footer, field, {0, 0, 120, 24});
  gtk_widget_show(field);
  run_until([&] { return gtk_widget_get_realized(other) && gtk_widget_get_realized(field); });

  const auto none = GdkModifierType(0);
  struct Case {
    const char* name;
    std::function<void()> keys;
    int toggles;
  } cases[] = {
      {"space toggles", [&] { tap(win, GDK_KEY_space); }, 1},
      {"held space toggles once",
       [&] {
         // Four presses without a release between them are what auto-repeat delivers while a key
         // is held.
         for (int i = 0; i < 4; ++i) send_key(win, GDK_KEY_space, none, true);
         send_key(win, GDK_KEY_space, none, false);
       },
       1},
      {"ctrl space passes", [&] { tap(win, GDK_KEY_space, GDK_CONTROL_MASK); }, 0},
      {"alt space passes", [&] { tap(win, GDK_KEY_space, GDK_MOD1_MASK); }, 0},
      {"super space passes", [&] { tap(win, GDK_KEY_space, GDK_SUPER_MASK); }, 0},
      {"another window's space passes", [&] { tap(other, GDK_KEY_space); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts the difference within each case, so one case does not depend on how often the earlier
    // ones toggled.
    const int before = window->media().toggles();
    c.keys();
    settle();
    EXPECT_EQ(window->media().toggles() - before, c.toggles);
  }

  // Space in a field types a space.
  gtk_window_set_focus(GTK_WINDOW(win), field);
  const int before = window->media().toggles();
  tap(win, GDK_KEY_space);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), " ");
  EXPECT_EQ(window->media().toggles(), before);

  // A held Return in a field commits it once.
  int activations = 0;
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast; the
  // counter travels as the user data.
  g_signal_connect(field, "activate", G_CALLBACK(+[](GtkEntry*, gpointer n) { ++*static_cast<int*>(n); }),
                   &activations);
  for (int i = 0; i < 3; ++i) send_key(win, GDK_KEY_Return, none, true);
  send_key(win, GDK_KEY_Return, none, false);
  EXPECT_EQ(activations, 1);

  // Shift-S cuts at the playhead like S; Ctrl-S does not.
  gtk_window_set_focus(GTK_WINDOW(win), nullptr);
  editor().trim().set_position(4);
  tap(win, GDK_KEY_S, GDK_SHIFT_MASK);
  EXPECT_EQ(editor().trim().cuts().size(), 1u);
  // Moves to another position first, so a cut wrongly made by Ctrl-S would show up as a second one
  // instead of falling on the cut at 4.
  editor().trim().set_position(6);
  tap(win, GDK_KEY_s, GDK_CONTROL_MASK);
  EXPECT_EQ(editor().trim().cuts().size(), 1u);
  gtk_widget_destroy(other);
}

// The same rule as in KeyRules, but with keys from the X server, so the real delivery and the
// server's own key state are covered.
TEST_F(EditorWindowTest, HeldSpaceOnTheRealKeyboardTogglesOnce) {
  auto* window = open({{"files", {(*fixtures_ / "clip.mp4").string()}}});
  ASSERT_NE(window, nullptr);
  GtkWidget* win = window->widgets().window;
  gtk_window_present(GTK_WINDOW(win));
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(win));
  // Keys from xdotool go to the window with the X input focus, so the focus is moved there and
  // waited for before anything is typed.
  ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(xid)), 0);
  run_until([&] { return gtk_window_is_active(GTK_WINDOW(win)) || gtk_window_has_toplevel_focus(GTK_WINDOW(win)); });
  const bool playing = window->media().playing();
  ASSERT_EQ(xdotool("keydown space keydown space keydown space keyup space"), 0);
  // Waits for the first toggle before the next key, so that the two presses cannot be mistaken for
  // one held key.
  run_until([&] { return window->media().toggles() > 0; });
  ASSERT_EQ(xdotool("key space"), 0);
  run_until([&] { return window->media().toggles() > 1; });
  // One toggle for the held key and one for the single press. An even number also brings playback
  // back to its starting state, which the next line tests.
  EXPECT_EQ(window->media().toggles(), 2);
  EXPECT_EQ(window->media().playing(), playing) << "toggled twice";
}

TEST_F(EditorWindowTest, PlayPlateShowsOnHoverOrFocusOnly) {
  auto* window = open({{"files", {(*fixtures_ / "clip.mp4").string()}}});
  ASSERT_NE(window, nullptr);
  GtkWidget* plate = window->widgets().plate;
  EXPECT_FALSE(play_plate_shown(plate));
  const Rect area = window->hover_area();
  struct Case {
    double x, y;
    // Two pixels inside the area's corner, two pixels outside its left edge, and well inside.
    bool shown;
  } cases[] = {{area.x + 2, area.y + 2, true}, {area.x - 2, area.y + 40, false}, {area.x + 40, area.y + 40, true}};
  for (const auto& c : cases) {
    window->pointer_moved(Point{c.x, c.y});
    EXPECT_EQ(play_plate_shown(plate), c.shown) << c.x << "," << c.y;
  }
  // No position stands for the pointer having left the window.
  window->pointer_moved(std::nullopt);
  EXPECT_FALSE(play_plate_shown(plate));
  gtk_widget_grab_focus(plate);
  EXPECT_TRUE(play_plate_shown(plate)) << "keyboard focus shows it";
  // Clears the focus, since a focused plate stays visible even without the pointer.
  gtk_window_set_focus(GTK_WINDOW(window->widgets().window), nullptr);
  EXPECT_FALSE(play_plate_shown(plate));

  // The real pointer over the hover area, outside the plate itself.
  GtkWidget* win = window->widgets().window;
  // The hover area is in the preview's coordinates. It is taken to the window's here and to the
  // screen's below, as xdotool expects.
  const Point p = in(window->widgets().preview, win, area.x + 10, area.y + 10);
  int wx = 0, wy = 0;
  gdk_window_get_origin(gtk_widget_get_window(win), &wx, &wy);
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(int(wx + p.x)) + " " + std::to_string(int(wy + p.y))), 0);
  run_until([&] { return play_plate_shown(plate); });
}

TEST_F(EditorWindowTest, RevealShowsTheBeforePaneInTheAfterPanesLeftPart) {
  auto* window = open({{"files", {red()}}, {"editorId", "e"}});
  ASSERT_NE(window, nullptr);
  // The result must carry the generation of the editor's own request, so the request has to arrive
  // first.
  run_until([] { return requested_.has_value(); });
  const json result = {
      {"editorId", "e"}, {"generation", *requested_}, {"path", blue()}, {"poster", true}, {"stage", "final"}};
  MPHUpdateCompressionPreview(result.dump().c_str());
  settle();
  const auto& w = window->widgets();
  run_until([&] { return window->media().settled(); });
  divider_set_fraction(w.divider, 0.25);
  // The arrangement is applied on the next layout pass of the frame clock.
  run_until([&] {
    // Waits for both the cut-out and the full width, because the probes below assume that the
    // after pane covers the whole comparison.
    return frame_box_cutouts(w.after_pane).reveal_fraction == 0.25 &&
           gtk_widget_get_allocated_width(w.after_pane) == gtk_widget_get_allocated_width(w.comparison);
  });
  const double W = gtk_widget_get_allocated_width(w.comparison), H = gtk_widget_get_allocated_height(w.comparison);
  // The expected geometry comes from the layout function itself, so the test follows a change of
  // margins instead of repeating numbers.
  const auto layout = layout_comparison({.W = W, .H = H, .reveal = true, .divider_fraction = 0.25});
  const Rect after = flipped(layout.after_pane, H);
  ASSERT_EQ(after.x, 0) << "the after pane covers the view";
  const Picture picture(w.comparison);
  // With the divider at 0.25, a point at 0.125 is the middle of the revealed part, and 0.6 is well
  // inside the result.
  EXPECT_EQ(picture.at(after.x + 0.125 * after.w, H / 2), 0xff0000u) << "before shows in the left quarter";
  EXPECT_EQ(picture.at(after.x + 0.6 * after.w, H / 2), 0x0000ffu);

  // A click in the cut-out reaches the pane below.
  int before_clicks = 0, after_clicks = 0;
  auto count = +[](GtkWidget*, GdkEvent*, gpointer counter) -> gboolean {
    ++*static_cast<int*>(counter);
    // Returning TRUE ends the event here, so a click is not passed on to the parents of the pane
    // that received it.
    return TRUE;
  };
  g_signal_connect(w.before_pane, "button-press-event", G_CALLBACK(count), &before_clicks);
  g_signal_connect(w.after_pane, "button-press-event", G_CALLBACK(count), &after_clicks);
  int wx = 0, wy = 0;
  gdk_window_get_origin(gtk_widget_get_window(w.window), &wx, &wy);
  // 0.1 lies left of the divider at 0.25 and must reach the before pane; 0.8 must reach the after
  // pane. The clicks are made at a fifth of the height, away from the middle.
  for (double fraction : {0.1, 0.8}) {
    const Point p = in(w.comparison, w.window, after.x + fraction * after.w, H * 0.2);
    ASSERT_EQ(
        xdotool("mousemove --sync " + std::to_string(int(wx + p.x)) + " " + std::to_string(int(wy + p.y)) + " click 1"),
        0);
  }
  run_until([&] { return before_clicks + after_clicks >= 2; });
  EXPECT_EQ(before_clicks, 1);
  EXPECT_EQ(after_clicks, 1);
}

// A widget's rectangle on the screen.
GdkRectangle on_screen(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + x, oy + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// The tooltip the toolkit shows, on the screen.
std::optional<GdkRectangle> shown_tooltip() {
  std::optional<GdkRectangle> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (g_str_equal(G_OBJECT_TYPE_NAME(w), "GtkTooltipWindow") && gtk_widget_get_mapped(w)) found = on_screen(w);
  }
  g_list_free(windows);
  return found;
}

// Rectangles that merely touch at an edge do not overlap.
bool overlaps(const GdkRectangle& a, const GdkRectangle& b) { return gdk_rectangle_intersect(&a, &b, nullptr); }
bool contains(const GdkRectangle& r, double x, double y) {
  // The left and top edges belong to the rectangle, the right and bottom ones do not.
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Runs the main loop until `done` holds or the seconds have passed; whether it holds.
bool within(double seconds, const std::function<bool()>& done) {
  const gint64 end = g_get_monotonic_time() + gint64(seconds * 1e6);
  while (!done() && g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return done();
}

// The real pointer rests on `widget` at the point, and the toolkit's own tooltip opens: it stays clear of
// what it must not hide.
GdkRectangle tooltip_over(GtkWidget* widget, double x, double y) {
  // Away first, so that the tooltip of an earlier case has closed.
  EXPECT_EQ(xdotool("mousemove --sync 1 1"), 0);
  EXPECT_TRUE(within(30, [] { return !shown_tooltip(); }));
  const GdkRectangle r = on_screen(widget);
  EXPECT_EQ(xdotool("mousemove --sync " + std::to_string(int(r.x + x)) + " " + std::to_string(int(r.y + y))), 0);
  if (!within(30, [] { return shown_tooltip().has_value(); })) {
    ADD_FAILURE() << "no tooltip over " << gtk_widget_get_name(widget) << " at " << r.x + x << "," << r.y + y;
    return {};
  }
  // Placed once shown; a frame later it stands where it stays.
  for (int i = 0; i < 10; ++i) {
    settle();
    g_usleep(20000);
  }
  return *shown_tooltip();
}

// Tooltips open beside what they explain: the comparison divider's away from the picture's centre, the
// trim timeline's clear of the Start and End fields under it and of the picture.
TEST_F(EditorWindowTest, TooltipsOpenClearOfThePictureAndTheTrimFields) {
  {
    // The divider needs a result to compare with, so a preview is supplied before the pointer goes
    // there.
    auto* window = open({{"files", {red()}}, {"editorId", "e"}});
    ASSERT_NE(window, nullptr);
    run_until([] { return requested_.has_value(); });
    const json result = {
        {"editorId", "e"}, {"generation", *requested_}, {"path", blue()}, {"poster", true}, {"stage", "final"}};
    MPHUpdateCompressionPreview(result.dump().c_str());
    const auto& w = window->widgets();
    ASSERT_TRUE(within(60, [&] { return window->media().settled() && gtk_widget_get_mapped(w.divider); }));
    const GdkRectangle picture = on_screen(w.comparison);
    // The pointer rests at the divider's middle, where a tooltip in the usual place under the
    // pointer would cover the picture's centre.
    const GdkRectangle tip = tooltip_over(w.divider, gtk_widget_get_allocated_width(w.divider) / 2.0,
                                          gtk_widget_get_allocated_height(w.divider) / 2.0);
    EXPECT_FALSE(contains(tip, picture.x + picture.width / 2.0, picture.y + picture.height / 2.0))
        << "the divider's tooltip at " << tip.x << "," << tip.y << " " << tip.width << "x" << tip.height
        << " covers the centre of the picture at " << picture.x << "," << picture.y << " " << picture.width << "x"
        << picture.height;
    // The first window is closed before the second opens, so its widgets and tooltip cannot be in
    // the way.
    editor().cancel();
    settle();
  }
  {
    auto* window = open({{"files", {(*fixtures_ / "clip.mp4").string()}},
                         {"mode", "trim"},
                         {"metadata", {{{"duration", 3}, {"video", true}}}}},
                        true);
    ASSERT_NE(window, nullptr);
    const auto& c = window->edit_controls().widgets();
    ASSERT_TRUE(within(60, [&] { return gtk_widget_get_mapped(c.timeline) && gtk_widget_get_mapped(c.end_field); }));
    const GdkRectangle picture = on_screen(window->widgets().preview);
    // The pointer rests in the middle of the timeline, above the fields that the tooltip must
    // leave free.
    const GdkRectangle tip = tooltip_over(c.timeline, gtk_widget_get_allocated_width(c.timeline) / 2.0,
                                          gtk_widget_get_allocated_height(c.timeline) / 2.0);
    SCOPED_TRACE(::testing::Message() << "the timeline's tooltip at " << tip.x << "," << tip.y << " " << tip.width
                                      << "x" << tip.height);
    for (GtkWidget* field : {c.start_field, c.end_field}) {
      const GdkRectangle f = on_screen(field);
      EXPECT_FALSE(overlaps(tip, f)) << "covers a field at " << f.x << "," << f.y << " " << f.width << "x" << f.height;
    }
    EXPECT_FALSE(contains(tip, picture.x + picture.width / 2.0, picture.y + picture.height / 2.0));
  }
}

TEST_F(EditorWindowTest, DividerKeysAndAccessibleValue) {
  auto* window = open({{"files", {red()}}});
  ASSERT_NE(window, nullptr);
  GtkWidget* divider = window->widgets().divider;
  GtkWidget* win = window->widgets().window;
  // Turns the reveal on directly, so the divider can be tested without waiting for a result.
  window->set_reveal(true);
  run_until([&] { return gtk_widget_get_mapped(divider); });
  gtk_widget_grab_focus(divider);
  struct Case {
    guint key;
    GdkModifierType state;
    // The unshifted step is 0.02, as 0.5 to 0.48 shows. The first and fourth cases start near or
    // at an end and must stop there instead of passing 1 or 0.
    double start, expected;
  } cases[] = {{GDK_KEY_Right, GDK_SHIFT_MASK, 0.98, 1},
               {GDK_KEY_Left, GdkModifierType(0), 0.5, 0.48},
               {GDK_KEY_Home, GdkModifierType(0), 0.5, 0},
               {GDK_KEY_Left, GdkModifierType(0), 0, 0},
               {GDK_KEY_End, GdkModifierType(0), 0.3, 1}};
  for (const auto& c : cases) {
    divider_set_fraction(divider, c.start);
    tap(win, c.key, c.state);
    EXPECT_DOUBLE_EQ(divider_fraction(divider), c.expected) << c.start << " key " << c.key;
  }
  AtkObject* accessible = gtk_widget_get_accessible(divider);
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_SLIDER);
  EXPECT_STREQ(atk_object_get_name(accessible), "Before and after comparison");
  // The accessible value runs from 0 to 100 while the divider keeps a fraction, so 150 is held to
  // 100 and the fraction becomes 1.
  atk_value_set_value(ATK_VALUE(accessible), 150);
  double value = 0;
  atk_value_get_value_and_text(ATK_VALUE(accessible), &value, nullptr);
  EXPECT_EQ(value, 100);
  EXPECT_DOUBLE_EQ(divider_fraction(divider), 1);
}

// Every label in sight, with where it stands in the window.
void visible_labels(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (!gtk_widget_is_visible(widget) || !gtk_widget_get_mapped(widget)) return;
  if (GTK_IS_LABEL(widget) && *gtk_label_get_text(GTK_LABEL(widget)) != '\0') out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l; l = l->next) visible_labels(GTK_WIDGET(l->data), out);
    g_list_free(children);
  }
}

// 0xRRGGBB of the screen at a point of `widget`, as the X server shows it.
unsigned screen_behind(GtkWidget* widget, int x, int y) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
  // A widget with a window of its own already has that window's origin; adding its allocation,
  // which is relative to the parent, would count the offset twice.
  if (gtk_widget_get_has_window(widget)) a.x = a.y = 0;
  // Reads from the root window, so what is read includes anything drawn by other windows on top.
  // The picture is a single pixel.
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + a.x + x, oy + a.y + y, 1, 1);
  if (!pixel) return 0;
  const guchar* p = gdk_pixbuf_get_pixels(pixel);
  const unsigned rgb = unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
  g_object_unref(pixel);
  return rgb;
}

// Relative luminance from 0 for black to 1 for white. Each channel is first taken out of the sRGB
// curve, then weighted by how bright the eye finds it; the weights add up to 1.
double luminance(unsigned rgb) {
  auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear((rgb >> 16 & 255) / 255.0) + 0.7152 * linear((rgb >> 8 & 255) / 255.0) +
         0.0722 * linear((rgb & 255) / 255.0);
}

// Readable in the theme the test runs under (light, and dark in a run of its own): each label's text colour
// against what is drawn behind it, at the label's corner, by the contrast ratio of the web's guidelines.
TEST_F(EditorWindowTest, EveryLabelStandsOutFromWhatIsBehindIt) {
  // A window with a player is read off the screen: the player draws into windows of its own, which a drawing
  // made through the toolkit leaves out.
  const struct {
    json options;
    bool quick_edit;
  } windows[] = {
      {{{"files", {red(), blue()}}}, false},
      {{{"files", {(*fixtures_ / "clip.mp4").string()}},
        {"mode", "trim"},
        {"metadata", {{{"duration", 3}, {"video", true}}}}},
       true},
  };
  for (const auto& [options, quick_edit] : windows) {
    SCOPED_TRACE(options.dump());
    auto* window = open(options, quick_edit);
    ASSERT_NE(window, nullptr);
    GtkWidget* win = window->widgets().window;
    // Decides how the background is read in this round: from the screen with a player, from a
    // drawing of the widget tree without one.
    const bool player = window->media().has_source_player();
    if (player) {
      gtk_window_present(GTK_WINDOW(win));
      // The screen shows the window once its drawing has reached the server.
      for (int i = 0; i < 20; ++i) {
        settle();
        g_usleep(20000);
      }
    }
    settle();
    std::vector<GtkWidget*> labels;
    visible_labels(win, labels);
    ASSERT_FALSE(labels.empty());
    // On a busy machine the last rows may still be waiting for their size when the first drawing is made:
    // draw again until something is drawn behind every label.
    auto picture = std::make_unique<Picture>(win);
    // At most 100 tries with 50 ms between them. With a player the drawing is not used, so the
    // loop is left out.
    for (int i = 0; i < 100 && !player; ++i) {
      const bool whole = std::all_of(labels.begin(), labels.end(), [&](GtkWidget* label) {
        const Point corner = in(label, win, 1, 1);
        return picture->drawn(corner.x, corner.y);
      });
      if (whole) break;
      g_usleep(50000);
      settle();
      picture = std::make_unique<Picture>(win);
    }
    for (GtkWidget* label : labels) {
      GdkRGBA text{};
      // Asks for the colour in the label's present state, since a disabled label can be drawn in
      // another colour than an enabled one.
      gtk_style_context_get_color(gtk_widget_get_style_context(label), gtk_widget_get_state_flags(label), &text);
      const auto channel = [](double c) { return static_cast<unsigned>(std::lround(c * 255)); };
      const unsigned ink = channel(text.red) << 16 | channel(text.green) << 8 | channel(text.blue);
      const Point corner = in(label, win, 1, 1);
      const unsigned behind = player ? screen_behind(label, 1, 1) : picture->at(corner.x, corner.y);
      const double a = luminance(ink), b = luminance(behind);
      // The lighter one goes on top, so the order of text and background does not matter. White on
      // black gives 1.05 / 0.05 = 21, and equal colours give 1.
      const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
      EXPECT_GE(ratio, 3.0) << "\"" << gtk_label_get_text(GTK_LABEL(label)) << "\": text " << std::hex << ink << " on "
                            << behind << " at " << std::dec << corner.x << "," << corner.y << " of "
                            << gtk_widget_get_allocated_width(win) << "x" << gtk_widget_get_allocated_height(win);
    }
    editor().cancel();
    settle();
  }
}

// The strength runs from "Higher quality" on the left to "Smaller file" on the right, and every key that
// moves it "up" moves it towards the smaller file, as the arrows up and right do.
TEST_F(EditorWindowTest, StrengthKeysMoveTowardsTheLabelTheyName) {
  auto* window = open({{"files", {red()}}});
  ASSERT_NE(window, nullptr);
  const auto& w = window->widgets();
  run_until([&] { return gtk_widget_get_mapped(w.slider); });
  gtk_widget_grab_focus(w.slider);
  const struct {
    const char* what;
    guint key;
    int direction;  // +1 towards "Smaller file"
  } cases[] = {{"page up", GDK_KEY_Page_Up, 1}, {"page down", GDK_KEY_Page_Down, -1}, {"up", GDK_KEY_Up, 1},
               {"down", GDK_KEY_Down, -1},      {"right", GDK_KEY_Right, 1},          {"left", GDK_KEY_Left, -1}};
  for (const auto& c : cases) {
    // Starts every key from the middle, so there is room to move both ways and no step is cut off
    // at an end.
    gtk_range_set_value(GTK_RANGE(w.slider), 50);
    tap(w.window, c.key);
    const double moved = gtk_range_get_value(GTK_RANGE(w.slider)) - 50;
    // Multiplying by the direction lets one comparison serve both: a move of -1 for "left" gives
    // +1. The size of the step is left open.
    EXPECT_GT(moved * c.direction, 0) << c.what << " moved the strength by " << moved;
  }
}

// Every way out of a compression window answers its completion once and takes the window away.
TEST_F(EditorWindowTest, EscapeReturnAndTheWindowsCloseAnswerTheCompletion) {
  // Static because the completion below is a plain function pointer and cannot capture a local.
  static std::vector<int> answers;
  struct Case {
    const char* name;
    std::function<void(GtkWidget*)> act;
    int answer;
  } cases[] = {
      {"escape", [](GtkWidget* w) { tap(w, GDK_KEY_Escape); }, -1},
      {"return", [](GtkWidget* w) { tap(w, GDK_KEY_Return); }, 50},
      {"close of the window", [](GtkWidget* w) { gtk_window_close(GTK_WINDOW(w)); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    MPHShowCompressionEditor(
        json{{"files", {red()}}}.dump().c_str(), nullptr, [](void*, int32_t result) { answers.push_back(result); },
        nullptr);
    ASSERT_FALSE(open_editors().empty());
    auto* window = dynamic_cast<EditorWindow*>(open_editors().back()->view());
    ASSERT_NE(window, nullptr);
    GtkWidget* win = window->widgets().window;
    // An extra reference, so the widget can still be asked about its visibility after the editor
    // has let go of it.
    g_object_ref(win);
    run_until([&] { return gtk_widget_get_mapped(win); });
    c.act(win);
    run_until([&] { return open_editors().empty(); });
    // Comparing the whole list also catches a completion that is called twice.
    EXPECT_EQ(answers, std::vector<int>{c.answer});
    EXPECT_FALSE(gtk_widget_get_visible(win));
    g_object_unref(win);
  }
}

// The harness as a test script drives it: callbacks as JSON lines in, commands out, a screenshot probed at the
// frames it reports.
TEST_F(EditorWindowTest, HarnessOpensAnswersAndDrawsTheWindow) {
  // The harness runs as a separate process and gets its options from a file, so this test talks to
  // it through pipes alone.
  const auto options = *fixtures_ / "harness.json";
  const auto png = *fixtures_ / "harness.png";
  {
    std::ofstream out(options);
    out << json::array({{{"open", "compression"}, {"options", {{"files", {red()}}, {"editorId", "h"}}}}}).dump();
  }
  // ctest names the harness; run by hand, it sits in the build's tools folder.
  const char* named = std::getenv("MPH_EDITOR_HARNESS");
  const std::string program =
      named ? named
            : (fs::read_symlink("/proc/self/exe").parent_path() / "../../tests/tools/mph_editor_harness").string();
  const std::string file = options.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
  GPid pid = 0;
  int in_fd = -1, out_fd = -1;
  // The child is not reaped automatically, because its exit status is asked for at the end with
  // waitpid.
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                       &in_fd, &out_fd, nullptr, nullptr));
  FILE* to = fdopen(in_fd, "w");
  FILE* from = fdopen(out_fd, "r");
  // Reads until the named event comes and drops the others. A line that is not valid JSON is
  // passed over too; at the end of the output a null value comes back, which the assertions catch.
  auto next_event = [&](const std::string& name) {
    char line[65536];
    while (std::fgets(line, sizeof line, from)) {
      json event = json::parse(line, nullptr, false);
      if (event.is_object() && event.value("event", "") == name) return event;
    }
    return json();
  };
  auto send = [&](const json& command) {
    std::fputs((command.dump() + "\n").c_str(), to);
    // Output to a pipe is buffered. Without the flush the harness would wait for the command while
    // this test waits for its answer.
    std::fflush(to);
  };
  const json request = next_event("request");
  ASSERT_TRUE(request.is_object()) << "the editor asks for a preview";
  EXPECT_EQ(request["strength"], 50);
  send({{"command", "result"},
        {"result",
         {{"editorId", "h"},
          {"generation", request["generation"]},
          {"path", blue()},
          {"poster", true},
          {"stage", "final"}}}});
  send({{"command", "screenshot"}, {"path", png.string()}});
  const json shot = next_event("screenshot");
  ASSERT_TRUE(shot.value("written", false)) << shot.dump();
  const auto after = shot["frames"]["after-pane"];
  ASSERT_TRUE(after.is_array());
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  // Reads a pixel halfway down the after pane's frame, which is given as x, y, width and height.
  // The mask drops the top byte and leaves the colour.
  const auto probe = [&](double fraction) {
    const auto* row = cairo_image_surface_get_data(image) +
                      (after[1].get<int>() + after[3].get<int>() / 2) * cairo_image_surface_get_stride(image);
    return reinterpret_cast<const std::uint32_t*>(row)[int(after[0].get<int>() + fraction * after[2].get<int>())] &
           0xffffff;
  };
  // The divider stands in the middle when a file is first shown, so 0.3 and 0.7 fall on either
  // side of it.
  EXPECT_EQ(probe(0.3), 0xff0000u) << "the before picture left of the divider";
  EXPECT_EQ(probe(0.7), 0x0000ffu) << "the result right of it";
  cairo_surface_destroy(image);
  // The command must go out before the pipes are closed, so that the harness ends by itself and
  // its exit status means something.
  send({{"command", "quit"}});
  std::fclose(to);
  std::fclose(from);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  g_spawn_close_pid(pid);
}

TEST(OutputFrame, AnImageOrTheMessage) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const auto png = fs::temp_directory_path() / ("frame-" + std::to_string(getpid()) + ".png");
  // Nothing is painted: the test needs a file that loads as an image, whatever its colour.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
  cairo_surface_write_to_png(s, png.c_str());
  cairo_surface_destroy(s);
  struct Case {
    std::optional<std::string> image;
    bool has_image;
  } cases[] = {{png.string(), true}, {std::nullopt, false}, {"/nonexistent/poster.png", false}};
  for (const auto& c : cases) {
    // The frame is never put into a container, so the test takes over its floating reference and
    // releases it itself.
    GtkWidget* frame = g_object_ref_sink(output_frame_new(c.image, "Preview unavailable", "hint"));
    EXPECT_EQ(output_frame_has_image(frame), c.has_image) << c.image.value_or("none");
    g_object_unref(frame);
  }
  fs::remove(png);
}

TEST(PreviewButtonDrawing, PillColoursAndDisabledState) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // An offscreen window gives the button a real allocation and style without showing anything on
  // the display.
  GtkWidget* offscreen = gtk_offscreen_window_new();
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(offscreen), fixed);
  GtkWidget* button = preview_button_new("crop", [] {});
  gtk_fixed_put(GTK_FIXED(fixed), button, 0, 0);
  // Fully expanded, so that the title has its whole width and the pill can be measured.
  preview_button_set_expansion(button, 1, "Done cropping");
  const double width = preview_button_expanded_width(button);
  gtk_widget_set_size_request(button, int(width), 24);
  gtk_widget_show_all(offscreen);
  // The drawing below takes its size from the allocation, so it has to wait until the requested
  // width has arrived.
  run_until([&] { return gtk_widget_get_allocated_width(button) == int(width); });
  EXPECT_EQ(preview_button_expanded_title(button), "Done cropping");

  struct Case {
    bool hovered, enabled;
    unsigned green;
    double opacity;
    const char* cursor;
  } cases[] = {{false, true, 209, 1, "pointer"}, {true, true, 224, 1, "pointer"}, {true, false, 209, 0.45, "default"}};
  for (const auto& c : cases) {
    gtk_widget_set_sensitive(button, c.enabled);
    preview_button_set_hovered(button, c.hovered);
    const Picture picture(button);
    // Right of the title, inside the pill.
    EXPECT_NEAR(double(picture.at(width - 4, 12) >> 8 & 255), c.green, 1) << c.hovered << c.enabled;
    EXPECT_NEAR(gtk_widget_get_opacity(button), c.opacity, 0.01);
    EXPECT_STREQ(preview_button_cursor(button), c.cursor);
  }
  // The title is drawn: dark pixels between the icon and the right end.
  gtk_widget_set_sensitive(button, TRUE);
  const Picture picture(button);
  bool dark = false;
  // Scans the middle rows from right of the icon to just before the end, and stops at the first
  // pixel whose red is below 100. The pill itself is bright, so such a pixel comes from the
  // lettering.
  for (int x = 36; x < int(width) - 6 && !dark; ++x)
    for (int y = 6; y < 18 && !dark; ++y) dark = (picture.at(x, y) >> 16 & 255) < 100;
  EXPECT_TRUE(dark);
  gtk_widget_destroy(offscreen);
}

}  // namespace
}  // namespace mph::editor::gtk
