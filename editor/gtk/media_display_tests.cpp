// The editor window's panes with real media on a virtual display: the players of generated clips, the
// document preview of images, the after views with their blur and cross-fade, and the audio comparison.
// Fixtures are made here by ffmpeg (320 x 240, a few seconds) and cairo.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/core/editor.h"
#include "editor/core/file_size.h"
#include "editor/editor.h"
#include "editor/gtk/editor_window.h"
#include "editor/gtk/widgets.h"
#include "editor/media/player.h"
#include "tests/fakes/test_display.h"

namespace mph::editor::gtk {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using mph::testing::settle;

// Runs the main loop until `done` holds; the test's own time limit stands behind it.
void run_until(const std::function<bool()>& done) {
  while (!done()) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  settle();
}

// The largest step between neighbouring pixels along the middle row of a widget's picture: a sharp edge
// gives a large one, a blurred picture only small ones.
int edge_contrast(GtkWidget* widget) {
  // After the next frame, whose layout places what was just added.
  bool painted = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  const gulong id = g_signal_connect(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) { *static_cast<bool*>(p) = true; }), &painted);
  gtk_widget_queue_resize(widget);
  run_until([&] { return painted; });
  g_signal_handler_disconnect(clock, id);
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                           (h / 2) * cairo_image_surface_get_stride(surface));
  if (const char* dump = std::getenv("MPH_DUMP")) {
    static int n = 0;
    cairo_surface_write_to_png(surface, (std::string(dump) + std::to_string(n++) + ".png").c_str());
  }
  int most = 0;
  for (int x = 1; x < w; ++x) most = std::max(most, std::abs(int(row[x] >> 8 & 255) - int(row[x - 1] >> 8 & 255)));
  cairo_surface_destroy(surface);
  return most;
}

std::string uri_of(media::Player& player) {
  gchar* uri = nullptr;
  g_object_get(player.pipeline(), "current-uri", &uri, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

bool muted(media::Player& player) {
  gboolean mute = FALSE;
  g_object_get(player.pipeline(), "mute", &mute, nullptr);
  return mute;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

class MediaWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(mph::testing::open_test_display()) << "needs a display";
    g_main_context_acquire(nullptr);
    register_editor_windows();
    dir_ = new fs::path(fs::temp_directory_path() / ("editor-media-" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    const std::string run = "ffmpeg -v error -y ";
    const std::string video = " -c:v libx264 -pix_fmt yuv420p -c:a aac ";
    const std::string commands[] = {
        run + "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3" + video +
            path("clip.mp4"),
        run + "-ss 1 -i " + path("clip.mp4") + video + path("after.mp4"),
        run + "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 " + path("anim.gif"),
        run + "-f lavfi -i sine=frequency=440:duration=3 " + path("tone.wav"),
        run + "-f lavfi -i sine=frequency=880:duration=3 " + path("after.wav"),
        // A loud left channel and a quieter right one, in the format whose window is the lowest.
        run + "-f lavfi -i aevalsrc='0.9*sin(2*PI*440*t)|0.5*sin(2*PI*660*t)':s=44100:d=4 -c:a libmp3lame " +
            path("song.mp3"),
    };
    for (const auto& command : commands) ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // A picture with one hard edge down its middle.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 320, 240);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 160, 0, 160, 240);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path("edge.png").c_str());
    cairo_surface_destroy(s);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void TearDown() override {
    for (auto& editor : std::vector(open_editors())) editor->cancel();
    settle();
    requested_.reset();
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
  }

  static std::string path(const std::string& name) { return (*dir_ / name).string(); }

  EditorWindow* open(const json& options) {
    MPHShowCompressionEditor(
        options.dump().c_str(), nullptr, [](void*, int32_t) {},
        [](void*, uint64_t, int32_t, uint64_t generation, double, double, double) { requested_ = generation; });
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

  // Answers the newest request with `result` and gives the after view it built.
  std::uint64_t answer(EditorWindow* window, json result) {
    run_until([] { return requested_.has_value(); });
    const auto before = window->media().after_ids();
    result["editorId"] = "m";
    result["generation"] = *std::exchange(requested_, std::nullopt);
    MPHUpdateCompressionPreview(result.dump().c_str());
    const auto ids = window->media().after_ids();
    for (const auto id : ids)
      if (std::find(before.begin(), before.end(), id) == before.end()) return id;
    ADD_FAILURE() << "no new after view";
    return 0;
  }

  static inline fs::path* dir_ = nullptr;
  static inline std::optional<std::uint64_t> requested_;
};

TEST_F(MediaWindowTest, AnImageGetsTheDocumentPreviewAndNoPlayer) {
  auto* window = open({{"files", {path("edge.png")}}});
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->media().source_player(), nullptr);
  ASSERT_NE(window->media().source_document(), nullptr);
  run_until([&] { return window->media().settled(); });
  EXPECT_EQ(window->media().source_document()->shown(), documents::Shown::Image);
  EXPECT_FALSE(window->controls_layout().playback_overlay_shown);
  GdkEventKey space{};
  space.type = GDK_KEY_PRESS;
  space.keyval = GDK_KEY_space;
  EXPECT_FALSE(window->key_pressed(&space)) << "Space passes without a player";
  EXPECT_EQ(media::live_players(), 0);
}

TEST_F(MediaWindowTest, AGifPlaysItsPlaybackMovieUnderItsOwnName) {
  auto* window = open({{"files", {path("anim.gif")}}, {"metadata", {{{"playbackPath", path("clip.mp4")}}}}});
  ASSERT_NE(window, nullptr);
  PlayerSlot* player = window->media().source_player();
  ASSERT_NE(player, nullptr);
  run_until([&] { return player->ready(); });
  EXPECT_TRUE(g_str_has_suffix(uri_of(player->player()).c_str(), "/clip.mp4"));
  EXPECT_EQ(gtk_widget_get_parent(player->widget()), window->widgets().before_pane);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(window->widgets().filename)), "anim.gif");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window->widgets().window)), "anim.gif");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(window->widgets().filename), path("anim.gif").c_str());
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(window->widgets().before_caption)),
            "Before \u00b7 " + file_size_text(double(fs::file_size(path("anim.gif")))));
  EXPECT_EQ(window->media().source_document(), nullptr);
  // It opens playing, and the play plate toggles it.
  run_until([&] { return window->media().playing() && player->player().current_time() > 0.2; });
  window->toggle_playback();
  EXPECT_FALSE(window->media().playing());
}

