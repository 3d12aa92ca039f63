/*
 * Runs editor_metadata against media that ffmpeg generates into a scoped home, and its two
 * ImageMagick helpers on plain strings. The Metadata fixture supplies the tools, raises the
 * process-wide tool limit for each test and counts the preview files left in a scoped temporary
 * folder. That count is how the tests check ownership: a successful call leaves just the files its
 * records need, and a failed one leaves none. ffmpeg and ImageMagick's convert must be on the
 * search path.
 */
#include "core/previews/editor_metadata.h"
#include "core/previews/editor_tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/paths.h"
#include "tests/fakes/scoped_home.h"
#include "tests/fakes/scoped_tmpdir.h"
#include "tests/fakes/shell_output.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing_support::run_shell;
using testing_support::shell_quoted;

// Whitespace of any kind may surround or separate the numbers, but a third number or a trailing
// letter rejects the whole text. 4294967296 is 2^32, one more than a 32-bit size can hold, so it
// must be refused rather than wrap to 0.
TEST(ImageDimensions, ExactlyTwoNonZeroNumbers) {
  const struct {
    std::string printed;
    std::optional<PixelSize> size;
  } cases[] = {
      {"800 600", PixelSize{800, 600}},
      {"  800\n600 ", PixelSize{800, 600}},
      {"800 0", std::nullopt},
      {"800", std::nullopt},
      {"1 2 3", std::nullopt},
      {"w h", std::nullopt},
      {"800 600x", std::nullopt},
      {"4294967296 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto size = original_image_dimensions(c.printed);
    if (!c.size) {
      ASSERT_FALSE(size) << c.printed;
      EXPECT_EQ(size.error(), "Couldn\u2019t read the image dimensions");
      continue;
    }
    ASSERT_TRUE(size) << c.printed;
    EXPECT_EQ(*size, *c.size);
  }
}

// The order matters because ImageMagick works through its operations from left to right: with
// "-write info:" after "-resize", the printed size would be the poster's. The ">" shrinks only, so
// a small picture keeps its size.
TEST(ImageDimensions, ImageMagickArgumentsInOrder) {
  EXPECT_EQ(image_poster_arguments("/s/a.jpg", "/t/p.png"),
            (std::vector<std::string>{"-limit", "memory", "128MiB", "-limit", "map", "256MiB", "-limit", "disk",
                                      "512MiB", "/s/a.jpg[0]", "+repage", "-format", "%w %h", "-write",
                                      "info:", "-resize", "1600x1600>", "-strip", "/t/p.png"}));
}

class Metadata : public ::testing::Test {
 protected:
  // The real tools read large pictures here; a loaded machine (or the sanitizers) can take longer than a user's
  // limit allows, and the limit itself is tested on its own.
  Metadata() { set_tool_limit_for_tests(std::chrono::minutes(4)); }
  // Clearing the override brings back the built-in limit for later tests in the same process.
  ~Metadata() override { set_tool_limit_for_tests(std::nullopt); }
  // The arguments go to the shell as written, so callers quote them where needed; the path is
  // quoted here. FFmpeg's complaints are folded into the output so that a failed setup shows its
  // cause, and the path is returned even then.
  fs::path make(const std::string& name, const std::string& arguments) {
    const fs::path path = home_.path() / name;
    const auto [out, ok] = run_shell("ffmpeg -v error " + arguments + " -y " + shell_quoted(path.string()) + " 2>&1");
    EXPECT_TRUE(ok) << name << ": " << out;
    return path;
  }
  // Looks at the top level of the scoped temporary folder only. Other files there are ignored, so
  // the count covers previews by their name prefix.
  std::size_t owned_files() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(tmp_.temp())) {
      count += entry.path().filename().string().starts_with("quorvex-temp-") ? 1 : 0;
    }
    return count;
  }
  // The machine's tools as detection finds them: FFmpeg and ImageMagick 6's convert.
  MetadataTools real_tools() const {
    // Every name other than "ffmpeg" is answered with convert, which takes the same poster
    // arguments.
    return {.find = [](std::string_view tool) -> Result<std::string> {
      return std::string(tool == "ffmpeg" ? "ffmpeg" : "convert");
    }};
  }

  testing::ScopedTmpdir tmp_{"mph-metadata-tmp"};
  testing::ScopedHome home_{"mph-metadata"};
};

TEST_F(Metadata, MediaRecords) {
  const auto wav = make("tone.wav", "-f lavfi -i sine=duration=1.5");
  const auto clip = make("clip.mp4", "-f lavfi -i testsrc=size=96x64:rate=25:duration=1 -pix_fmt yuv420p");
  const auto gif = make("MOVE.GIF", "-f lavfi -i testsrc=size=40x30:rate=10:duration=0.5");

  // The last entry is the sound file again, this time flagged as video, so that making its poster
  // fails while its duration can still be read.
  auto records = editor_metadata({{wav.string(), true, false},
                                  {clip.string(), true, true},
                                  {gif.string(), true, true},
                                  {wav.string(), true, true}},
                                 "trim", real_tools());
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 4u);
  const auto& audio = (*records)[0];
  // Exactly three keys, so a poster or playback movie added to a plain sound would show up here.
  EXPECT_EQ(audio.size(), 3u) << audio;
  EXPECT_NEAR(audio["duration"].get<double>(), 1.5, 0.05);

  const auto& video = (*records)[1];
  EXPECT_EQ(video["width"], 96);
  EXPECT_EQ(video["height"], 64);
  EXPECT_EQ(video["frameRate"], 25.0);
  ASSERT_TRUE(video.contains("poster"));
  EXPECT_TRUE(preview_storage::is_owned_preview(video["poster"]));

  const auto& moving = (*records)[2];
  for (const char* key : {"poster", "duration", "frameRate", "playbackPath"}) EXPECT_TRUE(moving.contains(key)) << key;
  // The source's extension is in capitals, so this also shows that a GIF is recognised whatever
  // its case.
  EXPECT_TRUE(moving["playbackPath"].get<std::string>().ends_with(".mp4"));

  EXPECT_FALSE((*records)[3].contains("poster")) << "a poster that fails leaves the record without one";
  // The failed poster of the fourth record must not leave a partial file, which would make this 4.
  EXPECT_EQ(owned_files(), 3u) << "posters of the two videos and one playback movie";
}

