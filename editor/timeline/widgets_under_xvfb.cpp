// The timeline and the crop overlay on a real display: drawn from the widget into PNG pictures (kept beside the
// test as timeline-*.png) and probed at the points the layout gives, and driven by GDK events sent to them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "editor/timeline/geometry.h"
#include "editor/timeline/widgets.h"
#include "tests/fakes/test_display.h"

namespace mph::editor::timeline {
namespace {

// Channels from 0 to 255, kept as signed ints so that the tests can subtract one from another and
// get a negative result.
struct Rgb {
  int r, g, b;
};

// A widget of a given size alone in an offscreen window.
struct Shown {
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* widget;
  // The window takes over the new widget's floating reference. Settling at the end lets GTK
  // realize and allocate it, which the event helpers need for its GdkWindow.
  Shown(GtkWidget* w, int width, int height) : widget(w) {
    gtk_widget_set_size_request(widget, width, height);
    gtk_container_add(GTK_CONTAINER(window), widget);
    gtk_widget_show_all(window);
    settle();
  }
  // Destroying the window also destroys the widget and its state. The tests declare their model
  // before the Shown, so the model is still there when this runs.
  ~Shown() { gtk_widget_destroy(window); }
  // Runs whatever the main loop has ready, including work posted to it, but does not wait for work
  // still under way on other threads.
  static void settle() {
    while (gtk_events_pending()) gtk_main_iteration();
  }

  // Draws the widget over white into a picture kept under `name`, and gives it for probing.
  cairo_surface_t* picture(const char* name) {
    settle();
    const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Draws straight into the given context, so the picture does not depend on when the window
    // would next paint a frame.
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly, as at() does. The caller
    // destroys the returned surface.
    cairo_surface_flush(surface);
    cairo_surface_write_to_png(surface, (std::string("timeline-") + name + ".png").c_str());
    return surface;
  }

