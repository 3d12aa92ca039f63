// Native views over a page on a real display (the test runs under Xvfb): a window whose overlay holds a
// stand-in for the web view (a red area with a window of its own that counts its clicks) and a windowed frame
// box above it. Pixels are probed in X screenshots of the screen and clicks sent with xdotool, so what is
// checked is what the X server shows and where it delivers the pointer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <glib/gstdio.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/audio/comparison.h"
#include "editor/core/editor.h"
#include "editor/editor.h"
#include "editor/gtk/comparison.h"
#include "editor/gtk/editor_window.h"
#include "editor/gtk/embedded_view.h"
#include "editor/gtk/frame_box.h"
#include "editor/gtk/layout.h"
#include "editor/gtk/overlay_host.h"
#include "editor/gtk/player_slot.h"
#include "editor/gtk/popout.h"
#include "editor/gtk/widgets.h"
#include "editor/timeline/geometry.h"
#include "tests/fakes/test_display.h"

namespace mph::editor::gtk {
namespace {

using mph::testing::run_until;
using mph::testing::settle;
using mph::testing::xdotool;

// 0xRRGGBB of the screen at a point.
unsigned screen_at(int x, int y) {
  // A failed read gives 0xffffffff, which no 24-bit colour equals, so it cannot pass for an
  // expected one. Otherwise the first three bytes are packed with red highest: 0, 255, 0 becomes
  // 0x00ff00.
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!pixel) return 0xffffffffu;
  const guchar* p = gdk_pixbuf_get_pixels(pixel);
  const unsigned rgb = unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
  g_object_unref(pixel);
  return rgb;
}

// The colour travels inside the user-data pointer itself, so nothing has to be kept alive for it:
// 0xff0000 unpacks to 1, 0, 0. Returning FALSE lets the widget's own drawing go on after the fill.
gboolean paint(GtkWidget* widget, cairo_t* cr, gpointer rgb) {
  const auto colour = GPOINTER_TO_UINT(rgb);
  cairo_set_source_rgb(cr, (colour >> 16 & 255) / 255.0, (colour >> 8 & 255) / 255.0, (colour & 255) / 255.0);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return FALSE;
}

// `counter` is the address of a fixture field. Returning TRUE ends the press here, so it does not
// go on to the parent widgets.
gboolean count_press(GtkWidget*, GdkEventButton*, gpointer counter) {
  ++*static_cast<int*>(counter);
  return TRUE;
}

// Gives each test a fresh window with a red page and a green box on the overlay above it. Tests
// name points in the box's or the window's coordinates; the helpers add the box's frame and the
// window's origin to reach screen coordinates.
class OverlayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(mph::testing::open_test_display()) << "needs a display";
    // Null means the default main context: this thread becomes its owner, so no other thread can
    // iterate it while the tests turn the loop.
    g_main_context_acquire(nullptr);
    register_editor_windows();
  }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_window_move(GTK_WINDOW(window_), 100, 80);
    GtkWidget* overlay = gtk_overlay_new();
    page_ = gtk_event_box_new();
    gtk_widget_add_events(page_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(page_, "draw", G_CALLBACK(paint), GUINT_TO_POINTER(0xff0000));
    g_signal_connect(page_, "button-press-event", G_CALLBACK(count_press), &page_clicks_);
    gtk_container_add(GTK_CONTAINER(overlay), page_);
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    ASSERT_EQ(overlay_of_webview(page_), GTK_OVERLAY(overlay));

    box_ = frame_box_new(true);
    frame_box_set_background(box_, GdkRGBA{0, 1, 0, 1});
    gtk_widget_add_events(box_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box_, "button-press-event", G_CALLBACK(count_press), &box_clicks_);
    overlay_add(GTK_OVERLAY(overlay), box_);
    overlay_place(box_, {50, 40, 240, 160});
    gtk_widget_show_all(window_);
    // 240 is the width of the frame given above. Before its first allocation a GTK widget reports
    // a 1 x 1 size, so the wait ends only when the box really lies at its frame.
    run_until([&] { return gtk_widget_get_mapped(box_) && gtk_widget_get_allocated_width(box_) == 240; });
    // Probes and clicks add this origin, so a fixture that moves the window has to read it again
    // afterwards.
    gdk_window_get_origin(gtk_widget_get_window(window_), &wx_, &wy_);
  }
  // The press handlers hold the addresses of this fixture's counters, so the window has to go
  // before the fixture does.
  void TearDown() override {
    gtk_widget_destroy(window_);
    settle();
  }

  // The screen at a point of the box; waits for the drawing that follows a change.
  unsigned box_pixel(double x, double y, unsigned expected) {
    const Rect at = overlay_frame(box_);
    return window_pixel(at.x + x, at.y + y, expected);
  }
  // Polls up to 200 times with 10 ms between the reads, so at least 2 s pass before it gives up.
  // It returns the last colour read, matching or not, which lets a failed expectation print what
  // was really there. A pixel that already has the expected colour returns without waiting.
  unsigned window_pixel(double x, double y, unsigned expected) {
    const int sx = wx_ + int(x), sy = wy_ + int(y);
    // Drawing happens on the frame clock: give it turns until the pixel settles or a generous while passed.
    for (int i = 0; i < 200 && screen_at(sx, sy) != expected; ++i) {
      g_usleep(10000);
      settle();
    }
    return screen_at(sx, sy);
  }

  void click_box_at(double x, double y) {
    const Rect at = overlay_frame(box_);
    click_window_at(at.x + x, at.y + y);
  }
  // The --sync makes xdotool wait for the pointer to arrive before it clicks. A failed ASSERT here
  // returns from this helper only; the test that called it goes on. The click reaches the handlers
  // through later turns of the loop, so callers wait for its effect.
  void click_window_at(double x, double y) {
    ASSERT_EQ(
        xdotool("mousemove --sync " + std::to_string(wx_ + int(x)) + " " + std::to_string(wy_ + int(y)) + " click 1"),
        0);
  }

  GtkWidget *window_ = nullptr, *page_ = nullptr, *box_ = nullptr;
  int page_clicks_ = 0, box_clicks_ = 0;
  int wx_ = 0, wy_ = 0;
};

// The first probe is at window point (60, 50). After the move the box begins at (150, 100), so the
// same point must be red again. box_pixel waits for the drawing, which is why the reads after it
// can take the screen as it is.
TEST_F(OverlayTest, TheBoxLiesAtItsFrameAboveThePageAndMovesWithIt) {
  EXPECT_EQ(box_pixel(10, 10, 0x00ff00), 0x00ff00u);
  EXPECT_EQ(screen_at(wx_ + 20, wy_ + 20), 0xff0000u) << "the page shows beside the box";
  overlay_place(box_, {150, 100, 100, 80});
  run_until([&] { return gtk_widget_get_allocated_width(box_) == 100; });
  EXPECT_EQ(box_pixel(5, 5, 0x00ff00), 0x00ff00u);
  EXPECT_EQ(screen_at(wx_ + 60, wy_ + 50), 0xff0000u) << "the old place shows the page again";
}

// Cut-outs are in the box's own coordinates. The circle's box runs from (120, 40) to (200, 120),
// so its centre is (160, 80) and its radius 40. The point (124, 44) lies 36 left of and 36 above
// that centre, about 51 away: inside the bounding box but outside the ellipse, so it stays green.
TEST_F(OverlayTest, HolesShowThePageAndHandItThePointer) {
  Cutouts cut;
  cut.rects = {{20, 20, 60, 40}};
  cut.circles = {{120, 40, 80, 80}};
  frame_box_set_cutouts(box_, cut);
  // The rectangle and the ellipse show the page; the ellipse exactly, its bounding box's corner stays.
  EXPECT_EQ(box_pixel(50, 40, 0xff0000), 0xff0000u);
  EXPECT_EQ(box_pixel(160, 80, 0xff0000), 0xff0000u);
  EXPECT_EQ(box_pixel(124, 44, 0x00ff00), 0x00ff00u) << "outside the ellipse, inside its box";
  EXPECT_EQ(box_pixel(10, 140, 0x00ff00), 0x00ff00u);

  click_box_at(50, 40);
  click_box_at(160, 80);
  // Both page clicks are awaited before the box is clicked, and the exact counts are compared only
  // at the end, so a click that reached the wrong widget shows up in one count or the other.
  run_until([&] { return page_clicks_ >= 2; });
  click_box_at(10, 140);
  run_until([&] { return box_clicks_ >= 1; });
  EXPECT_EQ(page_clicks_, 2);
  EXPECT_EQ(box_clicks_, 1);

  // No holes: the box shows and takes everything again.
  frame_box_set_cutouts(box_, Cutouts{});
  EXPECT_EQ(box_pixel(50, 40, 0x00ff00), 0x00ff00u);
  click_box_at(50, 40);
  run_until([&] { return box_clicks_ >= 2; });
  EXPECT_EQ(page_clicks_, 2);
}

