// The audio plots on a real display: widgets in an offscreen window, drawn into pictures (kept as PNG files
// in the test's folder) and probed at points the plot's own geometry gives; pointer handling called directly.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "editor/audio/audio.h"
#include "tests/fakes/test_display.h"

namespace mph::editor::audio {
namespace {

namespace fs = std::filesystem;

struct Pixel {
  int r, g, b;
  bool near(const Pixel& o, int slack = 12) const {
    return std::abs(r - o.r) <= slack && std::abs(g - o.g) <= slack && std::abs(b - o.b) <= slack;
  }
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "rgb(" << p.r << ", " << p.g << ", " << p.b << ")";
}

void settle() {
  for (int i = 0; i < 200 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

class Picture {
 public:
  explicit Picture(cairo_surface_t* surface) : surface_(surface) {}
  ~Picture() { cairo_surface_destroy(surface_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  Pixel at(double x, double y) const {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const auto word =
        *reinterpret_cast<const std::uint32_t*>(data + static_cast<int>(y) * stride + static_cast<int>(x) * 4);
    return {static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF), static_cast<int>(word & 0xFF)};
  }
  void save(const std::string& name) const {
    // Beside the test binary when ctest runs it, for a look after a failure.
    const fs::path folder = fs::current_path() / "artifacts";
    fs::create_directories(folder);
    cairo_surface_write_to_png(surface_, (folder / ("audio-" + name + ".png")).c_str());
  }

 private:
  cairo_surface_t* surface_;
};

// A widget alone in an offscreen window of the given size.
class Stage {
 public:
  Stage(GtkWidget* widget, int width, int height) : window_(gtk_offscreen_window_new()), widget_(widget) {
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_widget_set_size_request(widget, width, height);
    gtk_container_add(GTK_CONTAINER(window_), widget);
    gtk_widget_show_all(window_);
    settle();
  }
  ~Stage() {
    gtk_container_remove(GTK_CONTAINER(window_), widget_);
    gtk_widget_destroy(window_);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  std::unique_ptr<Picture> draw() const {
    settle();
    const int w = gtk_widget_get_allocated_width(widget_);
    const int h = gtk_widget_get_allocated_height(widget_);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget_, cr);
    cairo_destroy(cr);
    return std::make_unique<Picture>(surface);
  }

 private:
  GtkWidget* window_;
  GtkWidget* widget_;
};

constexpr int kWidth = 434, kHeight = 267;  // a plot frame of 400 × 200
constexpr Pixel kTint{92, 74, 230};
constexpr Pixel kGreen{51, 199, 89};

class AudioPlots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Left a full-scale 440 Hz sine, right silent, 4 seconds.
    clip_ = fs::temp_directory_path() / ("mph-audio-plot-" + std::to_string(::getpid()) + ".wav");
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=sin(2*PI*440*t)|0:s=8000:d=4' '" + clip_.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::atomic<bool> cancelled = false;
    auto result = analyse({.path = clip_.string()}, cancelled);
    ASSERT_TRUE(result.ok()) << result.error();
    analysis_ = std::make_shared<const AudioAnalysis>(std::move(*result));
  }
  static void TearDownTestSuite() { fs::remove(clip_); }

  AudioPlots() : stage_(plot_.widget(), kWidth, kHeight) {
    plot_.set_caption("Before");
    plot_.set_window(0, 4);
    plot_.set_analysis(analysis_);
  }

  static inline fs::path clip_;
  static inline Analysis analysis_;
  AudioPlot plot_;
  Stage stage_;
  const Frame frame_ = plot_frame(kWidth, kHeight);
};

TEST_F(AudioPlots, EachViewDrawsItsMeasurements) {
  const double lane = frame_.height / 2;
  const double left_centre = frame_.y + lane / 2;
  const double right_centre = frame_.y + lane + lane / 2;
  const double mid = frame_.x + frame_.width / 2;
  const double bottom = frame_.y + frame_.height;
  // Meters: the left bar, full scale, is green from the bottom; the silent right one is not.
  const double bar = std::clamp(frame_.width * 0.4 / 2, 6.0, 22.0);

  {
    const auto picture = stage_.draw();
    picture->save("waveform");
    // The sound's RMS band surrounds the left lane's centre line; the silent lane shows the plot's ground.
    EXPECT_TRUE(picture->at(mid, left_centre - lane * 0.2).near(kTint, 30))
        << picture->at(mid, left_centre - lane * 0.2);
    EXPECT_FALSE(picture->at(mid, right_centre - lane * 0.2).near(kTint, 60));
    EXPECT_EQ(picture->at(mid, right_centre - lane * 0.2).r, picture->at(mid, frame_.y + 2).r);
  }
  plot_.set_view_mode(ViewMode::Meters);
  plot_.display_position(2);
  {
    const auto picture = stage_.draw();
    picture->save("meters");
    EXPECT_TRUE(picture->at(frame_.x + bar / 2, bottom - 5).near(kGreen))
        << picture->at(frame_.x + bar / 2, bottom - 5);
    EXPECT_TRUE(picture->at(frame_.x + bar / 2, frame_.y + 5).near(kGreen));
    EXPECT_FALSE(picture->at(frame_.x + bar + 5 + bar / 2, bottom - 5).near(kGreen, 60));
  }
  plot_.set_view_mode(ViewMode::Spectrum);
  {
    const auto picture = stage_.draw();
    picture->save("spectrum");
    // The sine, at full scale in one of two channels, reads -3 dB: near the top of the plot at 440 Hz, and
    // the line lies near the bottom (-100 dB) far from it.
    const auto line_top = [&](double frequency) {
      const double x = frame_.x + std::log(frequency / 30) / std::log(4000.0 / 30) * frame_.width;
      for (double y = frame_.y; y < bottom; y += 1) {
        if (picture->at(x, y).near(kTint, 60)) return (y - frame_.y) / frame_.height;
      }
      return 2.0;
    };
    EXPECT_LT(line_top(440), 0.1);
    EXPECT_GT(line_top(2500), 0.5);
  }
  plot_.set_view_mode(ViewMode::Spectrogram);
  {
    const auto picture = stage_.draw();
    picture->save("spectrogram");
    // 440 Hz in the left channel lights its band above the dark ground of silence at the top.
    const auto dark = spectrogram_colour(0);
    const Pixel ground{dark[0], dark[1], dark[2]};
    EXPECT_TRUE(picture->at(frame_.x + 10, frame_.y + 3).near(ground, 6)) << picture->at(frame_.x + 10, frame_.y + 3);
    const auto bins = band_bins(8000);
    const int band =
        static_cast<int>(std::find_if(bins.begin(), bins.end(), [](int b) { return b >= 113; }) - bins.begin());
    const double y = frame_.y + frame_.height * (kSpectrogramBands - 0.5 - band) / kSpectrogramBands;
    // A 4-second window has an FFT frame in only some of the columns.
    bool lit = false;
    for (double x = frame_.x; x < frame_.x + frame_.width; x += 1) lit = lit || !picture->at(x, y).near(ground, 40);
    EXPECT_TRUE(lit);
  }
}

TEST_F(AudioPlots, TheCursorMovesWithoutDrawingThePlotAgain) {
  stage_.draw();
  const int draws = plot_.layer_draws();
  const double silent_lane = frame_.y + frame_.height * 0.6;
  const auto cursor_at = [&](double t) { return frame_.x + t / 4 * frame_.width; };

  plot_.display_position(1);
  const auto first = stage_.draw();
  plot_.display_position(3);
  const auto second = stage_.draw();
  second->save("cursor");
  EXPECT_EQ(plot_.layer_draws(), draws);
  const Pixel ground = second->at(cursor_at(2), silent_lane);
  EXPECT_FALSE(first->at(cursor_at(1), silent_lane).near(ground, 40));
  EXPECT_TRUE(second->at(cursor_at(1), silent_lane).near(ground, 2));
  EXPECT_FALSE(second->at(cursor_at(3), silent_lane).near(ground, 40));

  // Outside the window the cursor hides.
  plot_.display_position(9);
  const auto outside = stage_.draw();
  EXPECT_TRUE(outside->at(cursor_at(3), silent_lane).near(ground, 2));
  EXPECT_EQ(plot_.layer_draws(), draws);
}

TEST_F(AudioPlots, PointerRules) {
  std::vector<double> seeks;
  std::vector<std::tuple<bool, double, double>> trims;
  plot_.seek = [&](double t) { seeks.push_back(t); };
  plot_.trim = [&](bool finished, double start, double end) { trims.emplace_back(finished, start, end); };
  const auto x_at = [&](double t) { return frame_.x + t / 4 * frame_.width; };
  const double y = frame_.y + frame_.height / 2;

  // Spectrum and Meters: a drag that begins there does nothing.
  for (const auto mode : {ViewMode::Spectrum, ViewMode::Meters}) {
    plot_.set_view_mode(mode);
    plot_.press(x_at(1), y);
    plot_.drag(x_at(2));
    plot_.release();
  }
  EXPECT_TRUE(seeks.empty());
  plot_.set_view_mode(ViewMode::Waveform);
  plot_.press(x_at(1), 10);  // above the plot
  EXPECT_TRUE(seeks.empty());

  // A click seeks at once; a drag past the edge stops at the window's end.
  plot_.press(x_at(1), y);
  plot_.drag(x_at(6));
  plot_.release();
  ASSERT_EQ(seeks.size(), 2U);
  EXPECT_NEAR(seeks[0], 1, 1e-9);
  EXPECT_EQ(seeks[1], 4);

  struct Case {
    const char* what;
    double start, end;  // trim before the drag
    double from, to;    // seconds along the plot
    double want_start, want_end;
  };
  const Case cases[] = {
      {"start past the end", 1, 2, 1, 3.5, 1.99, 2},
      {"end before the start", 1, 2, 2, 0.2, 1, 1.01},
      {"start below zero", 1, 3, 1, -1, 0, 3},
      {"both near: the start wins", 1, 1.05, 1.05, 0.5, 0.45, 1.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plot_.set_trim(c.start, c.end, true);
    trims.clear();
    plot_.press(x_at(c.from), y);
    plot_.drag(x_at(c.to));
    plot_.release();
    ASSERT_GE(trims.size(), 2U);
    EXPECT_FALSE(std::get<0>(trims.front()));
    EXPECT_TRUE(std::get<0>(trims.back()));
    EXPECT_NEAR(std::get<1>(trims.back()), c.want_start, 1e-6);
    EXPECT_NEAR(std::get<2>(trims.back()), c.want_end, 1e-6);
  }

  seeks.clear();
  plot_.display_position(2);
  plot_.arrow(true, false);
  plot_.arrow(false, true);
  EXPECT_EQ(seeks, (std::vector<double>{2.1, 1}));
}

TEST(AudioComparisonView, PositionTimeAndPlayState) {
  AudioComparison comparison;
  Stage stage(comparison.widget(), 600, 400);
  std::vector<bool> heard;
  comparison.audition_changed = [&](bool after) { heard.push_back(after); };
  comparison.display_position(5, true, true);
  comparison.display_position(4, true, false);
  EXPECT_EQ(comparison.time_text(), "5.000 s");
  EXPECT_TRUE(comparison.shows_pause());
  comparison.display_position(4, false, true);
  EXPECT_EQ(comparison.time_text(), "4.000 s");
  EXPECT_FALSE(comparison.shows_pause());
  comparison.select_audition(true);
  EXPECT_TRUE(heard.empty());

  // The plots sit where the layout puts them, and one view menu drives both.
  settle();
  const auto frames = comparison_layout({.width = 600, .height = 400});
  for (auto [plot, frame] : {std::pair{&comparison.before(), frames.before}, {&comparison.after(), frames.after}}) {
    int x = -1, y = -1;
    gtk_widget_translate_coordinates(plot->widget(), comparison.widget(), 0, 0, &x, &y);
    EXPECT_EQ(y, static_cast<int>(frame.y));
    EXPECT_EQ(gtk_widget_get_allocated_height(plot->widget()), static_cast<int>(frame.height));
    EXPECT_EQ(gtk_widget_get_allocated_width(plot->widget()), 600);
  }
  comparison.set_view_mode(ViewMode::Spectrum);
  EXPECT_EQ(comparison.after().view_mode(), ViewMode::Spectrum);
}

}  // namespace
}  // namespace mph::editor::audio

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!mph::testing::open_test_display(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
