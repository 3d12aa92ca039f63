// The real players on clips made here by ffmpeg (320×240 at 25 frames per second with a frame counter drawn in,
// and a tone), in a window on a virtual display. Positions come from the pipelines: their position queries,
// the time stamp of the frame each video sink shows, and their shared clock.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/media/editor_playback.h"
#include "tests/fakes/test_display.h"

namespace mph::editor::media {
namespace {

namespace fs = std::filesystem;
constexpr double kFrame = 1.0 / 25;

struct Clips {
  fs::path dir, clip, after, tone, text, longer_sound;
};

const Clips& clips() {
  static const Clips c = [] {
    Clips made;
    made.dir = fs::temp_directory_path() / ("mph-players-" + std::to_string(getpid()));
    fs::create_directories(made.dir);
    made.clip = made.dir / "clip.mp4";
    made.after = made.dir / "after.mp4";
    made.tone = made.dir / "tone.wav";
    made.text = made.dir / "notes.txt";
    made.longer_sound = made.dir / "longer-sound.mp4";
    const std::string run = "ffmpeg -v error -y ";
    const std::string video = " -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac ";
    const std::string commands[] = {
        run + "-f lavfi -i testsrc=size=320x240:rate=25:duration=10 -f lavfi -i sine=frequency=440:duration=10" +
            video + made.clip.string(),
        // The preview of everything from 2 s on.
        run + "-ss 2 -i " + made.clip.string() + video + made.after.string(),
        run + "-f lavfi -i sine=frequency=440:duration=2 " + made.tone.string(),
        // Pictures for 4 s and sound for 4.5 s, as a camera's sound often runs on a little.
        run + "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4.5" +
            video + made.longer_sound.string(),
    };
    for (const auto& command : commands)
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    FILE* f = std::fopen(made.text.c_str(), "w");
    std::fputs("not a film\n", f);
    std::fclose(f);
    return made;
  }();
  return c;
}

// Turns the main loop until `done` holds; the limit only keeps a broken player from hanging the run.
bool spin_until(const std::function<bool()>& done, double limit = 60) {
  const gint64 give_up = g_get_monotonic_time() + static_cast<gint64>(limit * G_USEC_PER_SEC);
  while (!done()) {
    if (g_get_monotonic_time() > give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// An editor's two players in a window, ticking as the editor's do.
struct Stage {
  EditorPlayback playback;
  Player& source = playback.source();
  Player& after = playback.after();
  PlaybackController& controller = playback.controller();
  ClockPort& clock = playback.clock();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::function<void()>& on_tick = playback.ticked;

  explicit Stage(bool with_after, const std::optional<TrimEdit>& trim = std::nullopt) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window), row);
    gtk_box_pack_start(GTK_BOX(row), source.widget(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), after.widget(), TRUE, TRUE, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 660, 260);
    gtk_widget_show_all(window);
    playback.load_source(clips().clip);
    controller.timeline.trim = trim;
    controller.timeline.source_duration = 10;
    controller.output_frame_duration = kFrame;
    if (with_after) {
      playback.load_after(clips().after);
      controller.timeline.output_start = 2;
      controller.timeline.output_duration = 8;
    }
    EXPECT_TRUE(spin_until([&] { return source.ready_to_play() && (!with_after || after.ready_to_play()); }));
    EXPECT_NEAR(source.duration(), 10, 0.1);
  }
  ~Stage() { gtk_widget_destroy(window); }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
};

TEST(Players, StartTogetherAndTheAfterPlayerStaysInStep) {
  Stage stage(true);
  stage.controller.seek_to_position(2, true);
  double worst = 0;
  stage.on_tick = [&] {
    const double s = stage.source.current_time(), a = stage.after.current_time();
    if (stage.source.running() && stage.after.running() && s > 2.5 && !stage.controller.after_synchronizing())
      worst = std::max(worst, std::abs(a - stage.controller.timeline.output_time_for_source(s)));
  };
  ASSERT_TRUE(spin_until([&] { return stage.source.current_time() >= 4; }));
  EXPECT_TRUE(stage.controller.playing());
  // After 2 s both sinks show the same frame of the film (the preview's frames are 2 s earlier in its own time).
  EXPECT_NEAR(stage.source.shown_frame_time() - 2, stage.after.shown_frame_time(), kFrame + 0.001);
  ASSERT_TRUE(spin_until([&] { return stage.source.current_time() >= 5.5; }));
  EXPECT_LE(worst, 0.05);
}

TEST(Players, JumpOverARemovedSectionAndStopAtTheEnd) {
  TrimEdit trim;
  trim.end = 5;
  trim.removed = {{2, 4}};
  Stage stage(false, trim);
  std::vector<double> seen;
  bool ran = false;
  stage.on_tick = [&] {
    if (!stage.controller.playing() || !stage.source.running()) return;
    ran = true;
    seen.push_back(stage.source.current_time());
  };
  stage.controller.seek_to_position(1.5, true);
  ASSERT_TRUE(spin_until([&] { return ran && !stage.controller.playing(); }));
  for (const double t : seen) EXPECT_FALSE(t > 2.05 && t < 3.95) << t;
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(seen.back(), 4);
  EXPECT_NEAR(stage.source.current_time(), 5, 0.06);  // stopped at the kept range's end
  EXPECT_EQ(stage.source.rate(), 0);
}

TEST(Players, PlayASpeedSegmentAtTwiceTheRateThroughScaletempo) {
  TrimEdit trim;
  trim.end = 8.6;
  trim.speeds = {{6, 8, 2}};
  Stage stage(false, trim);
  GstElement* filter = nullptr;
  g_object_get(stage.source.pipeline(), "audio-filter", &filter, nullptr);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(gst_element_get_factory(filter))), "scaletempo");
  gst_object_unref(filter);
  // (clock time, position) while inside the segment: the position advances twice as fast as the clock.
  std::vector<std::pair<double, double>> inside;
  stage.on_tick = [&] {
    const double t = stage.source.current_time();
    if (stage.source.running() && t > 6.3 && t < 7.7) {
      inside.emplace_back(stage.clock.now(), t);
      EXPECT_DOUBLE_EQ(stage.source.rate(), 2);
    }
  };
  stage.controller.seek_to_position(5.5, true);
  ASSERT_TRUE(spin_until([&] { return stage.source.current_time() >= 8.2; }));
  ASSERT_GE(inside.size(), 4U);
  const double slope = (inside.back().second - inside.front().second) / (inside.back().first - inside.front().first);
  EXPECT_NEAR(slope, 2, 0.2);
  EXPECT_DOUBLE_EQ(stage.source.rate(), 1);  // back to normal after the segment
}