// Hiding does not touch the stored frame, so overlay_frame still gives (50, 40) and the probe and
// the click go to window point (60, 50), where the box would be.
TEST_F(OverlayTest, AHiddenBoxLeavesThePageWhole) {
  gtk_widget_hide(box_);
  EXPECT_EQ(box_pixel(10, 10, 0xff0000), 0xff0000u);
  click_box_at(10, 10);
  run_until([&] { return page_clicks_ >= 1; });
  EXPECT_EQ(box_clicks_, 0);
}

// The page's end of the connection: the test callbacks get its address as their context, append
// each parsed message and count the releases. It has to outlive the attachment, so the tests
// detach before it goes out of scope.
struct PageSide {
  std::vector<nlohmann::json> messages;
  int releases = 0;
};

// Walks one embedded editor through its life: attaching, a click on a hole, changed exclusions,
// separate controls, hiding, a commit and detaching. The steps build on each other, since each
// update names only the keys it changes and the rest stays as the earlier steps left it.
TEST_F(OverlayTest, TheEmbeddedEditorLiesWhereThePageSaysAndLeavesItsRegionsToIt) {
  gtk_widget_hide(box_);
  const std::string picture = std::string(g_get_tmp_dir()) + "/overlay-test-" + std::to_string(getpid()) + ".png";
  {
    // A new cairo image surface starts zeroed, so this writes a black picture without drawing
    // anything.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48);
    cairo_surface_write_to_png(s, picture.c_str());
    cairo_surface_destroy(s);
  }
  using nlohmann::json;
  const auto rect = [](double x, double y, double w, double h) {
    return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  };
  PageSide side;
  const json options = {{"files", {picture}},
                        {"mode", "preview"},
                        {"editorId", "e"},
                        {"embedded", true},
                        {"rect", rect(40, 30, 300, 200)},
                        {"exclusions", {rect(60, 50, 40, 30)}}};
  MPHAttachAppPreview(
      page_, options.dump().c_str(), &side,
      [](void* c, const char* text) { static_cast<PageSide*>(c)->messages.push_back(json::parse(text)); },
      [](void* c) { ++static_cast<PageSide*>(c)->releases; });
  ASSERT_FALSE(open_editors().empty());
  auto* view = dynamic_cast<EmbeddedView*>(open_editors().back()->view());
  ASSERT_NE(view, nullptr);
  const unsigned surface = 0xf6f5f4, page = 0xff0000;
  // The update call takes no page or view, so the id given at attaching tells which editor is
  // meant.
  const auto update = [](json document) {
    document["editorId"] = "e";
    MPHUpdateAppPreview(document.dump().c_str());
  };

  // The root covers x 40 to 340 and y 30 to 230, so the first two probes lie just inside opposite
  // corners and (350, 240) just outside. The exclusion is in page coordinates too: it covers x 60
  // to 100 and y 50 to 80, and (80, 65) is its centre.
  EXPECT_EQ(window_pixel(45, 35, surface), surface) << "the root lies on its rectangle";
  EXPECT_EQ(window_pixel(330, 220, surface), surface);
  EXPECT_EQ(window_pixel(350, 240, page), page) << "and nowhere else";
  EXPECT_EQ(window_pixel(80, 65, page), page) << "the exclusion shows the page";
  // Its panel takes the click and hands it to the page in page coordinates.
  ASSERT_EQ(view->input_panels().size(), 1u);
  run_until([&] { return !side.messages.empty(); });
  EXPECT_EQ(side.messages.front().value("action", ""), "preview") << "the editor asks for its first preview";
  // The first preview request is dropped here so that only what the click causes is left to
  // compare.
  side.messages.clear();
  click_window_at(80, 65);
  // Hover messages are left out because their number depends on how the pointer travelled; the
  // remaining order is what the test fixes.
  const auto inputs = [&] {
    std::vector<std::string> kinds;
    for (const auto& m : side.messages)
      if (m.value("action", "") == "overlay-input" && m.value("kind", "") != "hover") kinds.push_back(m["kind"]);
    return kinds;
  };
  run_until([&] { return inputs().size() >= 3; });
  EXPECT_EQ(inputs(), (std::vector<std::string>{"press", "release", "click"}));
  for (const auto& m : side.messages) {
    if (m.value("kind", "") != "click") continue;
    EXPECT_EQ(m["control"], "menu");
    // Relative to the panel the click was at (20, 15); 80 and 65 show that the message carries
    // page coordinates.
    EXPECT_EQ(m["x"], 80);
    EXPECT_EQ(m["y"], 65);
  }
  // The page shows through the hole, yet the press did not reach it: the panel took it and sent
  // the messages instead.
  EXPECT_EQ(page_clicks_, 0);

  // A native close button is drawn over the page, not cut out, on a panel 6 points larger per side.
  update({{"exclusions",
           {{{"x", 200}, {"y", 100}, {"width", 20}, {"height", 20}, {"shape", "circle"}, {"nativeClose", true}}}}});
  ASSERT_EQ(view->input_panels().size(), 1u);
  // The button is 20 wide and the panel adds 6 on both sides: 20 + 2 x 6 = 32.
  run_until([&] { return gtk_widget_get_allocated_width(view->input_panels()[0]) == 32; });
  EXPECT_EQ(window_pixel(80, 65, surface), surface) << "the old hole is gone";
  // The button's centre is (210, 110), so this point lies 7 left of it, on the plate of radius 10
  // and beside the cross. The grey is only what the poll waits for; the checks ask no more than
  // that the point is neither the editor's background nor the page.
  const unsigned disc = window_pixel(203, 110, 0x373737);
  EXPECT_NE(disc, surface);
  EXPECT_NE(disc, page);

  update({{"exclusions", json::array()}});
  EXPECT_EQ(window_pixel(80, 65, surface), surface) << "an empty list clears the hole";

  // The root ends at y 230 and the controls cover y 240 to 280, so (50, 260) can only show the
  // background through the separate controls box. A null rectangle takes that box away again.
  update({{"rect", rect(40, 30, 300, 200)}, {"controlsRect", rect(40, 240, 300, 40)}});
  EXPECT_EQ(window_pixel(50, 260, surface), surface) << "the controls stand apart";
  update({{"rect", rect(40, 30, 300, 200)}, {"controlsRect", nullptr}});
  EXPECT_EQ(window_pixel(50, 260, page), page) << "and go back";

  update({{"visible", false}});
  EXPECT_EQ(window_pixel(45, 35, page), page) << "hidden";
  update({{"visible", true}});
  EXPECT_EQ(window_pixel(45, 35, surface), surface);

  update({{"action", "commit"}, {"rect", rect(200, 30, 100, 100)}});
  // The commit is expected to change nothing, so there is no new state to wait for; the loop gets
  // its turns before the frame is compared.
  settle();
  EXPECT_EQ(overlay_frame(view->root()), (Rect{40, 30, 300, 200})) << "a commit does not move the root";

  MPHUpdateAppPreview(R"({"action":"detachAll"})");
  EXPECT_EQ(window_pixel(45, 35, page), page) << "a detached editor leaves the page";
  EXPECT_EQ(side.releases, 1);
  // The click falls inside the editor's old rectangle. Once the page has counted it, a message
  // from a panel still listening would have had its chance to arrive, so the empty list means
  // something.
  side.messages.clear();
  click_window_at(45, 35);
  run_until([&] { return page_clicks_ >= 1; });
  EXPECT_TRUE(side.messages.empty()) << "nothing is sent once detached";
  g_remove(picture.c_str());
}

