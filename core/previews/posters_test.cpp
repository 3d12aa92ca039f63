/*
 * Checks posters and GIF movies at two levels. The PosterArguments tests compare argument lists
 * and positions without running anything. The PosterFiles tests have FFmpeg make small clips in a
 * scoped home, pass them to make_poster or gif_playback_proxy, and read the results back with
 * ffprobe or the raster decoder. They need ffmpeg and ffprobe on the shell's search path, and
 * count the files in the private temporary folder to show that failures leave nothing.
 */
#include "core/previews/posters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/base/paths.h"
#include "core/base/uuid.h"
#include "core/convert/raster_decoders.h"
#include "tests/fakes/scoped_home.h"
#include "tests/fakes/scoped_tmpdir.h"
#include "tests/fakes/shell_output.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;
using testing_support::run_shell;
using testing_support::shell_quoted;

const std::string kScale = "scale=w='min(1600,iw)':h='min(1600,ih)':force_original_aspect_ratio=decrease";
using Args = std::vector<std::string>;

TEST(PosterArguments, SeekPlacementByContainer) {
  // Adds the output half that all cases share, so each row spells out only the seek and the input.
  const auto tail = [](Args head) {
    head.insert(head.end(), {"-frames:v", "1", "-vf", kScale, "-update", "1", "-y", "/t/out.png"});
    return head;
  };
  // The rows cover a seek before the input, after it for AVI in either letter case, and none at
  // zero or minus zero. 1e-7 and 1e21 show that no exponent reaches FFmpeg, and the .ts row that
  // the input's own arguments stay behind the seek.
  const struct {
    std::string input;
    double position;
    Args expected;
  } cases[] = {
      {"/m/a.mp4", 12.5, tail({"-nostdin", "-hide_banner", "-ss", "12.5", "-i", "/m/a.mp4"})},
      {"/m/a.mp4", 3, tail({"-nostdin", "-hide_banner", "-ss", "3", "-i", "/m/a.mp4"})},
      {"/m/a.mp4", 0.1, tail({"-nostdin", "-hide_banner", "-ss", "0.1", "-i", "/m/a.mp4"})},
      {"/m/a.mp4", 1e-7, tail({"-nostdin", "-hide_banner", "-ss", "0.0000001", "-i", "/m/a.mp4"})},
      {"/m/a.mp4", 1e21, tail({"-nostdin", "-hide_banner", "-ss", "1000000000000000000000", "-i", "/m/a.mp4"})},
      {"/m/a.mp4", 0, tail({"-nostdin", "-hide_banner", "-i", "/m/a.mp4"})},
      {"/m/a.mp4", -0.0, tail({"-nostdin", "-hide_banner", "-i", "/m/a.mp4"})},
      {"/m/a.avi", 5, tail({"-nostdin", "-hide_banner", "-i", "/m/a.avi", "-ss", "5"})},
      {"/m/a.AVI", 5, tail({"-nostdin", "-hide_banner", "-i", "/m/a.AVI", "-ss", "5"})},
      {"/m/a.avi", 0, tail({"-nostdin", "-hide_banner", "-i", "/m/a.avi"})},
      {"/m/a.avix", 5, tail({"-nostdin", "-hide_banner", "-ss", "5", "-i", "/m/a.avix"})},
      {"/m/a.ts", 2, tail({"-nostdin", "-hide_banner", "-ss", "2", "-f", "mpegts", "-i", "/m/a.ts"})},
  };
  for (const auto& c : cases) {
    auto args = poster_arguments(c.input, "/t/out.png", c.position);
    ASSERT_TRUE(args) << c.input;
    EXPECT_EQ(*args, c.expected) << c.input << " at " << c.position;
  }
}

TEST(PosterArguments, GifPlaybackList) {
  EXPECT_EQ(gif_playback_arguments("/t/in.gif", "/t/out.mp4"),
            (Args{"-nostdin",     "-v",        "error",
                  "-ignore_loop", "1",         "-i",
                  "/t/in.gif",    "-vf",       "scale=max(2\\,trunc(min(640\\,iw)/2)*2):-2",
                  "-an",          "-c:v",      "libx264",
                  "-preset",      "ultrafast", "-crf",
                  "18",           "-pix_fmt",  "yuv420p",
                  "-threads",     "2",         "-fps_mode",
                  "vfr",          "-y",        "/t/out.mp4"}));
}