TEST_F(MediaWindowTest, AFixedComparisonPositionOpensPausedThere) {
  auto* window = open({{"files", {path("clip.mp4")}}, {"comparisonPosition", 1.5}});
  ASSERT_NE(window, nullptr);
  PlayerSlot* player = window->media().source_player();
  ASSERT_NE(player, nullptr);
  // The model takes the player's position on the window's next playback tick, which a loaded machine can
  // deliver after the player has already settled there.
  run_until([&] {
    return player->ready() && std::abs(player->player().current_time() - 1.5) < 0.05 &&
           std::abs(editor().playback_position() - 1.5) < 1e-9;
  });
  EXPECT_FALSE(window->media().playing());
  EXPECT_DOUBLE_EQ(editor().playback_position(), 1.5);
}

TEST_F(MediaWindowTest, FiftyFileSwitchesLeaveNoPipelineBehindAndMemoryFlat) {
  auto* window = open({{"files", {path("clip.mp4"), path("edge.png")}}});
  ASSERT_NE(window, nullptr);
  long after_ten = 0;
  for (int i = 1; i <= 50; ++i) {
    if (i % 2)
      gtk_button_clicked(GTK_BUTTON(window->widgets().next));
    else
      gtk_button_clicked(GTK_BUTTON(window->widgets().previous));
    settle();
    if (PlayerSlot* player = window->media().source_player()) run_until([&] { return player->ready(); });
    EXPECT_LE(media::live_players(), 1) << "switch " << i;
    if (i == 10) after_ten = resident_kib();
  }
  EXPECT_EQ(editor().index(), 0u);
  gtk_button_clicked(GTK_BUTTON(window->widgets().next));
  settle();
  EXPECT_EQ(media::live_players(), 0) << "the image keeps no player";
  EXPECT_LT(resident_kib() - after_ten, 24 * 1024) << "forty more switches keep memory flat";
}