// A press on a panel that the pointer drags off and lets go outside is no click; the page still hears the
// release and the pointer's return to hovering.
TEST_F(OverlayTest, APressDraggedOffAPanelAndReleasedOutsideIsNoClick) {
  gtk_widget_hide(box_);
  using nlohmann::json;
  std::vector<json> messages;
  const json options = {{"files", {"/nowhere/a.png"}},
                        {"mode", "preview"},
                        {"editorId", "drag"},
                        {"embedded", true},
                        {"rect", {{"x", 40}, {"y", 30}, {"width", 300}, {"height", 200}}},
                        {"exclusions", {{{"x", 60}, {"y", 50}, {"width", 40}, {"height", 30}}}}};
  MPHAttachAppPreview(
      page_, options.dump().c_str(), &messages,
      [](void* c, const char* text) { static_cast<std::vector<json>*>(c)->push_back(json::parse(text)); },
      [](void*) {});
  ASSERT_FALSE(open_editors().empty());
  auto* view = dynamic_cast<EmbeddedView*>(open_editors().back()->view());
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->input_panels().size(), 1u);
  GtkWidget* panel = view->input_panels()[0];
  // The press is sent only once the panel is mapped; before that the X server would deliver it to
  // whatever lies below.
  run_until([&] { return !messages.empty() && gtk_widget_get_mapped(panel); });
  EXPECT_EQ(window_pixel(45, 35, 0xf6f5f4), 0xf6f5f4u) << "the editor is on the screen";
  const auto kinds = [&] {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if (m.value("action", "") == "overlay-input") out.push_back(m.value("kind", ""));
    return out;
  };
  const auto at = [&](int x, int y) { return std::to_string(wx_ + x) + " " + std::to_string(wy_ + y); };
  // The panel covers x 60 to 100 and y 50 to 80. The press at (80, 65) and the move to (90, 70)
  // are inside it, and the release at (200, 150) is outside. X sends the pointer events of a held
  // button to the window that was pressed, so the panel still hears that release.
  ASSERT_EQ(xdotool("mousemove --sync " + at(80, 65) + " mousedown 1 mousemove --sync " + at(90, 70) +
                    " mousemove --sync " + at(200, 150) + " mouseup 1"),
            0);
  // Looks for a hover after the first release only; the pointer also hovered on its way to the
  // press, and that must not end the wait early.
  const auto hover_after_release = [](const std::vector<std::string>& k) {
    const auto release = std::find(k.begin(), k.end(), "release");
    return release != k.end() && std::find(release, k.end(), "hover") != k.end();
  };
  run_until([&] { return hover_after_release(kinds()); });
  std::vector<std::string> pressed;  // from the press on, without the hovering before it
  for (const auto& kind : kinds())
    if (!pressed.empty() || kind == "press") pressed.push_back(kind);
  ASSERT_FALSE(pressed.empty());
  EXPECT_EQ(pressed.front(), "press");
  const auto release = std::find(pressed.begin(), pressed.end(), "release");
  ASSERT_NE(release, pressed.end());
  // `pressed` starts with the press, so the release cannot be its first element and the range from
  // the second element on is valid, if perhaps empty.
  EXPECT_TRUE(std::all_of(pressed.begin() + 1, release, [](const std::string& k) {
    return k == "drag" || k == "leave";
  })) << "between press and release the pointer only drags and leaves";
  EXPECT_NE(std::find(pressed.begin(), release, "drag"), release);
  EXPECT_EQ(std::count(pressed.begin(), pressed.end(), "click"), 0);
  EXPECT_EQ(page_clicks_, 0);
  MPHUpdateAppPreview(R"({"action":"detachAll"})");
  settle();
}

// The installed function answers nothing by itself: it keeps each region and callback, so the test
// decides when a picture is pending, comes or fails. Two updates during one pending request must
// lead to a single further request, not to two.
TEST_F(OverlayTest, AMenuPanelShowsAPictureOfThePageOneRequestAtATime) {
  gtk_widget_hide(box_);
  using nlohmann::json;
  std::vector<std::function<void(cairo_surface_t*)>> asked;
  std::vector<Rect> regions;
  install_page_snapshot([&](GtkWidget*, const Rect& region, std::function<void(cairo_surface_t*)> done) {
    regions.push_back(region);
    asked.push_back(std::move(done));
  });
  const json menu = {{"x", 60}, {"y", 50}, {"width", 40}, {"height", 30}};
  const json options = {{"files", {"/nowhere/a.png"}},
                        {"mode", "preview"},
                        {"editorId", "shots"},
                        {"embedded", true},
                        {"rect", {{"x", 40}, {"y", 30}, {"width", 300}, {"height", 200}}},
                        {"exclusions", {menu}}};
  MPHAttachAppPreview(
      page_, options.dump().c_str(), nullptr, [](void*, const char*) {}, [](void*) {});
  // Checked without turning the loop: attaching itself asks for the first picture, and the region
  // is the exclusion in page coordinates.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(regions[0], (Rect{60, 50, 40, 30}));
  const json again = {{"editorId", "shots"}, {"exclusions", {menu}}};
  MPHUpdateAppPreview(again.dump().c_str());
  MPHUpdateAppPreview(again.dump().c_str());
  EXPECT_EQ(asked.size(), 1u) << "none while one is pending";
  // The first picture comes: it is drawn, and exactly one more is asked for.
  cairo_surface_t* blue = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
  {
    cairo_t* cr = cairo_create(blue);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  // The callback takes over the surface's reference, so the test does not destroy it. Delivering
  // it ends the pending request, and the two updates that came meanwhile now cause the second one.
  asked[0](blue);
  ASSERT_EQ(asked.size(), 2u);
  // A null surface stands for a failed picture. No update came since the second request, so its
  // answer starts no third one, and the blue picture must stay.
  asked[1](nullptr);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(window_pixel(80, 65, 0x0000ff), 0x0000ffu) << "a failed picture keeps the one before";
  MPHUpdateAppPreview(R"({"action":"detachAll"})");
  // The installed function refers to this test's local vectors, so it is taken out after the
  // editor is detached and before they go.
  install_page_snapshot({});
  settle();
}

// A black picture of 64 x 48 pixels, removed with the test.
struct BlackPicture {
  // Initialized before the constructor's body runs, so the path is ready when the picture is
  // written. The process id keeps parallel runs apart; within one process the name is the same, so
  // only one such picture should live at a time.
  std::string path = std::string(g_get_tmp_dir()) + "/overlay-black-" + std::to_string(getpid()) + ".png";
  BlackPicture() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
  }
  ~BlackPicture() { g_remove(path.c_str()); }
};

// Moves the footer and the output out of the root and back again. Each move is checked twice: by
// the widget tree, which tells the new parent, and by a pixel, which tells that it is drawn there.
TEST_F(OverlayTest, TheFooterAndTheOutputStandApartWhenThePageSaysAndTakeItsAppearance) {
  gtk_widget_hide(box_);
  using nlohmann::json;
  const auto rect = [](double x, double y, double w, double h) {
    return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  };
  BlackPicture picture;
  const json options = {{"files", {picture.path}},
                        {"mode", "compress"},
                        {"editorId", "apart"},
                        {"embedded", true},
                        {"rect", rect(10, 10, 180, 200)}};
  MPHAttachAppPreview(
      page_, options.dump().c_str(), nullptr, [](void*, const char*) {}, [](void*) {});
  auto editor = open_editors().back();
  auto* view = dynamic_cast<EmbeddedView*>(editor->view());
  ASSERT_NE(view, nullptr);
  const auto update = [](json document) {
    document["editorId"] = "apart";
    MPHUpdateAppPreview(document.dump().c_str());
  };
  const auto inside = [](GtkWidget* widget, GtkWidget* box) {
    // A widget without a real allocation reports a width of 1, so being mapped is not enough to
    // know that its container gave it room.
    return gtk_widget_is_ancestor(widget, box) && gtk_widget_get_mapped(widget) &&
           gtk_widget_get_allocated_width(widget) > 1;
  };
  // The test plays the page's part and answers under the editor's current generation, with the
  // source picture itself as the output. The root covers x 10 to 190, so the divider stands at x
  // 100 and the probe at 150 lies on the output's side.
  editor->accept_preview({{"generation", editor->generation()}, {"path", picture.path}, {"poster", true}});
  const unsigned light = 0xf6f5f4, dark = 0x353535, black = 0x000000;
  // The output shows right of the comparison's divider, which stands in the middle of the root.
  EXPECT_EQ(window_pixel(150, 60, black), black) << "the output fills the root above its footer";
  run_until([&] { return inside(view->slider(), view->root()); });
  EXPECT_TRUE(inside(view->slider(), view->root())) << "the strength row lies in the root";

  // The root shrinks to end at y 170, the controls take y 180 to 220 and the output x 200 to 390.
  // The probe (300, 90) was bare page before this update, so black there can only be the output.
  update({{"rect", rect(10, 10, 180, 160)},
          {"controlsRect", rect(10, 180, 380, 40)},
          {"split", true},
          {"afterRect", rect(200, 10, 190, 160)}});
  run_until([&] { return inside(view->slider(), view->controls()); });
  EXPECT_TRUE(inside(view->slider(), view->controls())) << "the strength row moves into the controls box";
  EXPECT_TRUE(gtk_widget_is_ancestor(view->comparison().after_pane(), view->after_pane()));
  EXPECT_EQ(window_pixel(300, 90, black), black) << "the output shows in the apart pane";
  EXPECT_FALSE(gtk_widget_is_ancestor(view->comparison().after_pane(), view->root())) << "and leaves the root";

  // Above the source's picture the root shows its window background.
  update({{"appearance", "dark"}});
  // The two probes lie 5 points inside the top of the root and the corner of the controls box, so
  // the appearance has to reach both separate boxes.
  EXPECT_EQ(window_pixel(100, 15, dark), dark) << "the dark appearance's window background";
  EXPECT_EQ(window_pixel(15, 185, dark), dark);
  update({{"appearance", "light"}});
  EXPECT_EQ(window_pixel(100, 15, light), light);

  update({{"rect", rect(10, 10, 180, 200)}, {"controlsRect", nullptr}, {"split", false}});
  run_until([&] { return inside(view->slider(), view->root()); });
  EXPECT_TRUE(inside(view->slider(), view->root())) << "null brings the footer back";
  EXPECT_EQ(window_pixel(150, 60, black), black) << "and the output back into the root";
  EXPECT_EQ(window_pixel(300, 90, 0xff0000), 0xff0000u) << "the apart pane is gone";
  MPHUpdateAppPreview(R"({"action":"detachAll"})");
  settle();
}