// The long side sets the scale: 1600 / 6000 applied to 4000 gives 1066.67, rounded to 1067. Both
// ways of making the poster must lead to the same record.
TEST_F(Metadata, LargeImageThroughEitherPoster) {
  const auto jpeg = make("big.jpg", "-f lavfi -i color=c=green:size=6000x4000 -frames:v 1");
  std::vector<std::string> asked;
  const auto expect_record = [&](const ordered_json& record) {
    EXPECT_EQ(record["width"], 6000);
    EXPECT_EQ(record["height"], 4000);
    EXPECT_EQ(record["posterWidth"], 1600);
    EXPECT_EQ(record["posterHeight"], 1067);
    // Read from the file itself, so the record's poster size is checked against what was really
    // written.
    auto size = png_size(record["poster"]);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (PixelSize{1600, 1067}));
  };

  MetadataTools failing_native = real_tools();
  // Answering nothing stands for a picture the native function could not handle, which sends the
  // call on to ImageMagick.
  failing_native.native_poster = [](const std::string&, const std::string&) { return std::nullopt; };
  auto through_magick = editor_metadata({{jpeg.string(), false, false}}, "crop", failing_native);
  ASSERT_TRUE(through_magick) << through_magick.error();
  expect_record((*through_magick)[0]);

  // The editor's own poster answers first; ImageMagick is then not needed at all.
  MetadataTools native{.find = [&](std::string_view tool) -> Result<std::string> {
    // Each lookup is noted and then refused, so needing a tool after all would be visible twice:
    // in the list and as a failed call.
    asked.emplace_back(tool);
    return fail(FailureKind::ToolMissing, "not here");
  }};
  native.native_poster = [](const std::string& source, const std::string& poster) -> std::optional<PixelSize> {
    const bool made = run_shell("ffmpeg -v error -i " + shell_quoted(source) + " -vf scale=1600:1067 -update 1 -y " +
                                shell_quoted(poster))
                          .second;
    // The answer is the source's size, not the poster's; the record's width and height come from
    // it.
    return made ? std::optional<PixelSize>(PixelSize{6000, 4000}) : std::nullopt;
  };
  // The video flag is set here and was clear above; with temporal false the file is treated as a
  // still image either way.
  auto through_native = editor_metadata({{jpeg.string(), false, true}}, "crop", native);
  ASSERT_TRUE(through_native) << through_native.error();
  expect_record((*through_native)[0]);
  EXPECT_TRUE(asked.empty());
}

TEST_F(Metadata, AFailureDeletesEverythingTheCallMade) {
  const auto clip = make("clip.mp4", "-f lavfi -i testsrc=size=32x32:rate=10:duration=1 -pix_fmt yuv420p");
  const fs::path text = home_.file("words.mp4", "no movie in here");
  const auto wav = make("tone.wav", "-f lavfi -i sine=duration=0.5");
  // One byte under the threshold, the closest value that must still be refused.
  const FreeSpace nearly_full = [] { return std::optional<std::uint64_t>(preview_storage::kThresholdBytes - 1); };
  MetadataTools short_of_space = real_tools();
  short_of_space.free_space = nearly_full;

  // The first two cases put a good clip before the failing file, so there is earlier work to
  // delete. A sound fails only in "crop" mode, which needs dimensions; MediaRecords accepts one in
  // "trim".
  const struct {
    std::vector<MetadataFile> files;
    std::string mode;
    MetadataTools tools;
    std::string error;
  } cases[] = {
      {{{clip.string(), true, true}, {text.string(), true, true}, {clip.string(), true, true}},
       "trim",
       real_tools(),
       "Couldn't read the duration of " + text.string()},
      {{{clip.string(), true, true}, {wav.string(), true, false}},
       "crop",
       real_tools(),
       "Couldn't read the dimensions of " + wav.string()},
      {{{clip.string(), true, true}}, "crop", short_of_space, std::string(preview_storage::kDiskSentence)},
      {{{text.string(), false, false}}, "crop", real_tools(), std::string(preview_storage::kDecodeSentence)},
  };
  // The cases share one temporary folder, so the count is taken after each to tie a leftover file
  // to its case.
  for (const auto& c : cases) {
    auto records = editor_metadata(c.files, c.mode, c.tools);
    ASSERT_FALSE(records) << *records;
    EXPECT_EQ(records.error(), c.error);
    EXPECT_EQ(owned_files(), 0u) << c.error;
  }
  // No files is a success with an empty array, which JSON keeps distinct from null.
  auto none = editor_metadata({}, "crop", real_tools());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ordered_json::array());
}

}  // namespace
}  // namespace mph::previews