TEST_F(MediaWindowTest, AStaleAfterViewIsBlurredAnOutputFrameIsNot) {
  auto* window = open({{"files", {path("edge.png")}}, {"editorId", "m"}});
  ASSERT_NE(window, nullptr);
  auto& media = window->media();
  // A poster frame: a new request leaves it sharp.
  const auto frame = answer(window, {{"path", path("edge.png")}, {"poster", true}});
  run_until([&] { return media.settled(); });
  const int sharp = edge_contrast(media.after_widget(frame));
  EXPECT_GT(sharp, 100);
  editor().level_changed(30);
  settle();
  EXPECT_FALSE(media.after_blurred(frame));
  EXPECT_EQ(edge_contrast(media.after_widget(frame)), sharp);
  // A document preview of the result goes stale under the next request.
  const auto document = answer(window, {{"path", path("edge.png")}});
  EXPECT_TRUE(media.after_blurred(frame)) << "the retiring frame is blurred";
  run_until([&] { return media.settled() && media.after_ids().size() == 1; });
  EXPECT_GT(edge_contrast(media.after_widget(document)), 100);
  editor().level_changed(60);
  settle();
  EXPECT_TRUE(media.after_blurred(document));
  EXPECT_LT(edge_contrast(media.after_widget(document)), sharp / 3) << "the edge is soft";
}

TEST_F(MediaWindowTest, TheCrossFadeWaitsForReadinessAndLastsEighteenHundredths) {
  auto* window = open({{"files", {path("clip.mp4")}}, {"editorId", "m"}});
  ASSERT_NE(window, nullptr);
  auto& media = window->media();
  const auto first = answer(window, {{"path", path("after.mp4")}, {"start", 1}});
  run_until([&] { return media.settled(); });
  EXPECT_EQ(media.controller().after(), &media.after_player(first)->player()) << "the after player plays beside";
  EXPECT_DOUBLE_EQ(media.controller().timeline.output_start, 1);
  EXPECT_TRUE(media.fades().empty()) << "nothing to fade from";

  struct Case {
    bool animations;
    double seconds;
  } cases[] = {{true, 0.18}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.animations);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", c.animations, nullptr);
    editor().level_changed(c.animations ? 20 : 80);
    const std::size_t fades = media.fades().size();
    const auto shown = answer(window, {{"path", path("after.mp4")}, {"start", 1}});
    // The fade starts only once the new player shows its first frame.
    bool ready_at_start = false;
    std::vector<double> opacities;
    run_until([&] {
      if (media.fades().size() > fades && !ready_at_start) ready_at_start = media.after_view_ready(shown);
      if (GtkWidget* w = media.after_widget(shown)) opacities.push_back(gtk_widget_get_opacity(w));
      return media.fades().size() > fades && media.settled() && media.after_ids().size() == 1;
    });
    EXPECT_TRUE(ready_at_start);
    EXPECT_DOUBLE_EQ(media.fades().back(), c.seconds);
    const bool between = std::any_of(opacities.begin(), opacities.end(), [](double o) { return o > 0.05 && o < 0.95; });
    EXPECT_EQ(between, c.animations) << "a fade passes through half opacity; without animations the swap is at once";
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(media.after_widget(shown)), 1);
  }
}