TEST_F(OverlayTest, ThePagesPrimaryTitleCaptionSizesAndCloseColoursAreTaken) {
  gtk_widget_hide(box_);
  using nlohmann::json;
  BlackPicture picture;
  const json options = {{"files", {picture.path}},
                        {"mode", "compress"},
                        {"editorId", "look"},
                        {"embedded", true},
                        {"rect", {{"x", 10}, {"y", 10}, {"width", 380}, {"height", 200}}}};
  MPHAttachAppPreview(
      page_, options.dump().c_str(), nullptr, [](void*, const char*) {}, [](void*) {});
  auto* view = dynamic_cast<EmbeddedView*>(open_editors().back()->view());
  ASSERT_NE(view, nullptr);
  const auto update = [](json document) {
    document["editorId"] = "look";
    MPHUpdateAppPreview(document.dump().c_str());
  };

  update({{"primary", "Convert 2 files"}, {"disabled", true}});
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(view->primary())), "Convert 2 files");
  EXPECT_FALSE(gtk_widget_is_sensitive(view->primary()));
  EXPECT_FALSE(gtk_widget_get_visible(view->primary())) << "the page shows its own";
  // This update leaves out "disabled", and the button becomes sensitive again: here a missing key
  // means enabled, not unchanged.
  update({{"primary", "Convert"}});
  EXPECT_TRUE(gtk_widget_is_sensitive(view->primary()));

  update({{"labelMeasurements", {{{"width", 73}, {"height", 15}}, {{"width", -1}, {"height", 15}}}}});
  run_until([&] { return gtk_widget_get_allocated_width(view->end_label(0)) == 73; });
  EXPECT_EQ(gtk_widget_get_allocated_width(view->end_label(0)), 73) << "the page's measure";
  // Opacity 0 keeps the label's allocation, so the 73 points stay reserved while the page draws
  // the text. Hiding the widget would give that room up.
  EXPECT_EQ(gtk_widget_get_opacity(view->end_label(0)), 0) << "the page draws it";
  EXPECT_EQ(gtk_widget_get_opacity(view->end_label(1)), 1) << "a size that is no size leaves the label";

  // The plate in the page's colour for the pointer's state; the cross in its foreground.
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(wx_ + 20) + " " + std::to_string(wy_ + 280)), 0);
  // The colours are red, green, blue and opacity from 0 to 1: normal is 0x0000ff, hover 0x00ff00
  // and the foreground 0xffff00. The probe at (203, 110) is on the plate beside the cross, and
  // (210, 110) is the centre, where the cross's strokes meet.
  const json close = {
      {"x", 200},
      {"y", 100},
      {"width", 20},
      {"height", 20},
      {"shape", "circle"},
      {"nativeClose", true},
      {"closeStyle", {{"normal", {0, 0, 1, 1}}, {"hover", {0, 1, 0, 1}}, {"foreground", {1, 1, 0, 1}}}}};
  update({{"exclusions", {close}}});
  EXPECT_EQ(window_pixel(203, 110, 0x0000ff), 0x0000ffu);
  EXPECT_EQ(window_pixel(210, 110, 0xffff00), 0xffff00u) << "the cross";
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(wx_ + 203) + " " + std::to_string(wy_ + 110)), 0);
  EXPECT_EQ(window_pixel(203, 110, 0x00ff00), 0x00ff00u) << "hovered";
  MPHUpdateAppPreview(R"({"action":"detachAll"})");
  settle();
}

// The root is 380 wide with 1 point between the panes, which leaves (380 - 1) / 2 = 189.5 for
// each; the widgets get 189 whole pixels. The rectangle's overlay must have the same width, or it
// would not cover the whole source.
TEST_F(OverlayTest, TheCropControlsLieInTheControlsBoxAndTheRectangleOverTheSource) {
  gtk_widget_hide(box_);
  using nlohmann::json;
  const auto rect = [](double x, double y, double w, double h) {
    return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  };
  BlackPicture picture;
  const json options = {{"files", {picture.path}},
                        {"mode", "crop"},
                        {"crop", true},
                        {"editorId", "crop"},
                        {"embedded", true},
                        {"rect", rect(10, 10, 380, 160)},
                        {"controlsRect", rect(10, 200, 380, 60)}};
  MPHAttachAppPreview(
      page_, options.dump().c_str(), nullptr, [](void*, const char*) {}, [](void*) {});
  auto* view = dynamic_cast<EmbeddedView*>(open_editors().back()->view());
  ASSERT_NE(view, nullptr);
  const auto& controls = view->edit_controls().widgets();
  ASSERT_NE(controls.crop_block, nullptr);
  ASSERT_NE(controls.crop_overlay, nullptr);
  // In crop mode the source and the output stand side by side, 1 point apart.
  GtkWidget* source = view->comparison().before_pane();
  run_until([&] {
    return gtk_widget_get_mapped(controls.crop_block) && gtk_widget_get_allocated_width(controls.crop_overlay) == 189;
  });
  settle();
  EXPECT_TRUE(gtk_widget_is_ancestor(controls.crop_block, view->controls()));
  EXPECT_TRUE(gtk_widget_get_mapped(controls.crop_block));
  EXPECT_FALSE(gtk_widget_get_mapped(view->slider())) << "no strength row while cropping";
  EXPECT_TRUE(gtk_widget_is_ancestor(controls.crop_overlay, source));
  EXPECT_EQ(gtk_widget_get_allocated_width(source), 189);
  EXPECT_EQ(gtk_widget_get_allocated_width(controls.crop_overlay), 189) << "over the whole source";
  MPHUpdateAppPreview(R"({"action":"detachAll"})");
  settle();
}

