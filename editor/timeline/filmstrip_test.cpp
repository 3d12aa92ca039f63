/*
 * Runs the decoder on small clips made with the ffmpeg command, then the strip that collects its
 * frames. The decoder tests call it directly on the test's thread and check sizes, colours, the
 * byte budget and the cases without frames. The last test stands in for the main loop with a
 * locked queue that it empties by hand, so it decides when finished frames meet a newer load or a
 * destroyed strip.
 */
#include "editor/timeline/filmstrip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "tests/fakes/eventually.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::editor::timeline {
namespace {

namespace fs = std::filesystem;

class FilmstripTest : public ::testing::Test {
 protected:
  // The clips are made once for the whole suite and the tests only read them. This needs an ffmpeg
  // with libx264 on the path; a failing step in the `&&` chain makes the assertion fail.
  static void SetUpTestSuite() {
    folder_ = new testing::ScopedTmpdir("mph-filmstrip");
    const std::string dir = folder_->base().string();
    // Red until 1.6 s, then blue: frames 0 to 5 (0 to 1.5 s) are red and 6 to 9 blue, even with the 0.1 s
    // tolerance. The rotated copy is shown a quarter turn anticlockwise; the left-right clip shows which way.
    ASSERT_EQ(
        std::system(("ffmpeg -v error -nostdin -y -filter_complex "
                     "\"color=red:s=320x240:d=1.6[a];color=blue:s=320x240:d=1.4[b];[a][b]concat\" "
                     "-c:v libx264 -pix_fmt yuv420p " +
                     dir +
                     "/colours.mp4 && ffmpeg -v error -nostdin -y -filter_complex "
                     "\"color=red:s=160x240:d=1[a];color=blue:s=160x240:d=1[b];[a][b]hstack\" "
                     "-c:v libx264 -pix_fmt yuv420p " +
                     dir + "/sides.mp4 && ffmpeg -v error -nostdin -y -i " + dir +
                     "/sides.mp4 -c copy -metadata:s:v rotate=90 " + dir +
                     "/turned.mp4 && ffmpeg -v error -nostdin -y -f lavfi -i sine=duration=1 " + dir + "/tone.wav")
                        .c_str()),
        0);
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::string file(const char* name) { return (folder_->base() / name).string(); }
  static testing::ScopedTmpdir* folder_;
};
testing::ScopedTmpdir* FilmstripTest::folder_ = nullptr;

// Cairo's ARGB32 in native order: blue, green, red, alpha on this machine.
bool reddish(const Thumbnail& t, int x, int y) {
  // Rows are `stride` bytes apart, which may be more than four times the width, so the row offset
  // must not be computed from the width.
  const auto* p = &t.pixels[static_cast<std::size_t>(y * t.stride + x * 4)];
  // The limits are loose because red does not come back exactly after the conversion to YUV and
  // lossy coding.
  return p[2] > 200 && p[0] < 60 && p[3] == 255;
}

TEST_F(FilmstripTest, TenFramesAtEvenStepsAtTheTimelinesHeight) {
  std::vector<Thumbnail> frames(kFilmstripFrames);
  const bool made = decode_filmstrip(
      file("colours.mp4"), 3, 40, [] { return false; },
      [&](std::size_t i, Thumbnail t) { frames.at(i) = std::move(t); });
  ASSERT_TRUE(made);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_FALSE(frames[i].empty()) << i;
    // 320 × 240 scaled to 40 high is 53.3 wide, cut to 53. The pixel tested below, (26, 20), is
    // about the middle.
    EXPECT_EQ(frames[i].width, 53);
    EXPECT_EQ(frames[i].height, 40);
    EXPECT_EQ(reddish(frames[i], 26, 20), i <= 5) << "frame " << i;
  }
}

TEST_F(FilmstripTest, TurnsThePictureAsThePlayerDoesAndStaysWithinTheBudget) {
  Thumbnail turned;
  decode_filmstrip(
      file("turned.mp4"), 1, 64, [] { return false; },
      [&](std::size_t i, Thumbnail t) {
        if (i == 0) turned = std::move(t);
      });
  // The 320 × 240 picture becomes 240 × 320 when turned, so 64 high gives 48 wide. Its red left
  // half ends up at the bottom, hence blue at y 4 and red at y 60.
  ASSERT_EQ(turned.width, 48);
  ASSERT_EQ(turned.height, 64);
  EXPECT_FALSE(reddish(turned, 24, 4));
  EXPECT_TRUE(reddish(turned, 24, 60));

  // Unshrunk, one frame 4000 high would be about 5333 wide and take some 85 MB, far over the 8 MiB
  // for the whole strip, so the requested height has to give way.
  std::size_t bytes = 0;
  decode_filmstrip(
      file("sides.mp4"), 1, 4000, [] { return false; }, [&](std::size_t, Thumbnail t) { bytes += t.pixels.size(); });
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, kFilmstripBytes);
}