TEST(PosterArguments, PositionsAPosterCanBeTakenAt) {
  // Minus zero is a position but -1e-9 is not: the bound is exact, with no tolerance for rounding.
  const struct {
    double position;
    bool valid;
  } cases[] = {{0, true},
               {-0.0, true},
               {7.25, true},
               {-1, false},
               {-1e-9, false},
               {std::nan(""), false},
               {std::numeric_limits<double>::infinity(), false}};
  for (const auto& c : cases) EXPECT_EQ(valid_position(c.position), c.valid) << c.position;
}

// Clips made by FFmpeg itself, and what ffprobe says about the files made from them.
class PosterFiles : public ::testing::Test {
 protected:
  // The options stand between source and output, so they apply to the output. They are pasted in
  // unquoted so that the shell splits them into words, while source and path are quoted.
  fs::path clip(const std::string& name, const std::string& source, const std::string& options = "") {
    const fs::path path = home_.path() / name;
    const auto [out, ok] = run_shell("ffmpeg -v error -f lavfi -i " + shell_quoted(source) + " " + options + " -y " +
                                     shell_quoted(path.string()) + " 2>&1");
    // EXPECT does not stop the test, so the path is returned even when FFmpeg failed; its output,
    // stderr included, is in the message.
    EXPECT_TRUE(ok) << out;
    return path;
  }
  static std::string probe(const std::string& path, const std::string& entries) {
    return run_shell("ffprobe -v error -show_entries " + entries + " -of csv=p=0 " + shell_quoted(path)).first;
  }
  // Counts by name prefix, so other files in the folder do not matter.
  static std::size_t owned_files() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(paths::private_temp_dir().value())) {
      count += entry.path().filename().string().starts_with("quorvex-temp-") ? 1 : 0;
    }
    return count;
  }
  // A temporary folder of the test's own, so files other tests make meanwhile do not count.
  testing::ScopedTmpdir tmp_{"mph-posters-tmp"};
  testing::ScopedHome home_{"mph-posters"};
};

TEST_F(PosterFiles, PosterFitsAndGifMoviesAreEvenH264WithoutAudio) {
  const auto video = clip("clip.mp4", "testsrc=size=320x240:rate=10:duration=2", "-pix_fmt yuv420p");
  auto poster = make_poster("ffmpeg", video.string(), 1.5);
  ASSERT_TRUE(poster) << poster.error();
  EXPECT_TRUE(preview_storage::is_owned_preview(*poster));
  // 320 by 240 is under the 1600 bound, so the size must come back unchanged.
  EXPECT_EQ(probe(*poster, "stream=codec_name,width,height"), "png,320,240\n");
  fs::remove(*poster);

  // The three widths try the cap, the floor and the plain case: 1001 is cut to 640, 1 is raised to
  // 2, and 200 stays.
  const struct {
    std::string size;
    std::string expected;
  } gifs[] = {{"1001x10", "640"}, {"1x4", "2"}, {"200x20", "200"}};
  for (const auto& gif : gifs) {
    // The name and the scale filter both come from the size text: "1001x10" gives in-1001x10.gif
    // and scale=1001:10.
    const auto source = clip(
        "in-" + gif.size + ".gif",
        "color=c=blue:size=16x16:rate=5:duration=0.6,format=rgb24,scale=" + gif.size.substr(0, gif.size.find('x')) +
            ":" + gif.size.substr(gif.size.find('x') + 1));
    auto movie = gif_playback_proxy("ffmpeg", source.string());
    ASSERT_TRUE(movie) << gif.size << ": " << movie.error();
    // ffprobe prints the fields in its own order: name, type, width, pixel format.
    EXPECT_EQ(probe(*movie, "stream=codec_type,codec_name,pix_fmt,width"), "h264,video," + gif.expected + ",yuv420p\n")
        << gif.size << ": only one stream, no audio";
    fs::remove(*movie);
  }
}