// An embedded editor over the page at a 500 x 300 rectangle, with compression on offer, its messages kept.
class EmbeddedEditorTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    // The base fixture's green box would lie over the editor's area and spoil the probes.
    gtk_widget_hide(box_);
    // Room for the popout to be centred on the page's window within the screen.
    gtk_window_move(GTK_WINDOW(window_), 40, 40);
    gtk_window_resize(GTK_WINDOW(window_), 820, 620);
    run_until([&] { return gtk_widget_get_allocated_width(page_) == 820; });
    // The base fixture read the origin before the window moved, so it is read again here;
    // otherwise probes and clicks would miss.
    gdk_window_get_origin(gtk_widget_get_window(window_), &wx_, &wy_);
    const nlohmann::json options = {{"files", {picture_.path}},
                                    {"mode", "preview"},
                                    {"canAdjustCompression", true},
                                    {"editorId", "p"},
                                    {"embedded", true},
                                    {"rect", rect(40, 30, 500, 300)},
                                    {"exclusions", {rect(60, 50, 40, 30)}}};
    MPHAttachAppPreview(
        page_, options.dump().c_str(), &side_,
        [](void* c, const char* text) { static_cast<PageSide*>(c)->messages.push_back(nlohmann::json::parse(text)); },
        [](void* c) { ++static_cast<PageSide*>(c)->releases; });
    ASSERT_FALSE(open_editors().empty());
    view_ = dynamic_cast<EmbeddedView*>(open_editors().back()->view());
    ASSERT_NE(view_, nullptr);
    run_until([&] { return gtk_widget_get_mapped(view_->slider()); });
  }
  void TearDown() override {
    // Detaching comes before the window is destroyed and before `side_` goes, because the
    // callbacks write to it. It stands here and not in the tests so that it also runs after a
    // failed assertion.
    MPHUpdateAppPreview(R"({"action":"detachAll"})");
    OverlayTest::TearDown();
  }
  static nlohmann::json rect(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  }
  void update(nlohmann::json document) {
    document["editorId"] = "p";
    MPHUpdateAppPreview(document.dump().c_str());
  }
  std::vector<std::string> actions() const {
    std::vector<std::string> names;
    for (const auto& m : side_.messages) names.push_back(m.value("action", ""));
    return names;
  }
  // The screen over a page rectangle, once the drawing after a change has come.
  GdkPixbuf* screen_of(int x, int y, int w, int h) {
    // No expected colour is known here that could be polled for, so 100 ms are given for the next
    // frames, with turns of the loop on both sides. The caller owns the picture returned, which is
    // null when the screen could not be read.
    settle();
    g_usleep(100000);
    settle();
    return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), wx_ + x, wy_ + y, w, h);
  }

  BlackPicture picture_;
  PageSide side_;
  EmbeddedView* view_ = nullptr;
};

// Two screen pictures alike to the rounding of smoothed edges, which a picture drawn apart and then painted may
// carry: no channel of any pixel more than 2 apart.
bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
  if (!a || !b || gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
      gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
    return false;
  // Counts the bytes of a row that hold pixels, such as 500 x 3 = 1500. A stored row can be longer
  // because of padding, so rows are stepped by their own stride and the padding, which may hold
  // anything, is not compared.
  const int row = gdk_pixbuf_get_width(a) * gdk_pixbuf_get_n_channels(a);
  for (int y = 0; y < gdk_pixbuf_get_height(a); ++y) {
    const guchar* pa = gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
    const guchar* pb = gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
    for (int i = 0; i < row; ++i)
      if (std::abs(int(pa[i]) - int(pb[i])) > 2) return false;
  }
  return true;
}

// "open-quality" lifts the editor into a modal window centred on the page's window, the slider focused, and
// leaves a picture in the page equal to what the root showed, hole and all. Escape and Done finish it: the
// page hears the mode, and the root goes where the page last put it meanwhile.
TEST_F(EmbeddedEditorTest, ThePopoutLeavesAPictureOfTheRootAndComesBackToTheLatestGeometry) {
  const unsigned surface = 0xf6f5f4, page = 0xff0000;
  ASSERT_EQ(window_pixel(80, 65, page), page) << "the exclusion shows the page";
  // Taken before the popout opens, since this is the picture the page must show once the root has
  // left it.
  GdkPixbuf* before = screen_of(40, 30, 500, 300);

  update({{"action", "open-quality"}});
  const Popout* popout = view_->popout();
  ASSERT_NE(popout, nullptr);
  GtkWidget* sheet = popout->window();
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(sheet)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(sheet)), GTK_WINDOW(window_));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(sheet)), view_->slider());
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(popout->done_button())), std::string("Done"));
  EXPECT_EQ(gtk_widget_get_toplevel(view_->root()), sheet);
  run_until([&] { return gtk_widget_get_mapped(sheet) && gtk_widget_get_mapped(view_->slider()); });
  int sx = 0, sy = 0;
  gdk_window_get_origin(gtk_widget_get_window(sheet), &sx, &sy);
  const int sw = gtk_widget_get_allocated_width(sheet), sh = gtk_widget_get_allocated_height(sheet);
  // The page is 820 x 620, so its middle is at 410 and 310 from its origin; the tolerance of 1
  // covers a window of odd size.
  EXPECT_NEAR(sx + sw / 2.0, wx_ + 410, 1) << "centred on the page's window";
  EXPECT_NEAR(sy + sh / 2.0, wy_ + 310, 1);

  // Behind the window the page shows the picture: the same pixels as the root before.
  gtk_widget_hide(sheet);
  // The popout is hidden for this shot because it is centred over the same area and would cover
  // the picture.
  GdkPixbuf* behind = screen_of(40, 30, 500, 300);
  EXPECT_TRUE(same_pixels(before, behind));
  g_object_unref(behind);
  g_object_unref(before);
  gtk_widget_show(sheet);

  // Geometry sent meanwhile waits for the close.
  update({{"rect", rect(60, 40, 400, 250)}, {"exclusions", nlohmann::json::array()}});
  EXPECT_EQ(gtk_widget_get_toplevel(view_->root()), sheet);
  side_.messages.clear();
  mph::testing::send_key(sheet, GDK_KEY_Escape, GdkModifierType(0), true);
  EXPECT_EQ(view_->popout(), nullptr);
  ASSERT_FALSE(side_.messages.empty());
  EXPECT_EQ(side_.messages.back(), (nlohmann::json{{"action", "mode"}, {"mode", "compress"}}));
  EXPECT_EQ(gtk_widget_get_toplevel(view_->root()), window_);
  // This is the rectangle sent while the popout was open, not the one the root had when it left.
  EXPECT_EQ(overlay_frame(view_->root()), (Rect{60, 40, 400, 250}));
  // The point lies inside the old rectangle, which reached (540, 330), and outside the new one,
  // which ends at (460, 290). Red there shows that the picture left behind was removed.
  EXPECT_EQ(window_pixel(500, 310, page), page) << "the picture is gone with the old place";
  // Left of the before caption at the root's top left, above the source's picture.
  EXPECT_EQ(window_pixel(64, 60, surface), surface) << "the root is back, without the hole it lost meanwhile";

  // Done, clicked, finishes it the same way.
  update({{"action", "open-quality"}});
  ASSERT_NE(view_->popout(), nullptr);
  GtkWidget* done = view_->popout()->done_button();
  run_until([&] { return gtk_widget_get_mapped(done); });
  side_.messages.clear();
  int dx = 0, dy = 0;
  // A GTK 3 button draws on its parent's window, so this origin is the parent's and the button's
  // allocation has to be added to reach it on the screen.
  gdk_window_get_origin(gtk_widget_get_window(done), &dx, &dy);
  GtkAllocation at;
  gtk_widget_get_allocation(done, &at);
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(dx + at.x + at.width / 2) + " " +
                    std::to_string(dy + at.y + at.height / 2) + " click 1"),
            0);
  run_until([&] { return view_->popout() == nullptr; });
  const auto names = actions();
  // Closing must tell the page the mode once, whatever else is sent around it.
  EXPECT_EQ(std::count(names.begin(), names.end(), "mode"), 1);
  EXPECT_EQ(window_pixel(64, 60, surface), surface);
}