TEST(Players, ASupersededSeekCompletesUnfinished) {
  Stage stage(false);
  std::vector<std::pair<double, bool>> done;
  stage.source.seek(3, [&](bool finished) { done.emplace_back(3, finished); });
  stage.source.seek(6, [&](bool finished) { done.emplace_back(6, finished); });
  ASSERT_TRUE(spin_until([&] { return done.size() == 2; }));
  EXPECT_EQ(done, (std::vector<std::pair<double, bool>>{{3, false}, {6, true}}));
  EXPECT_NEAR(stage.source.current_time(), 6, 0.001);
  ASSERT_TRUE(spin_until([&] { return std::abs(stage.source.shown_frame_time() - 6) < kFrame; }));
}

TEST(Players, APausedSeekPastTheLastPictureShowsTheLastPicture) {
  Stage stage(false);
  Player& player = stage.source;
  player.load(clips().longer_sound);
  ASSERT_TRUE(spin_until([&] { return player.ready_to_play(); }));
  ASSERT_GT(player.duration(), 4.3);
  // Inside the pictures, and then past them (where only the sound goes on): each seek lands, on the picture
  // shown at that moment, the last one for every moment after it.
  for (const double target : {2.0, 4.3, 1.0, 4.45}) {
    bool landed = false;
    player.seek(target, [&](bool finished) { landed = finished; });
    ASSERT_TRUE(spin_until([&] { return landed; })) << target;
    const double picture = std::min(target, 4 - kFrame);
    ASSERT_TRUE(spin_until([&] { return std::abs(player.shown_frame_time() - picture) < kFrame; }, 10))
        << target << " shows " << player.shown_frame_time();
    EXPECT_NEAR(player.current_time(), target, 0.001);
  }
}

TEST(Players, PlayableMeansWhatThePlayersPlay) {
  struct Case {
    fs::path path;
    bool playable, video;
  };
  const Case cases[] = {
      {clips().clip, true, true},
      {clips().tone, true, false},
      {clips().text, false, false},
      {clips().dir / "missing.mp4", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(playable(c.path), c.playable) << c.path;
    EXPECT_EQ(video_playable(c.path), c.video) << c.path;
  }
}

}  // namespace
}  // namespace mph::editor::media

int main(int argc, char** argv) {
  if (!mph::testing::open_test_display(&argc, &argv)) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(mph::editor::media::clips().dir, ignored);
  return result;
}