// FFmpeg cannot read the animated WebP it writes, so the frame shown at the moment asked for is decoded apart.
TEST_F(PosterFiles, AnAnimatedWebpGivesTheFrameOfItsMoment) {
  // Three colours of half a second each, at 4 frames a second, joined: red until 0.5, lime until
  // 1.0, blue until 1.5.
  const std::string colours =
      "color=c=red:s={size}:r=4:d=0.5[a];color=c=lime:s={size}:r=4:d=0.5[b];"
      "color=c=blue:s={size}:r=4:d=0.5[c];[a][b][c]concat=n=3[out0]";
  const auto animation = [&](const std::string& name, const std::string& size) {
    std::string source = colours;
    // The loop ends because the size put in holds no "{size}" itself.
    for (auto at = source.find("{size}"); at != std::string::npos; at = source.find("{size}"))
      source.replace(at, 6, size);
    return clip(name, source, "-c:v libwebp -lossless 1 -loop 0");
  };
  const auto small = animation("small.webp", "64x48");
  const auto large = animation("large.webp", "2000x1000");
  // 0.7 falls in the lime half second and 1.2 in the blue. The large canvas is scaled by
  // 1600/2000, so its 1000 rows become 800.
  const struct {
    fs::path input;
    double position;
    std::uint32_t width, height;
    std::uint8_t red, green, blue;
  } cases[] = {
      {small, 0, 64, 48, 255, 0, 0},
      {small, 0.7, 64, 48, 0, 255, 0},
      {small, 1.2, 64, 48, 0, 0, 255},
      // Past the end the last frame stays.
      {small, 50, 64, 48, 0, 0, 255},
      {large, 0.6, 1600, 800, 0, 255, 0},
  };
  // Compared again at the very end, by which time each good poster has been removed.
  const std::size_t before = owned_files();
  for (const auto& c : cases) {
    auto poster = make_poster("ffmpeg", c.input.string(), c.position);
    ASSERT_TRUE(poster) << c.input << " at " << c.position << ": " << poster.error();
    EXPECT_TRUE(preview_storage::is_owned_preview(*poster));
    auto picture = convert::raster::decode_raster(*poster, 1u << 24);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, c.width) << c.input;
    EXPECT_EQ(picture->height, c.height) << c.input;
    // The encoder's colour conversion may move a channel by a step or two.
    const std::size_t middle = (std::size_t{picture->height / 2} * picture->width + picture->width / 2) * 4;
    // The middle index counts four bytes a pixel: for 64 by 48 it is row 24, column 32, so byte
    // (24 * 64 + 32) * 4 = 6272. Alpha is not compared.
    const int expected[] = {c.red, c.green, c.blue};
    for (int channel = 0; channel < 3; ++channel)
      EXPECT_NEAR(picture->rgba[middle + channel], expected[channel], 3)
          << c.input << " at " << c.position << ", channel " << channel;
    fs::remove(*poster);
  }
  // A damaged animation fails as an undecodable preview and leaves nothing behind.
  const fs::path cut = home_.path() / "cut.webp";
  fs::copy_file(small, cut);
  // The start of the file stays, and with it the WebP signature; the tail is gone.
  fs::resize_file(cut, fs::file_size(small) / 2);
  auto broken = make_poster("ffmpeg", cut.string(), 0);
  EXPECT_FALSE(broken);
  EXPECT_EQ(owned_files(), before);
}

TEST_F(PosterFiles, FailuresLeaveNoFile) {
  const auto video = clip("clip.mp4", "testsrc=size=64x48:rate=10:duration=1", "-pix_fmt yuv420p");
  const fs::path text = home_.file("not-video.mp4", "plain text, not a movie");
  const std::size_t before = owned_files();
  // One byte under the threshold is the largest amount that must still be refused.
  const FreeSpace nearly_full = [] { return std::optional<std::uint64_t>(preview_storage::kThresholdBytes - 1); };

  // Each call is kept in a closure and run in the loop, so the file count can be compared right
  // after it.
  const struct {
    std::function<Result<std::string>()> make;
    std::string sentence;
  } cases[] = {
      {[&] { return make_poster("ffmpeg", video.string(), 0, nearly_full); },
       std::string(preview_storage::kDiskSentence)},
      {[&] { return gif_playback_proxy("ffmpeg", video.string(), nearly_full); },
       std::string(preview_storage::kDiskSentence)},
      {[&] { return make_poster("ffmpeg", text.string(), 0); }, std::string(preview_storage::kDecodeSentence)},
      // Past the end of the clip FFmpeg succeeds and writes nothing.
      {[&] { return make_poster("ffmpeg", video.string(), 50); }, std::string(preview_storage::kDecodeSentence)},
      {[&] { return gif_playback_proxy("ffmpeg", text.string()); }, std::string(preview_storage::kDecodeSentence)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto made = cases[i].make();
    // A success ends the test here, since the error read next exists only on a failure.
    ASSERT_FALSE(made) << "case " << i << " made " << made.value();
    EXPECT_EQ(made.error(), cases[i].sentence) << "case " << i;
    // Checked after every case, so a leftover is pinned to the call that made it.
    EXPECT_EQ(owned_files(), before) << "case " << i << " left a file";
  }
}

}  // namespace
}  // namespace mph::previews
