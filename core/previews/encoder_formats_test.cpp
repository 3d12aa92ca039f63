/*
 * Checks how format names are cut out of an encoder's help, how a program is keyed, and when an
 * answer comes from a run, from memory or from disk. The fake builds are shell scripts that add a
 * line to a log at each start, so the log's length tells a full probe, one start per probed
 * encoder, from a cached answer. The cache in memory belongs to the process and is shared by these
 * cases, so those that count builds start from the number they find.
 */
#include "core/previews/encoder_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/base/uuid.h"
#include "tests/fakes/scoped_home.h"
#include "tests/fakes/shell_output.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;
using testing_support::shell_quoted;
using Formats = std::vector<std::string>;

// A line counts only if it begins with the label once its outer blanks are cut, so "x Supported"
// is no match. Names may be split by any run of blanks, and a later formats line is ignored.
TEST(EncoderPixels, TheFirstFormatsLineDecides) {
  const struct {
    std::string help;
    Formats expected;
  } cases[] = {
      {"Encoder libx264 [H.264]:\n    Supported pixel formats: yuv420p yuvj420p nv12\n",
       {"yuv420p", "yuvj420p", "nv12"}},
      {"  Supported pixel formats:\tgray  \t rgb24\r\nSupported pixel formats: other\n", {"gray", "rgb24"}},
      {"Supported pixel formats:", {}},
      {"Supported pixel formats:   \n", {}},
      {"Codec 'nothing' is not recognized by FFmpeg.\n", {}},
      {"x Supported pixel formats: yuv420p\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_encoder_pixels(c.help), c.expected) << c.help;
}

// Needs an `ffmpeg` on the search path that has libx264 and png. The size matches even if other
// encoders are lacking, since those are listed with no formats.
TEST(EncoderPixels, RealFfmpegListsItsEncodersFormats) {
  auto formats = installed_encoder_pixels("ffmpeg");
  ASSERT_TRUE(formats) << formats.error();
  EXPECT_EQ(formats->size(), kProbedEncoders.size());
  const auto& x264 = formats->at("libx264");
  EXPECT_NE(std::find(x264.begin(), x264.end(), "yuv420p"), x264.end());
  EXPECT_TRUE(formats->at("png").size() > 0);
}

// A name without a slash is looked up, so its key starts with a full path. A path with a slash is
// kept as it is, and a missing file gets dashes for size and time.
TEST(EncoderPixels, ABareNameIsKeyedByTheFileTheSearchPathFinds) {
  const std::string key = probe_key("sh");
  EXPECT_TRUE(key.starts_with("/")) << key;
  EXPECT_EQ(probe_key("/nonexistent/ffmpeg"), "/nonexistent/ffmpeg:-:-");
}

// Fake FFmpeg builds that log each start and answer one help text.
class FakeBuilds : public ::testing::Test {
 protected:
  // The fresh name gives each build a key of its own, while all builds of a case write to one log.
  // The script ignores its arguments, so every encoder gets the same two formats; `delay` is in
  // seconds.
  fs::path build(const std::string& delay = "0") {
    const std::string name = "ffmpeg-" + new_uuid_v4();
    return home_.script(name, "echo start >> " + shell_quoted(log().string()) + "; sleep " + delay +
                                  "; echo 'Supported pixel formats: yuv420p rgb24'");
  }
  fs::path log() const { return home_.path() / "starts"; }
  // A log not yet written counts as no starts.
  std::size_t starts() const {
    std::ifstream file(log());
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(file), {}, '\n'));
  }
  testing::ScopedHome home_{"mph-encoders"};
};

TEST_F(FakeBuilds, ConcurrentFirstRequestsProbeOnce) {
  const auto fake = build("0.02");
  auto first = std::async(std::launch::async, [&] { return installed_encoder_pixels(fake.string()); });
  auto second = std::async(std::launch::async, [&] { return installed_encoder_pixels(fake.string()); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->at("flv"), (Formats{"yuv420p", "rgb24"}));
  // Two separate probes would have logged twice as many starts.
  EXPECT_EQ(starts(), kProbedEncoders.size()) << "the second request waits and reads the cache";
}

TEST_F(FakeBuilds, TheWarmUpRunsOnceAndARequestSharesItsProbe) {
  const auto fake = build("0.05");
  EXPECT_TRUE(warm_encoder_pixels(fake.string()));
  // The once-flag lasts as long as the process, so no other case may call the warm-up before this
  // one.
  EXPECT_FALSE(warm_encoder_pixels(fake.string())) << "once per process";
  // Asked while the warm-up runs, or after it, the request finds the one probe's answer.
  auto formats = installed_encoder_pixels(fake.string());
  ASSERT_TRUE(formats) << formats.error();
  EXPECT_EQ(formats->at("libx264"), (Formats{"yuv420p", "rgb24"}));
  EXPECT_EQ(starts(), kProbedEncoders.size());
}

TEST_F(FakeBuilds, AFifthBuildEmptiesTheCache) {
  while (cached_builds() < 4) ASSERT_TRUE(installed_encoder_pixels(build().string()));
  // The loop above fills the cache to its limit of four. The fifth build clears all of it before
  // storing its own answer, which leaves one.
  ASSERT_TRUE(installed_encoder_pixels(build().string()));
  EXPECT_EQ(cached_builds(), 1u);
}

TEST_F(FakeBuilds, ALaterProcessReadsTheKeptAnswerUntilTheProgramChanges) {
  const auto fake = build();
  ASSERT_TRUE(installed_encoder_pixels(fake.string()));
  // Empties the memory only; the file in the cache folder stays and must answer the next request.
  forget_cached_builds();
  auto kept = installed_encoder_pixels(fake.string());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->at("libx264"), (Formats{"yuv420p", "rgb24"}));
  EXPECT_EQ(starts(), kProbedEncoders.size()) << "the kept answer served the second process";
  // The same path holding another build (another size) is a new key: asked afresh.
  home_.script(fake.filename().string(), "echo start >> " + shell_quoted(log().string()) +
                                             "; echo 'Supported pixel formats: gray'  # another build");
  forget_cached_builds();
  auto changed = installed_encoder_pixels(fake.string());
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->at("flv"), Formats{"gray"});
  // One full probe for each of the two builds, and none for the request between them.
  EXPECT_EQ(starts(), 2 * kProbedEncoders.size());
}

TEST_F(FakeBuilds, AFailedProbeCachesNothing) {
  const std::size_t before = cached_builds();
  const fs::path missing = home_.path() / "absent-ffmpeg";
  auto failed = installed_encoder_pixels(missing.string());
  ASSERT_FALSE(failed);
  // The program cannot be started, and the system's own reason must be part of the message.
  EXPECT_NE(failed.error().find(std::strerror(ENOENT)), std::string::npos) << failed.error();
  EXPECT_EQ(cached_builds(), before);
  // The same path answered later is probed afresh.
  home_.script("absent-ffmpeg", "echo start >> " + shell_quoted(log().string()));
  auto later = installed_encoder_pixels(missing.string());
  ASSERT_TRUE(later) << later.error();
  // The failed attempt logged no start, so these all belong to the second one. Help without a
  // formats line is a valid answer with empty lists, not a failure.
  EXPECT_EQ(starts(), kProbedEncoders.size());
  EXPECT_TRUE(later->at("libx264").empty());
}

}  // namespace
}  // namespace mph::previews