// Over a playable file the divider's knob sits 50 points below the middle, out of the play button's way; over
// a picture it stays in the middle.
TEST_F(MediaWindowTest, TheDividerKnobMovesBelowThePlayButtonForPlayableFiles) {
  struct Case {
    const char* file;
    bool lowered;
  } cases[] = {{"clip.mp4", true}, {"edge.png", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto* window = open({{"files", {path(c.file)}}});
    ASSERT_NE(window, nullptr);
    GtkWidget* divider = window->widgets().divider;
    window->set_reveal(true);
    run_until([&] { return gtk_widget_get_mapped(divider) && gtk_widget_get_allocated_height(divider) > 200; });
    const int w = gtk_widget_get_allocated_width(divider), h = gtk_widget_get_allocated_height(divider);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(divider, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Inside the knob beside its chevrons, clear of the line.
    const auto knob_at = [&](double y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                               int(y) * cairo_image_surface_get_stride(surface));
      return (row[w / 2 + 10] >> 24) > 200;
    };
    EXPECT_EQ(knob_at(h / 2.0), !c.lowered);
    EXPECT_EQ(knob_at(h - std::max((h - 100) / 2.0, 14.0)), c.lowered);
    cairo_surface_destroy(surface);
    editor().cancel();
    settle();
  }
}

// With sound on one side and pictures on the other, the plot lies over the audio side's pane, beside the
// pictures, and that pane's caption gives way to it.
TEST_F(MediaWindowTest, WithOneSideAudioThePlotLiesBesideThePictures) {
  struct Case {
    const char* file;
    const char* output;
    bool audio_before;
  } cases[] = {{"clip.mp4", "audio", false}, {"tone.wav", "video", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto* window = open({{"files", {path(c.file)}}, {"outputKind", c.output}});
    ASSERT_NE(window, nullptr);
    const auto& w = window->widgets();
    audio::AudioComparison* comparison = window->media().audio_comparison();
    ASSERT_NE(comparison, nullptr);
    GtkWidget* pane = c.audio_before ? w.before_pane : w.after_pane;
    EXPECT_EQ(gtk_widget_get_parent(comparison->widget()), pane);
    run_until([&] {
      return gtk_widget_get_mapped(comparison->widget()) &&
             gtk_widget_get_allocated_width(comparison->widget()) == gtk_widget_get_allocated_width(pane);
    });
    EXPECT_LT(gtk_widget_get_allocated_width(pane), gtk_widget_get_allocated_width(w.preview) * 0.6)
        << "one side of the two";
    EXPECT_EQ(gtk_widget_get_mapped(gtk_widget_get_parent(w.before_caption)), !c.audio_before);
    EXPECT_EQ(gtk_widget_get_mapped(gtk_widget_get_parent(w.after_caption)), c.audio_before);
    editor().cancel();
    settle();
  }
}

// A still result (a frame of the output) shows the paused source at the frame it was made from; while the
// source plays, playback goes on.
TEST_F(MediaWindowTest, AStillResultMovesThePausedSourceToItsPosition) {
  auto* window = open({{"files", {path("clip.mp4")}}, {"editorId", "m"}});
  ASSERT_NE(window, nullptr);
  auto& media = window->media();
  PlayerSlot* source = media.source_player();
  ASSERT_NE(source, nullptr);
  run_until([&] { return source->ready() && media.playing(); });
  const json still = {{"path", path("edge.png")}, {"poster", true}, {"position", 2}};
  answer(window, still);
  EXPECT_TRUE(media.playing() || media.controller().needs_start()) << "playing on";

  window->toggle_playback();
  ASSERT_FALSE(media.playing());
  media.seek(0.5, false);
  run_until([&] { return std::abs(source->player().current_time() - 0.5) < 0.05; });
  requested_.reset();
  editor().level_changed(40);
  run_until([&] { return requested_ == editor().generation(); });
  answer(window, still);
  run_until([&] { return std::abs(source->player().current_time() - 2) < 0.05; });
  EXPECT_FALSE(media.playing());
  EXPECT_NEAR(media.controller().position(), 2, 0.05);
}

TEST_F(MediaWindowTest, AnAudioFileGetsTheAudioComparisonAndPlaysBeforeAndAfter) {
  auto* window = open({{"files", {path("tone.wav")}}, {"editorId", "m"}});
  ASSERT_NE(window, nullptr);
  auto& media = window->media();
  audio::AudioComparison* comparison = media.audio_comparison();
  ASSERT_NE(comparison, nullptr);
  EXPECT_TRUE(gtk_widget_get_mapped(comparison->widget()));
  EXPECT_EQ(gtk_widget_get_allocated_width(comparison->widget()),
            gtk_widget_get_allocated_width(window->widgets().preview));
  EXPECT_FALSE(window->controls_layout().playback_overlay_shown) << "audio on both sides has its own play button";
  PlayerSlot* source = media.source_player();
  ASSERT_NE(source, nullptr);
  run_until([&] { return source->ready() && media.playing() && source->player().current_time() > 0.2; });
  EXPECT_FALSE(muted(source->player())) << "the source is heard";
  EXPECT_FALSE(comparison->after_audible()) << "nothing rendered to hear yet";

  const auto after = answer(window, {{"path", path("after.wav")}});
  PlayerSlot* result = media.after_player(after);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(media.controller().after(), &result->player());
  EXPECT_TRUE(muted(result->player()));
  run_until([&] { return comparison->after_audible(); });
  comparison->audition_changed(true);
  EXPECT_TRUE(muted(source->player()));
  EXPECT_FALSE(muted(result->player())) << "the result is heard";

  // Space pauses both; the comparison's play button plays again.
  GdkEventKey space{};
  space.type = GDK_KEY_PRESS;
  space.keyval = GDK_KEY_space;
  ASSERT_TRUE(window->key_pressed(&space));
  EXPECT_FALSE(media.playing());
  comparison->toggle_playback();
  EXPECT_TRUE(media.playing());
  run_until([&] { return comparison->shows_pause(); });

  // While the next preview renders, "After" cannot be chosen.
  editor().level_changed(30);
  run_until([&] { return !comparison->after_audible(); });
}

// An MP3's window is the lowest the editor opens (800 x 300): read off the screen, each plot's curves keep a
// height of their own, and the channel names beside them show whole, one above the other.
TEST_F(MediaWindowTest, TheSongsPlotsHaveRoomForTheirCurvesAndChannelNames) {
  auto* window = open({{"files", {path("song.mp3")}}, {"editorId", "m"}});
  ASSERT_NE(window, nullptr);
  audio::AudioComparison* comparison = window->media().audio_comparison();
  ASSERT_NE(comparison, nullptr);
  GtkWidget* plot = comparison->before().widget();
  // The plot names its format once its analysis is in.
  const auto analysed = [&] {
    return std::string(atk_object_get_name(gtk_widget_get_accessible(plot))).size() > std::string("Before, ").size();
  };
  run_until([&] { return gtk_widget_get_mapped(plot) && analysed(); });
  GtkWidget* win = window->widgets().window;
  gtk_window_present(GTK_WINDOW(win));
  // The screen shows the plot once its drawing has reached the server.
  for (int i = 0; i < 20; ++i) {
    settle();
    g_usleep(20000);
  }
  const int width = gtk_widget_get_allocated_width(plot), height = gtk_widget_get_allocated_height(plot);
  ASSERT_GT(width, 30);
  ASSERT_GT(height, 0);
  int ox = 0, oy = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(plot, win, 0, 0, &ox, &oy));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(win), ox, oy, width, height);
  ASSERT_NE(shot, nullptr);
  if (const char* dump = std::getenv("MPH_DUMP"))
    gdk_pixbuf_save(shot, (std::string(dump) + "song.png").c_str(), "png", nullptr, nullptr);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const auto at = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const auto ground = at(2, 2);
  const auto differs = [&](int x, int y, int by) {
    const auto p = at(x, y);
    return std::abs(p[0] - ground[0]) > by || std::abs(p[1] - ground[1]) > by || std::abs(p[2] - ground[2]) > by;
  };
  const audio::Frame frame = audio::plot_frame(width, height);
  SCOPED_TRACE(::testing::Message() << "plot " << width << "x" << height << ", curves at y " << frame.y << ", "
                                    << frame.height << " high");

  // The curves: rows of the middle column in the tint, the default's strong blue, not the ground's grey.
  int curve_rows = 0;
  for (int y = 0; y < height; ++y) {
    const auto p = at(int(frame.x + frame.width / 2), y);
    curve_rows += p[2] > p[0] + 60 && p[2] > p[1] + 60 ? 1 : 0;
  }
  EXPECT_GE(curve_rows, 12) << "both channels' curves together";

  // The channel names: the runs of rows with ink at the left edge, under the caption's row.
  std::vector<std::pair<int, int>> runs;
  for (int y = 27; y < height; ++y) {
    bool ink = false;
    for (int x = 0; x < 7 && !ink; ++x) ink = differs(x, y, 40);
    if (!ink) continue;
    if (!runs.empty() && runs.back().second == y - 1)
      runs.back().second = y;
    else
      runs.emplace_back(y, y);
  }
  ASSERT_EQ(runs.size(), 2U) << "\"L\" and \"R\", apart";
  for (const auto& [top, bottom] : runs) {
    EXPECT_GE(bottom - top + 1, 6) << "a whole letter from row " << top;
    EXPECT_LT(bottom, height - 1) << "inside the plot";
  }
  g_object_unref(shot);
}

}  // namespace
}  // namespace mph::editor::gtk

int main(int argc, char** argv) {
  if (!mph::testing::open_test_display(&argc, &argv)) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