  // Takes ownership of the event and frees it. A hand-made event has no device, and GDK expects
  // pointer and key events to carry one. The event goes straight to the widget, so the outcome
  // does not depend on where the real pointer or focus is.
  void send(GdkEvent* e) {
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
    gtk_widget_event(widget, e);
    gdk_event_free(e);
    settle();
  }
  GdkEvent* event(GdkEventType type) {
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    return e;
  }
  void button(GdkEventType type, double x, double y) {
    GdkEvent* e = event(type);
    e->button.x = x;
    e->button.y = y;
    e->button.button = 1;
    // GDK's state describes the moment before the event, so the button is absent from a press and
    // present in a release.
    e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    send(e);
  }
  // With held set, the motion carries the button mask the handlers require before they treat it as
  // a drag.
  void move(double x, double y, bool held) {
    GdkEvent* e = event(GDK_MOTION_NOTIFY);
    e->motion.x = x;
    e->motion.y = y;
    e->motion.state = held ? GDK_BUTTON1_MASK : 0;
    send(e);
  }
  // Sends two motions, one at the midpoint and one at the end, so a drag that must be a single
  // undo step is tested with more than one step.
  void drag(Point from, Point to) {
    button(GDK_BUTTON_PRESS, from.x, from.y);
    move((from.x + to.x) / 2, (from.y + to.y) / 2, true);
    move(to.x, to.y, true);
    button(GDK_BUTTON_RELEASE, to.x, to.y);
  }
  void click(double x, double y) {
    button(GDK_BUTTON_PRESS, x, y);
    button(GDK_BUTTON_RELEASE, x, y);
  }
  // The code may be any number, but a press and its release must share it, because the timeline
  // tells repeats apart by it.
  void key(GdkEventType type, guint keyval, guint16 code, guint state = 0) {
    GdkEvent* e = event(type);
    e->key.keyval = keyval;
    e->key.hardware_keycode = code;
    e->key.state = state;
    send(e);
  }
  void tap(guint keyval, guint16 code, guint state = 0) {
    key(GDK_KEY_PRESS, keyval, code, state);
    key(GDK_KEY_RELEASE, keyval, code, state);
  }
};

// Coordinates are truncated to whole pixels and are not checked against the surface. Each RGB24
// pixel is a 32-bit word in native byte order with red in bits 16 to 23, so reading whole words
// works on either endianness.
Rgb at(cairo_surface_t* s, double x, double y) {
  const auto* row =
      cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
  const auto pixel = reinterpret_cast<const std::uint32_t*>(row)[static_cast<int>(x)];
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

// A 10 s source on a timeline 416 points wide and 64 high: x(t) = 8 + t × 40, the track 22 to 62.
struct Model {
  TrimModel model;
  int actions = 0, toggles = 0;
  std::vector<double> seeks;
  // The callbacks capture this, so a Model must stay where it was built. The end is set to the
  // duration so that the trim range covers the whole source.
  explicit Model(double duration = 10) {
    model.duration = duration;
    model.end = duration;
    model.action = [this] { ++actions; };
    model.toggle_playback = [this] { ++toggles; };
    model.seek = [this](double t) { seeks.push_back(t); };
  }
};

TEST(TimelineWidget, DrawsKeptSegmentsRemovedSectionsCutsAndThePlayhead) {
  Model m;
  m.model.set_cuts({3, 6, 8});
  m.model.set_removed({{3, 6}});
  m.model.set_position(1);
  Shown shown(trim_timeline_new(m.model), 416, 64);
  cairo_surface_t* p = shown.picture("segments");
  // The draw has already put the widget's size into the model, so this layout matches the picture.
  // Zero frames is right because no video was loaded. Removing 3 to 6 leaves the segments 0 to 3,
  // 6 to 8 and 8 to 10.
  const auto d = lay_out_timeline(m.model, 0);
  ASSERT_EQ(d.segments.size(), 3u);

  // With 40 points a second from 8, column 100 is 2.3 s and kept, while 188 is 4.5 s, the middle
  // of the removed section.
  const Rgb kept = at(p, 100, 30), removed = at(p, 188, 40), head = at(p, d.playhead.x, 40);
  EXPECT_GT(kept.r - kept.b, 40) << "amber over the kept part";
  EXPECT_LT(std::abs(removed.r - removed.b), 12) << "only the grey backing where it was removed";
  EXPECT_GT(head.b - head.r, 60) << "the purple playhead";
  // The marker is centred over the removed section at 188 with radius 8, so 182 is inside the
  // circle but left of the plus. Column 328 is the cut at 8 s.
  const Rgb plus = at(p, 188, 8), marker = at(p, 182, 8), cut = at(p, 328, 40);
  EXPECT_GT(plus.r + plus.g + plus.b, 700) << "the white plus of the restore marker";
  EXPECT_GT(marker.b - marker.r, 60) << "the accent circle of the marker";
  EXPECT_GT(cut.b - cut.r, 60) << "the accent cut line";
  cairo_surface_destroy(p);
}

TEST(TimelineWidget, TheFilmstripFillsKeptSegmentsAndGreysRemovedOnes) {
  const std::string clip = (std::filesystem::temp_directory_path() / "mph-timeline-red.mp4").string();
  ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -f lavfi -i color=red:s=320x240:d=2 -c:v libx264 "
                         "-pix_fmt yuv420p " +
                         clip)
                            .c_str()),
            0);
  Model m(2);
  m.model.set_removed({{0.5, 1}});
  Shown shown(trim_timeline_new(m.model), 416, 64);
  trim_timeline_load_video(shown.widget, clip);
  // Frames arrive through the main loop, so it must be run between the sleeps. The wait gives up
  // after about 60 s (6000 times 10 ms).
  for (int i = 0; i < 6000 && trim_timeline_frames(shown.widget) < 10; ++i) {
    Shown::settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(trim_timeline_frames(shown.widget), 10u);
  cairo_surface_t* p = shown.picture("filmstrip");
  const Rgb kept = at(p, 300, 30), removed = at(p, m.model.x(0.75), 30);
  EXPECT_GT(kept.r - kept.g, 100) << "the red frames";
  EXPECT_LT(std::abs(removed.r - removed.g), 50) << "desaturated";
  EXPECT_LT(removed.r, kept.r - 60) << "and darkened";
  cairo_surface_destroy(p);
  trim_timeline_load_video(shown.widget, std::nullopt);
  // Read without settling first, so the strip must already be empty when the load call returns.
  EXPECT_EQ(trim_timeline_frames(shown.widget), 0u);
  std::filesystem::remove(clip);
}

TEST(TimelineWidget, PointerAndKeysEditThroughTheModel) {
  Model m;
  m.model.set_position(4);
  Shown shown(trim_timeline_new(m.model), 416, 64);

  shown.key(GDK_KEY_PRESS, GDK_KEY_s, 39);
  shown.key(GDK_KEY_PRESS, GDK_KEY_s, 39);  // held: the key repeats
  shown.key(GDK_KEY_RELEASE, GDK_KEY_s, 39);
  // The second press came with no release between, so it counts as a repeat and must not add
  // another cut.
  EXPECT_EQ(m.model.cuts(), std::vector<double>{4});

  shown.click(m.model.x(7), 40);
  EXPECT_EQ(m.model.selected_segment(), (TimeRange{4, 10}));
  // The click lands in the segment that starts at the cut at 4, so it both selects 4 to 10 and
  // seeks to the clicked time.
  EXPECT_NEAR(m.seeks.back(), 7, 1e-9);

  shown.tap(GDK_KEY_d, 40);
  EXPECT_EQ(m.model.removed(), (std::vector<TimeRange>{{4, 10}}));
  shown.tap(GDK_KEY_z, 52, GDK_CONTROL_MASK);
  EXPECT_TRUE(m.model.removed().empty());
  // One undo takes back the removal alone; the earlier cut is a step of its own.
  EXPECT_EQ(m.model.cuts(), std::vector<double>{4});
  // Shift delivers an uppercase Z, which is lowered before the model sees it, so the shift flag is
  // what turns undo into redo.
  shown.tap(GDK_KEY_Z, 52, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  EXPECT_EQ(m.model.removed().size(), 1u);
  shown.tap(GDK_KEY_z, 52, GDK_CONTROL_MASK);

  // Pulling a segment's edge in removes what it uncovers, in one undo step.
  shown.drag({10, 40}, {48, 40});
  ASSERT_EQ(m.model.removed().size(), 1u);
  // The edge ends at the pointer, (48 - 8) / 40 = 1 s, and not at the 38 points travelled, which
  // would give 0.95 s.
  EXPECT_NEAR(m.model.removed()[0].end, 1, 1e-9);
  shown.tap(GDK_KEY_z, 52, GDK_CONTROL_MASK);
  EXPECT_TRUE(m.model.removed().empty());

  // Space toggles once however long it is held; with Alt it is not the timeline's.
  shown.key(GDK_KEY_PRESS, GDK_KEY_space, 65);
  shown.key(GDK_KEY_PRESS, GDK_KEY_space, 65);
  shown.key(GDK_KEY_RELEASE, GDK_KEY_space, 65);
  shown.tap(GDK_KEY_space, 65, GDK_MOD1_MASK);
  EXPECT_EQ(m.toggles, 1);
  EXPECT_GT(m.actions, 0);
}

TEST(CropOverlayWidget, ADragRedrawsTheRectangleAndDimsTheRest) {
  // At 640 by 400 the media is scaled by one half to 640 by 360, which leaves bands of 20 points
  // above and below, so its top-left corner is at (0, 20).
  CropSelection crop{.media_width = 1280, .media_height = 720};
  int changes = 0;
  Shown shown(crop_overlay_new(crop, [&] { ++changes; }), 640, 400);
  shown.move(5, 200, false);  // hovering shows a cursor of its own
  EXPECT_NE(gdk_window_get_cursor(gtk_widget_get_window(shown.widget)), nullptr);
  shown.drag({5, 25}, {69, 92});  // the top-left corner, 64 and 67 points in
  // Two motions and the release each report a change; the press and the earlier hover report none.
  EXPECT_EQ(changes, 3);
  // The corner moves by the distance dragged, so being 5 points off at the press does not matter:
  // 64 / 640 = 0.1 across and 67 / 360 down. The right edge stays, leaving a width of 0.9.
  EXPECT_NEAR(crop.x, 0.1, 1e-9);
  EXPECT_NEAR(crop.y, 67.0 / 360, 1e-9);
  EXPECT_NEAR(crop.width, 0.9, 1e-9);

  cairo_surface_t* p = shown.picture("crop");
  // The selection now begins at (64, 87), where 87 is the band of 20 plus 67. Column 30 is media
  // outside it, so half black over white gives about 128, and row 10 is in the band, which is not
  // dimmed.
  const Rgb dimmed = at(p, 30, 200), inside = at(p, 320, 200), letterbox = at(p, 320, 10), dot = at(p, 64, 87);
  EXPECT_NEAR(dimmed.g, 128, 3);
  EXPECT_EQ(inside.g, 255);
  EXPECT_EQ(letterbox.g, 255);
  EXPECT_GT(dot.r, 200);
  EXPECT_GT(dot.g, 160);
  EXPECT_LT(dot.b, 80);
  cairo_surface_destroy(p);
}

}  // namespace
}  // namespace mph::editor::timeline

int main(int argc, char** argv) {
  // The display has to be open before a test creates a widget. Without one the program exits with
  // 1, so the run counts as failed instead of passing with no tests.
  if (!mph::testing::open_test_display(&argc, &argv)) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