// A mode switch moves the footer over 0.18 s of the frame clock; with animations off or the views hidden it
// goes there at once.
TEST_F(EmbeddedEditorTest, AModeSwitchAnimatesOnTheFrameClockAndJumpsWithoutMotion) {
  const double strength_row = view_->footer_height();
  ASSERT_GT(strength_row, 0);
  struct Sample {
    gint64 time;
    double height;
  };
  std::vector<Sample> samples;
  // Records the frame time and the footer's height on every frame. The callback owns the heap
  // pair, which its destroy function frees, but the pair points to the local `samples`, so the
  // callback is removed before the test ends.
  const guint probe = gtk_widget_add_tick_callback(
      view_->root(),
      [](GtkWidget* root, GdkFrameClock* clock, gpointer data) -> gboolean {
        auto* test = static_cast<std::pair<std::vector<Sample>*, EmbeddedView*>*>(data);
        (void)root;
        test->first->push_back({gdk_frame_clock_get_frame_time(clock), test->second->footer_height()});
        return G_SOURCE_CONTINUE;
      },
      new std::pair<std::vector<Sample>*, EmbeddedView*>(&samples, view_),
      [](gpointer data) { delete static_cast<std::pair<std::vector<Sample>*, EmbeddedView*>*>(data); });
  run_until([&] { return !samples.empty(); });

  update({{"mode", "trim"}});
  EXPECT_EQ(view_->footer_height(), strength_row) << "it starts where it was";
  samples.clear();
  const double trim = 102;
  // Waits for exactly 102: the last step has to land on the target itself, not merely near it.
  run_until([&] { return !samples.empty() && samples.back().height == trim; });
  bool between = false, rising = true;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    between = between || (samples[i].height > strength_row && samples[i].height < trim);
    if (i > 0) rising = rising && samples[i].height >= samples[i - 1].height;
  }
  EXPECT_TRUE(between);
  EXPECT_TRUE(rising);
  // Measured from the last frame before any motion: a loaded machine may skip frames, so the first moved
  // frame can come well after the switch began. Without such a frame, one frame's time is allowed for.
  gint64 before_motion = samples.front().time - G_USEC_PER_SEC / 30;
  // Moves the start to the last frame still at the old height. With heights old, old, higher it
  // becomes the second frame's time. If the first frame has already moved, the loop ends at once
  // and the start stays 33333 microseconds before that frame.
  for (const auto& s : samples) {
    if (s.height > strength_row) break;
    before_motion = s.time;
  }
  // Frame times are in microseconds, so 0.18 s is 180000. Only a lower bound is checked, because a
  // slow machine can make the switch longer but not shorter.
  EXPECT_GE(samples.back().time - before_motion, gint64(0.18 * G_USEC_PER_SEC))
      << "the switch takes 0.18 s of frame time";
  EXPECT_EQ(frame_box_frame(view_->root(), view_->footer()).h, trim);
  EXPECT_FALSE(gtk_widget_get_mapped(view_->slider())) << "trim has no strength row";

  // The setting holds for the whole process, so it is switched back below before the hidden case;
  // otherwise that jump would prove nothing of its own and later tests would run without motion.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  update({{"mode", "compress"}});
  EXPECT_EQ(view_->footer_height(), strength_row) << "reduced motion jumps";
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
  update({{"visible", false}});
  update({{"mode", "trim"}});
  EXPECT_EQ(view_->footer_height(), trim) << "hidden views jump";
  gtk_widget_remove_tick_callback(view_->root(), probe);
}

// The page switching the editor to crop brings the rectangle over the output, made on its first use, and the
// pointer dragging its top edge down crops the picture's top; the next request carries that crop.
TEST_F(EmbeddedEditorTest, ThePagesCropModeBringsTheRectangleThePointerDrags) {
  ASSERT_EQ(view_->edit_controls().widgets().crop_overlay, nullptr);
  update({{"mode", "crop"}});
  GtkWidget* overlay = view_->edit_controls().widgets().crop_overlay;
  ASSERT_NE(overlay, nullptr);
  run_until([&] { return gtk_widget_get_mapped(overlay) && gtk_widget_get_allocated_height(overlay) > 100; });
  settle();
  CropSelection& crop = open_editors().back()->crop();
  // A second model over the editor's own selection, used only to work out where the picture lies
  // inside the overlay; the drag itself goes through the real widget.
  timeline::CropOverlayModel model(crop);
  model.view_width = gtk_widget_get_allocated_width(overlay);
  model.view_height = gtk_widget_get_allocated_height(overlay);
  const timeline::Rect media = model.media_rect();
  ASSERT_FALSE(media.empty()) << "the picture's size is the media's";
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(overlay), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(overlay, &a);
  // An overlay without a window of its own reports its parent's origin, so its offset in the
  // parent is added in that case only.
  if (!gtk_widget_get_has_window(overlay)) ox += a.x, oy += a.y;
  // Aims at the middle of the picture's top edge, 2 points inside it, so that the press takes hold
  // of that edge and not of a corner.
  const int x = ox + int(media.x + media.width / 2), y = oy + int(media.y) + 2;
  side_.messages.clear();
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1"), 0);
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y + 20)), 0);
  ASSERT_EQ(xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y + 40) + " mouseup 1"), 0);
  run_until([&] {
    for (const auto& m : side_.messages)
      if (m.value("action", "") == "preview" && m.contains("edit") && m["edit"].contains("crop")) return true;
    return false;
  });
  // The pointer went down 40 points in all, and the crop is kept as a fraction of the picture: at
  // a height of 200 it would begin at 0.2. The tolerance of 0.03 allows for whole pixels.
  EXPECT_NEAR(crop.y, 40 / media.height, 0.03);
  EXPECT_NEAR(crop.y + crop.height, 1, 1e-9) << "the bottom stays";
}

// Suspending sends the request that was about to go before the suspension holds.
TEST_F(EmbeddedEditorTest, SuspendingSendsThePendingRequestFirst) {
  run_until([&] { return !side_.messages.empty(); });
  side_.messages.clear();
  update({{"action", "refresh"}});
  // Checked before the loop gets a turn, so the timer cannot have fired yet. The suspension below
  // is applied the same way, which shows that it sends the request itself and does not wait for
  // the timer.
  EXPECT_TRUE(side_.messages.empty()) << "the request waits for its timer";
  update({{"suspended", true}});
  EXPECT_EQ(actions(), std::vector<std::string>{"preview"});
  EXPECT_FALSE(gtk_widget_get_sensitive(view_->slider()));
}

// The embedded editor over a page with real media: a clip made by ffmpeg (320 x 240, two seconds, with sound),
// an output clip and an output sound, each attached at a 500 x 300 rectangle of an 820 x 620 page.
class EmbeddedMediaTest : public OverlayTest {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base's of the same name, and the test framework calls only this one,
    // so the display has to be opened through the base here.
    OverlayTest::SetUpTestSuite();
    dir_ = new std::string(std::string(g_get_tmp_dir()) + "/overlay-media-" + std::to_string(getpid()));
    g_mkdir_with_parents(dir_->c_str(), 0700);
    const std::string run = "ffmpeg -v error -y ";
    // The order matters: after.mp4 is cut from clip.mp4, skipping its first 0.5 s, which leaves
    // about 1.5 s. The paths are built from `dir_`, so that is set before.
    const std::string commands[] = {
        run +
            "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac " +
            path("clip.mp4"),
        run + "-ss 0.5 -i " + path("clip.mp4") + " -c:v libx264 -pix_fmt yuv420p -c:a aac " + path("after.mp4"),
        run + "-f lavfi -i sine=frequency=880:duration=2 " + path("after.wav"),
    };
    for (const auto& command : commands) ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    // The files go first because only an empty directory can be removed.
    for (const char* name : {"clip.mp4", "after.mp4", "after.wav"}) g_remove(path(name).c_str());
    g_rmdir(dir_->c_str());
    delete dir_;
  }
  static std::string path(const char* name) { return *dir_ + "/" + name; }

  void SetUp() override {
    OverlayTest::SetUp();
    gtk_widget_hide(box_);
    gtk_window_resize(GTK_WINDOW(window_), 820, 620);
    run_until([&] { return gtk_widget_get_allocated_width(page_) == 820; });
    gdk_window_get_origin(gtk_widget_get_window(window_), &wx_, &wy_);
  }
  void TearDown() override {
    MPHUpdateAppPreview(R"({"action":"detachAll"})");
    OverlayTest::TearDown();
  }

  // Attaches the clip with `extra` options and gives its view once the source plays.
  EmbeddedView* attach(const nlohmann::json& extra) {
    nlohmann::json options = {{"files", {path("clip.mp4")}},
                              {"mode", "preview"},
                              {"editorId", "m"},
                              {"embedded", true},
                              {"rect", rect(40, 30, 500, 300)}};
    // Keys in `extra` replace the defaults of the same name. An empty `{}` argument arrives as a
    // JSON null, which update() refuses with an exception, hence the test for an object.
    if (extra.is_object()) options.update(extra);
    MPHAttachAppPreview(
        page_, options.dump().c_str(), nullptr, [](void*, const char*) {}, [](void*) {});
    if (open_editors().empty()) return nullptr;
    editor_ = open_editors().back();
    auto* view = dynamic_cast<EmbeddedView*>(editor_->view());
    if (!view) return nullptr;
    PlayerSlot* source = view->comparison().media().source_player();
    // Waits until the player is ready, so tests can read its duration and seek at once. Failures
    // come back as null because a fatal assertion cannot be used in a function that returns a
    // value.
    if (source) run_until([&] { return source->ready(); });
    return view;
  }
  // The page's answer to the pending request: a rendered output; gives the id of the after view it made.
  std::uint64_t answer(EmbeddedView* view, const char* output) {
    // Answers under the editor's current generation, as the page would. A result of 0 means that
    // no after view exists.
    editor_->accept_preview({{"generation", editor_->generation()}, {"path", path(output)}});
    const auto ids = view->comparison().media().after_ids();
    return ids.empty() ? 0 : ids.back();
  }
  static nlohmann::json rect(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  }
  void update(nlohmann::json document) {
    document["editorId"] = "m";
    MPHUpdateAppPreview(document.dump().c_str());
  }
  // Shown and given room by its container.
  static bool laid_out(GtkWidget* widget) {
    return gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_width(widget) > 1;
  }
  // The position of `child` among the comparison's children, bottom to top.
  static int stacked_at(GtkWidget* container, GtkWidget* child) {
    // GTK hands out a new list that the caller frees, while the widgets in it are only borrowed. A
    // widget that is no child gives -1.
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    const int at = g_list_index(children, child);
    g_list_free(children);
    return at;
  }

  // Holds a reference of its own, so a test that checks that the editor is gone has to reset it
  // first.
  std::shared_ptr<Editor> editor_;
  static std::string* dir_;
};