TEST_F(FilmstripTest, NoVideoOrACancelGivesNoFrames) {
  int delivered = 0;
  auto count = [&](std::size_t, Thumbnail) { ++delivered; };
  EXPECT_FALSE(decode_filmstrip(
      file("tone.wav"), 1, 40, [] { return false; }, count));
  EXPECT_FALSE(decode_filmstrip(
      file("missing.mp4"), 1, 40, [] { return false; }, count));
  // Cancelled from the very first question, a good video counts as a failure too.
  EXPECT_FALSE(decode_filmstrip(
      file("colours.mp4"), 3, 40, [] { return true; }, count));
  EXPECT_EQ(delivered, 0);
}

// Frames reach the strip through the main thread's queue; those of a superseded load, or of a strip already
// gone, are dropped there.
TEST_F(FilmstripTest, OnlyTheLatestLoadFillsTheStrip) {
  // Workers push from their own threads while the test reads, so both sides take this lock.
  std::mutex lock;
  std::deque<std::function<void()>> queue;
  auto post = [&](std::function<void()> work) {
    std::lock_guard hold(lock);
    queue.push_back(std::move(work));
  };
  auto queued = [&] {
    std::lock_guard hold(lock);
    return queue.size();
  };
  auto run_queue = [&] {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard hold(lock);
      // Swapping the queue out lets the work run without the lock, so a worker can go on posting
      // meanwhile.
      now.swap(queue);
    }
    for (auto& work : now) work();
  };
  auto strip = std::make_unique<Filmstrip>(post);
  int changes = 0;
  strip->changed = [&] { ++changes; };
  auto filled = [&] {
    std::size_t n = 0;
    // The strip has its ten slots from the start of a load, so only those with pixels count as
    // filled.
    for (const auto& t : strip->thumbnails()) n += t.empty() ? 0 : 1;
    return n;
  };

  strip->load(file("colours.mp4"), 3, 40);
  strip->load(file("sides.mp4"), 1, 40);  // stops the first worker
  ASSERT_EQ(strip->thumbnails().size(), kFilmstripFrames);
  EXPECT_EQ(filled(), 0u);
  strip->load(file("colours.mp4"), 3, 40);
  const std::size_t stopped = queued();  // what the two stopped workers made
  ASSERT_TRUE(
      mph::testing::eventually([&] { return queued() == stopped + kFilmstripFrames; }, std::chrono::seconds(60)));
  strip->load(file("colours.mp4"), 3, 40);  // joins the third worker: now everything before is queued
  // Each load calls `changed` itself, so the count starts again here to see only what the queued
  // frames do.
  changes = 0;
  run_queue();
  EXPECT_EQ(filled(), 0u);
  EXPECT_EQ(changes, 0);
  ASSERT_TRUE(mph::testing::eventually([&] { return queued() == kFilmstripFrames; }, std::chrono::seconds(60)));
  run_queue();
  EXPECT_EQ(filled(), kFilmstripFrames);
  EXPECT_EQ(changes, static_cast<int>(kFilmstripFrames));
  EXPECT_TRUE(reddish(strip->thumbnails()[0], 10, 10));

  strip->load(std::nullopt, 3, 40);
  EXPECT_TRUE(strip->thumbnails().empty());
  strip->load(file("sides.mp4"), 1, 40);
  ASSERT_TRUE(mph::testing::eventually([&] { return queued() == kFilmstripFrames; }, std::chrono::seconds(60)));
  // The queued closures hold only a weak pointer to the strip's shared cell, so running them after
  // this is allowed and does nothing.
  strip.reset();
  run_queue();  // finds no strip to fill
}

}  // namespace
}  // namespace mph::editor::timeline