std::string* EmbeddedMediaTest::dir_ = nullptr;

// The page's "comparison" shows the playing source in the before pane and the divider over the output, which
// lands in the after pane; without it the divider goes.
TEST_F(EmbeddedMediaTest, AClipWithTheComparisonShowsTheSourcePlayerTheDividerAndTheOutputInTheAfterPane) {
  EmbeddedView* view = attach({{"comparison", true}});
  ASSERT_NE(view, nullptr);
  Comparison& comparison = view->comparison();
  PlayerSlot* source = comparison.media().source_player();
  ASSERT_NE(source, nullptr) << "a playable clip gets the source player";
  EXPECT_TRUE(gtk_widget_is_ancestor(source->widget(), comparison.before_pane()));
  EXPECT_GT(view->source_duration(), 1.9) << "the model reads the player's item";

  const std::uint64_t after = answer(view, "after.mp4");
  GtkWidget* output = comparison.media().after_widget(after);
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(gtk_widget_is_ancestor(output, comparison.after_pane()));
  EXPECT_NE(comparison.media().after_player(after), nullptr);
  run_until([&] { return laid_out(comparison.divider()) && laid_out(output); });
  EXPECT_EQ(gtk_widget_get_allocated_width(comparison.divider()), 500) << "the divider spans the comparison";
  EXPECT_EQ(gtk_widget_get_allocated_width(comparison.after_pane()), 500) << "both panes cover it";
  // A fraction of 0.5 puts the edge at 250 of the 500 points, under the divider's middle. A
  // negative fraction, as below, means that nothing is cut away.
  EXPECT_DOUBLE_EQ(frame_box_cutouts(comparison.after_pane()).reveal_fraction, 0.5)
      << "the after pane is cut back to the divider";

  update({{"comparison", false}});
  run_until([&] { return !gtk_widget_get_mapped(comparison.divider()); });
  EXPECT_LT(frame_box_cutouts(comparison.after_pane()).reveal_fraction, 0) << "no reveal without the comparison";
  update({{"comparison", true}});
  run_until([&] { return laid_out(comparison.divider()); });

  // The page's fixed position moves the source there, paused.
  update({{"comparisonPosition", 1.5}});
  // Seeking finishes on later turns of the loop, so the time is awaited. The clip has 25 frames a
  // second, 0.04 s each, so the tolerance is little more than one frame.
  run_until([&] { return std::abs(source->player().current_time() - 1.5) < 0.05; });
  EXPECT_FALSE(comparison.media().playing());
}

// "split" stands the after pane apart at "afterRect", whole; false puts it back into the comparison directly
// below the divider, which shows over it again.
TEST_F(EmbeddedMediaTest, SplitMovesTheAfterPaneApartAndBackBelowTheDivider) {
  EmbeddedView* view = attach({});
  ASSERT_NE(view, nullptr);
  Comparison& comparison = view->comparison();
  const std::uint64_t after = answer(view, "after.mp4");
  GtkWidget* pane = comparison.after_pane();
  run_until([&] { return laid_out(comparison.divider()); });
  // The divider must come directly after the pane in the stacking order: any lower and the pane
  // would cover it.
  ASSERT_EQ(stacked_at(comparison.view(), pane) + 1, stacked_at(comparison.view(), comparison.divider()));

  update({{"rect", rect(40, 30, 360, 300)}, {"split", true}, {"afterRect", rect(420, 30, 360, 300)}});
  run_until([&] { return gtk_widget_get_parent(pane) == view->after_pane() && laid_out(pane); });
  EXPECT_EQ(overlay_frame(view->after_pane()), (Rect{420, 30, 360, 300}));
  EXPECT_EQ(gtk_widget_get_allocated_width(pane), 360) << "the pane fills the apart box";
  EXPECT_LT(frame_box_cutouts(pane).reveal_fraction, 0) << "apart, nothing of it is cut away";
  EXPECT_TRUE(gtk_widget_is_ancestor(comparison.media().after_widget(after), pane)) << "the output goes with it";
  run_until([&] { return !gtk_widget_get_mapped(comparison.divider()); });
  EXPECT_EQ(gtk_widget_get_allocated_width(comparison.before_pane()), 360) << "the source has the root to itself";

  update({{"rect", rect(40, 30, 500, 300)}, {"split", false}});
  run_until([&] { return gtk_widget_get_parent(pane) == comparison.view() && laid_out(comparison.divider()); });
  EXPECT_EQ(stacked_at(comparison.view(), pane) + 1, stacked_at(comparison.view(), comparison.divider()));
  EXPECT_FALSE(gtk_widget_get_visible(view->after_pane())) << "the apart box is gone";
  EXPECT_EQ(window_pixel(600, 100, 0xff0000), 0xff0000u) << "the page shows where it was";
  // The divider's window lies over the pane's: its white line shows at the middle, its knob below it.
  const int line = 40 + gtk_widget_get_allocated_width(comparison.divider()) / 2;
  const unsigned shown = window_pixel(line, 60, 0xffffff);
  // Only the green channel is tested, and 160 is enough, because a smoothed line need not be pure
  // white.
  EXPECT_GT(shown >> 8 & 255, 0xa0u) << std::hex << shown;

  // Detached while the pane stands apart, the editor lets go of every widget of the comparison.
  update({{"rect", rect(40, 30, 360, 300)}, {"split", true}, {"afterRect", rect(420, 30, 360, 300)}});
  run_until([&] { return gtk_widget_get_parent(pane) == view->after_pane(); });
  GtkWidget *weak_pane = pane, *weak_view = comparison.view(),
            *weak_player = comparison.media().source_player()->widget();
  // GObject sets a weak pointer to null when its object goes, so a variable still set after the
  // detach tells that something kept the widget. Those left over are unregistered at the end,
  // since the variables themselves go with the test.
  for (GtkWidget** widget : {&weak_pane, &weak_view, &weak_player})
    g_object_add_weak_pointer(G_OBJECT(*widget), reinterpret_cast<gpointer*>(widget));
  MPHUpdateAppPreview(R"({"action":"detachAll"})");
  // The fixture's own reference would keep the editor alive and with it the widgets being watched.
  editor_.reset();
  run_until([] { return open_editors().empty(); });
  EXPECT_EQ(weak_pane, nullptr);
  EXPECT_EQ(weak_view, nullptr);
  EXPECT_EQ(weak_player, nullptr);
  for (GtkWidget** widget : {&weak_pane, &weak_view, &weak_player})
    if (*widget) g_object_remove_weak_pointer(G_OBJECT(*widget), reinterpret_cast<gpointer*>(widget));
}

// An audio output gets the audio comparison over the after pane beside the source's pictures, whether the page
// says so at attaching or later.
TEST_F(EmbeddedMediaTest, AnAudioOutputUsesTheAudioComparison) {
  // The same checks run for both ways of telling the output kind. Each round detaches its editor
  // and drops the reference at its end, so the second starts on a bare page.
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "told later" : "told at attaching");
    EmbeddedView* view = attach({{"outputKind", later ? "video" : "audio"}});
    ASSERT_NE(view, nullptr);
    Comparison& comparison = view->comparison();
    if (later) {
      EXPECT_EQ(comparison.media().audio_comparison(), nullptr) << "a video output shows pictures";
      update({{"outputKind", "audio"}});
    }
    audio::AudioComparison* audio = comparison.media().audio_comparison();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(audio->widget()), comparison.after_pane());
    answer(view, "after.wav");
    run_until([&] {
      return laid_out(audio->widget()) &&
             gtk_widget_get_allocated_width(audio->widget()) == gtk_widget_get_allocated_width(comparison.after_pane());
    });
    // The root is 500 wide and both panes share it, so below 300 means that the audio comparison
    // did not take the whole width.
    EXPECT_LT(gtk_widget_get_allocated_width(comparison.after_pane()), 300) << "one side of the two";
    EXPECT_TRUE(laid_out(comparison.before_pane()));
    MPHUpdateAppPreview(R"({"action":"detachAll"})");
    editor_.reset();
    settle();
  }
}

// The page's window hears the editor's playback keys wherever its keyboard is, unless a field takes them:
// Space plays and pauses the source (once for a held key), and in trim mode S cuts at the playhead.
TEST_F(EmbeddedMediaTest, ThePagesWindowHearsThePlaybackKeys) {
  EmbeddedView* view =
      attach({{"canAdjustCompression", true}, {"trim", true}, {"metadata", {{{"duration", 3}, {"video", true}}}}});
  ASSERT_NE(view, nullptr);
  run_until([&] { return laid_out(view->slider()); });
  // A field of the page's own, beside the editor.
  GtkWidget* field = gtk_entry_new();
  // Added without overlay_add, the field has no stored frame, so the overlay places it by its
  // alignment: bottom left, clear of the editor, which ends at y 330 of 620.
  gtk_overlay_add_overlay(GTK_OVERLAY(gtk_widget_get_parent(page_)), field);
  gtk_widget_set_halign(field, GTK_ALIGN_START);
  gtk_widget_set_valign(field, GTK_ALIGN_END);
  gtk_widget_show(field);
  run_until([&] { return gtk_widget_get_realized(field); });
  const auto none = GdkModifierType(0);
  const auto tap = [&](guint key, GdkModifierType state) {
    mph::testing::send_key(window_, key, state, true);
    mph::testing::send_key(window_, key, state, false);
  };
  // Each case gives the widget that has the keyboard, the keys and how often playback must toggle.
  // A null focus means that no widget of the window has it.
  const struct {
    const char* name;
    GtkWidget* focus;
    std::function<void()> keys;
    int toggles;
  } cases[] = {
      {"space over the page", nullptr, [&] { tap(GDK_KEY_space, none); }, 1},
      {"space on the editor's slider", view->slider(), [&] { tap(GDK_KEY_space, none); }, 1},
      {"held space", nullptr,
       [&] {
         // Three presses without a release between them are what a held key sends, and they must
         // count as one toggle.
         for (int i = 0; i < 3; ++i) mph::testing::send_key(window_, GDK_KEY_space, none, true);
         mph::testing::send_key(window_, GDK_KEY_space, none, false);
       },
       1},
      {"ctrl space", nullptr, [&] { tap(GDK_KEY_space, GDK_CONTROL_MASK); }, 0},
      {"space in the page's field", field, [&] { tap(GDK_KEY_space, none); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gtk_window_set_focus(GTK_WINDOW(window_), c.focus);
    // The count runs on over all cases, so each compares the difference and not the total.
    const int before = view->comparison().media().toggles();
    c.keys();
    settle();
    EXPECT_EQ(view->comparison().media().toggles() - before, c.toggles);
  }
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), " ") << "the field keeps its space";

  gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
  update({{"mode", "trim"}});
  // Puts the playhead at 1 s, inside the two-second clip, so the S key has a place to cut.
  editor_->trim().set_position(1);
  tap(GDK_KEY_s, none);
  EXPECT_EQ(editor_->trim().cuts().size(), 1u);
  gtk_widget_destroy(field);
}

// The tool buttons in the top corners leave the captions beside them whole, as drawn: in each mode, with the
// button of that mode widened to its "done" title, no caption's allocation meets a button's.
TEST_F(EmbeddedMediaTest, TheCaptionsKeepClearOfTheToolButtonsInEveryMode) {
  EmbeddedView* view = attach({{"crop", true}, {"trim", true}, {"comparison", true}});
  ASSERT_NE(view, nullptr);
  answer(view, "after.mp4");
  // Captions and buttons have different parents, so both are brought into the window's coordinates
  // before they are compared.
  const auto on_window = [&](GtkWidget* widget) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, window_, 0, 0, &x, &y);
    return Rect{double(x), double(y), double(gtk_widget_get_allocated_width(widget)),
                double(gtk_widget_get_allocated_height(widget))};
  };
  const auto meet = [](const Rect& a, const Rect& b) {
    // Rectangles that only touch do not meet: a caption ending at x 50 and a button beginning at
    // 50 fail the strict comparison.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  };
  for (const char* mode : {"preview", "crop", "trim"}) {
    SCOPED_TRACE(mode);
    update({{"mode", mode}});
    GtkWidget* before = gtk_widget_get_parent(view->comparison().before_caption());
    GtkWidget* crop = view->tool_button("crop");
    GtkWidget* trim = view->tool_button("trim");
    // The footer's height and its laid-out frame agree once the layout has caught up with the mode
    // switch; earlier the captions and buttons could still be on the move.
    run_until([&] { return view->footer_height() == frame_box_frame(view->root(), view->footer()).h; });
    run_until([&] { return laid_out(before) && laid_out(crop) && laid_out(trim); });
    settle();
    std::vector<GtkWidget*> captions{view->comparison().before_caption()};
    if (laid_out(gtk_widget_get_parent(view->comparison().after_caption())))
      captions.push_back(view->comparison().after_caption());
    for (GtkWidget* text : captions) {
      GtkWidget* caption = gtk_widget_get_parent(text);
      int natural = 0;
      gtk_widget_get_preferred_width(text, nullptr, &natural);
      // The label asks for its natural width, and a caption narrower than that would cut the text,
      // so keeping clear of the buttons must not be bought by shrinking it.
      EXPECT_GE(gtk_widget_get_allocated_width(caption), natural)
          << "the caption \"" << gtk_label_get_text(GTK_LABEL(text)) << "\" is whole";
      for (GtkWidget* button : {crop, trim}) {
        const Rect c = on_window(caption), b = on_window(button);
        EXPECT_FALSE(meet(c, b)) << "caption at " << c.x << "+" << c.w << "," << c.y << " and button at " << b.x << "+"
                                 << b.w << "," << b.y;
      }
    }
  }
}

// The strength row over the page has the reset button: it brings back the tool's default, and says so.
TEST_F(EmbeddedEditorTest, TheResetButtonBringsBackTheDefault) {
  GtkWidget* reset = view_->reset();
  // Moves the slider off the default first; the button's title changes to "Reset" only because
  // there is now something to bring back.
  gtk_range_set_value(GTK_RANGE(view_->slider()), 70);
  run_until([&] { return gtk_widget_get_mapped(reset) && gtk_widget_get_allocated_width(reset) > 1; });
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(reset)), "Reset");
  // Beside the slider, not over it.
  const Rect slider = frame_box_frame(gtk_widget_get_parent(reset), view_->slider());
  const Rect button = frame_box_frame(gtk_widget_get_parent(reset), reset);
  // Both frames are in the coordinates of the shared parent, so they compare directly: the button
  // begins at or after the slider's right end and stays within the row.
  EXPECT_GE(button.x, slider.x + slider.w);
  EXPECT_LE(button.x + button.w, gtk_widget_get_allocated_width(gtk_widget_get_parent(reset)));
  gtk_button_clicked(GTK_BUTTON(reset));
  settle();
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(reset)), "Default");
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(view_->slider())), 0);
  EXPECT_TRUE(open_editors().back()->using_tool_default());
}

}  // namespace
}  // namespace mph::editor::gtk
