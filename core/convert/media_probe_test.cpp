// The full-decode probe with Debian's FFmpeg on files FFmpeg makes from its own test sources, checked against
// what ffprobe says of the same files; afinfo is the bundle's shim, or a script where a report must be odd.
#include "core/convert/media_probe.h"
#include "tests/fakes/shell_output.h"
#include "tests/fakes/test_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/base/uuid.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class MediaProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("mph-probe-" + new_uuid_v4());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A file FFmpeg writes from the arguments given before the output path.
  fs::path make(const std::string& name, const std::string& args) {
    fs::path path = folder_ / name;
    const int status = std::system(
        ("ffmpeg -nostdin -v error -y " + args + " " + testing_support::shell_quoted(path.string())).c_str());
    EXPECT_EQ(status, 0) << args;
    return path;
  }

  fs::path script(const std::string& name, const std::string& body) {
    fs::path path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  static json ffprobe(const fs::path& file, const std::string& extra = "") {
    return json::parse(
        testing_support::run_shell("ffprobe -v error -of json -show_format -show_streams -count_frames " + extra + " " +
                                   testing_support::shell_quoted(file.string()))
            .first);
  }

  fs::path folder_;
};

// The decode must agree with ffprobe's reading of the same file: streams, codecs, sizes, rates, layouts,
// frames and duration.
TEST_F(MediaProbe, AgreesWithFfprobe) {
  struct Made {
    const char* name;
    std::string args;
    std::string probe_options;  // for ffprobe, where it needs to be told what the probe finds itself
    std::optional<std::string> alpha_format;
  };
  const std::string picture = "-f lavfi -i testsrc=size=64x48:rate=25:duration=1";
  const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1";
  const std::vector<Made> cases = {
      {"clip.mp4", picture + " " + sound + " -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2", ""},
      {"alpha.webm",
       "-f lavfi -i testsrc=size=64x48:rate=25:duration=1,format=yuva420p -c:v libvpx-vp9 -pix_fmt yuva420p", "",
       "yuva420p"},
      {"clip.ts", picture + " " + sound + " -c:v mpeg2video -c:a mp2", ""},
      {"tone.flac", sound + " -ac 2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = make(c.name, c.args);
    auto probe = probe_media_streams_blocking(file.string());
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_TRUE(probe->decode_succeeded);
    const json expected = ffprobe(file);
    std::size_t audio = 0, video = 0;
    for (const auto& stream : expected["streams"]) {
      if (stream["codec_type"] == "audio") {
        ASSERT_LT(audio, probe->audio.size());
        const auto& got = probe->audio[audio++];
        EXPECT_EQ(got.codec, stream["codec_name"]);
        EXPECT_EQ(std::to_string(got.sample_rate.value_or(0)), stream["sample_rate"]);
        EXPECT_EQ(got.channels.value_or(0), stream["channels"]);
        EXPECT_EQ(got.channel_layout.value_or(""), stream["channel_layout"]);
        EXPECT_EQ(got.sample_format.value_or(""), stream["sample_fmt"]);
      } else if (stream["codec_type"] == "video") {
        ASSERT_LT(video, probe->video.size());
        const auto& got = probe->video[video++];
        EXPECT_EQ(got.codec, stream["codec_name"]);
        EXPECT_EQ(got.width.value_or(0), stream["width"]);
        EXPECT_EQ(got.height.value_or(0), stream["height"]);
        EXPECT_EQ(got.pixel_format.value_or(""), c.alpha_format.value_or(stream["pix_fmt"].get<std::string>()));
        const auto rate = stream["avg_frame_rate"].get<std::string>();
        const double fps = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
        EXPECT_NEAR(got.frame_rate.value_or(0), fps, 0.01);
        EXPECT_EQ(probe->decoded_video_frames.value_or(0), std::stoull(stream["nb_read_frames"].get<std::string>()));
        if (stream.contains("sample_aspect_ratio")) {
          EXPECT_EQ(got.sample_aspect_ratio.value_or(""), stream["sample_aspect_ratio"]);
          EXPECT_EQ(got.display_aspect_ratio.value_or(""), stream["display_aspect_ratio"]);
        }
      }
    }
    EXPECT_EQ(audio, probe->audio.size());
    EXPECT_EQ(video, probe->video.size());
    EXPECT_NEAR(probe->duration_seconds.value_or(-1), std::stod(expected["format"]["duration"].get<std::string>()),
                0.011);
    EXPECT_NEAR(probe->decoded_duration_seconds.value_or(-1), 1.0, 0.1);
    if (audio > 0) {
      EXPECT_GT(probe->decoded_audio_bytes.value_or(0), 0u);
    }
  }
}

TEST_F(MediaProbe, FailsWithTheSentenceOfWhatWentWrong) {
  const auto mp4 = make("whole.mp4",
                        "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -f lavfi -i sine=duration=1 "
                        "-c:v libx264 -c:a aac -movflags +faststart");
  const fs::path cut = folder_ / "cut.mp4";
  {
    std::ifstream in(mp4, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const fs::path subtitles = folder_ / "words.srt";
  std::ofstream(subtitles) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
  const auto subtitle_only = make("words.mkv", "-i " + testing_support::shell_quoted(subtitles.string()));
  const fs::path noisy = script("ffmpeg-noisy", "printf 'line\\n%.0s' $(seq 1 900) >&2; printf '\\303' >&2; exit 3");

  struct Broken {
    const char* what;
    std::string path;
    ProbeOptions options;
    std::string starts;
  };
  const std::vector<Broken> cases = {
      {"a truncated MP4", cut.string(), {}, "FFmpeg could not fully decode the media output (exit 1): "},
      {"subtitles only",
       subtitle_only.string(),
       {},
       "FFmpeg decoded the file but found no parseable audio or video streams: "},
      {"a folder", folder_.string(), {}, "Media probe input does not exist: " + folder_.string()},
      {"nothing there",
       (folder_ / "none.mp4").string(),
       {},
       "Media probe input does not exist: " + (folder_ / "none.mp4").string()},
      {"no FFmpeg",
       mp4.string(),
       {.ffmpeg = (folder_ / "no-ffmpeg").string()},
       "Could not start FFmpeg media decode probe: No such file or directory"},
      {"a decode past its limit",
       mp4.string(),
       {.ffmpeg = script("ffmpeg-stuck", "echo stuck >&2; sleep 60").string(),
        .decode_limit = std::chrono::milliseconds(300)},
       "FFmpeg could not fully decode the media output (exit terminated by signal): stuck"},
      {"a long diagnostic keeps its end",
       mp4.string(),
       {.ffmpeg = noisy.string()},
       "FFmpeg could not fully decode the media output (exit 3): "},
  };
  for (const auto& c : cases) {
    auto probe = probe_media_streams_blocking(c.path, c.options);
    ASSERT_FALSE(probe) << c.what;
    EXPECT_TRUE(probe.error().starts_with(c.starts)) << c.what << ": " << probe.error();
  }
  // The tail counts characters, not bytes, and is trimmed: 4000 of them, the replaced byte last.
  auto noisy_probe = probe_media_streams_blocking(mp4.string(), {.ffmpeg = noisy.string()});
  const std::string tail = noisy_probe.error().substr(noisy_probe.error().find("): ") + 3);
  EXPECT_TRUE(tail.ends_with("line\n\xEF\xBF\xBD")) << tail.substr(tail.size() - 20);
  EXPECT_EQ(tail.size(), 3999 + 3u);
}

TEST_F(MediaProbe, InputArgumentsFollowTheExtension) {
  struct Named {
    std::string name;
    std::vector<std::string> before_input;
  };
  const std::vector<Named> cases = {
      {"a.TS", {"-f", "mpegts"}},
      {"a.mts", {"-f", "mpegts"}},
      {"a.M2TS", {"-f", "mpegts"}},
      {"a.tsx", {}},
      {"plain", {}},
      {".ts", {}},
      {"a.\xFFts", {}},
  };
  for (const auto& c : cases) {
    const std::string path = (folder_ / c.name).string();
    auto args = ffmpeg_probe_input_arguments(path);
    ASSERT_TRUE(args) << c.name;
    auto expected = c.before_input;
    expected.insert(expected.end(), {"-i", path});
    EXPECT_EQ(*args, expected) << c.name;
  }
}

// An SD2 file as the afconvert shim writes it, read through the afinfo shim and decoded as raw PCM.
TEST_F(MediaProbe, Sd2OpensAsTheRawPcmAfinfoDescribes) {
  const auto wav = make("tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -ac 2");
  const fs::path sd2 = folder_ / "take.sd2";
  const std::string shims = mph::test_paths::shim_dir;
  ASSERT_EQ(std::system((testing_support::shell_quoted(shims + "/afconvert") + " " +
                         testing_support::shell_quoted(wav.string()) + " -o " +
                         testing_support::shell_quoted(sd2.string()) + " -f Sd2f -d BEI16")
                            .c_str()),
            0);
  const ProbeOptions options{.afinfo = shims + "/afinfo"};
  auto args = ffmpeg_probe_input_arguments(sd2.string(), options);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(*args, (std::vector<std::string>{"-f", "s16be", "-ar", "22050", "-ac", "2", "-i", sd2.string()}));
  auto probe = probe_media_streams_blocking(sd2.string(), options);
  ASSERT_TRUE(probe) << probe.error();
  ASSERT_EQ(probe->audio.size(), 1u);
  EXPECT_EQ(probe->audio[0].codec, "pcm_s16be");
  EXPECT_EQ(probe->audio[0].sample_rate, 22050u);
  EXPECT_NEAR(probe->decoded_duration_seconds.value_or(0), 1.0, 0.01);
}

TEST_F(MediaProbe, Sd2ReportsThatDoNotFit) {
  const fs::path sd2 = folder_ / "x.sd2";
  std::ofstream(sd2) << "data";
  const std::string unsupported = "afinfo did not report a supported PCM SD2 structure: ";
  struct Report {
    const char* what;
    std::string body;
    std::string expected;  // the arguments before "-i", or the start of the failure
  };
  const auto line = [](const std::string& format) {
    return "echo 'File: x.sd2'; echo '  Data format:     " + format + "'";
  };
  const std::vector<Report> cases = {
      {"8-bit big-endian", line("1 ch, 8000 Hz, lpcm (0x0000000E) 8-bit big-endian signed integer"), "s8 8000 1"},
      {"8-bit little-endian", line("1 ch, 8000 Hz, lpcm (0x0000000C) 8-bit little-endian signed integer"), "s8 8000 1"},
      {"24-bit", line("2 ch, 44100 Hz, lpcm (0x0000000E) 24-bit big-endian signed integer"), "s24be 44100 2"},
      {"16-bit little-endian", line("2 ch, 44100 Hz, lpcm (0x0000000C) 16-bit little-endian signed integer"),
       unsupported},
      {"float", line("2 ch, 44100 Hz, lpcm (0x00000009) 32-bit big-endian float"), unsupported},
      {"unsigned", line("2 ch, 44100 Hz, lpcm (0x0000000A) 8-bit unsigned integer"), unsupported},
      {"no channels", line("0 ch, 44100 Hz, lpcm (0x0000000E) 16-bit big-endian signed integer"), unsupported},
      {"no rate", line("2 ch, 0 Hz, lpcm (0x0000000E) 16-bit big-endian signed integer"), unsupported},
      {"only the first format line counts",
       line("2 ch, 44100 Hz, aac (0x00000000) 0 bits/channel") + "; " +
           line("2 ch, 44100 Hz, lpcm (0x0000000E) 16-bit big-endian signed integer"),
       unsupported},
      {"no format line", "echo 'File: x.sd2'", unsupported + "File: x.sd2"},
      {"afinfo fails", "echo 'AudioFileOpen failed' >&2; exit 1",
       "afinfo could not validate the SD2 output: AudioFileOpen failed"},
      {"afinfo hangs", "sleep 60", "afinfo could not validate the SD2 output: "},
  };
  for (const auto& c : cases) {
    const ProbeOptions options{.afinfo = script("afinfo", c.body).string(), .afinfo_limit = std::chrono::seconds(3)};
    auto args = ffmpeg_probe_input_arguments(sd2.string(), options);
    if (c.expected.find(':') == std::string::npos) {
      ASSERT_TRUE(args) << c.what << ": " << args.error();
      std::string joined;
      for (std::size_t i = 1; i + 2 < args->size(); i += 2) joined += (joined.empty() ? "" : " ") + (*args)[i];
      EXPECT_EQ(joined, c.expected) << c.what;
    } else {
      ASSERT_FALSE(args) << c.what;
      EXPECT_TRUE(args.error().starts_with(c.expected)) << c.what << ": " << args.error();
    }
  }
  auto missing = ffmpeg_probe_input_arguments(sd2.string(), {.afinfo = (folder_ / "no-afinfo").string()});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not inspect SD2 metadata with afinfo: ")) << missing.error();
}

TEST(MediaProbeText, NumberBeforeText) {
  struct Case {
    const char* text;
    const char* marker;
    std::uint64_t largest;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases = {
      {"2 ch, 44100 Hz", " ch", 0xFFFF, 2},
      {"2 ch, 44100 Hz", " Hz", 0xFFFFFFFF, 44100},
      {"x 16,,-bit", "-bit", 0xFFFF, 16},
      {"+24-bit", "-bit", 0xFFFF, 24},
      {"0 ch", " ch", 0xFFFF, 0},
      {"65536 ch", " ch", 0xFFFF, std::nullopt},
      {" ch", " ch", 0xFFFF, std::nullopt},
      {"a2 ch", " ch", 0xFFFF, std::nullopt},
      {"+ ch", " ch", 0xFFFF, std::nullopt},
      {"2 Hz", " ch", 0xFFFF, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number_before_text(c.text, c.marker, c.largest), c.value) << c.text;
  EXPECT_EQ(diagnostic_tail("h\xC3\xA9llo", 4), "\xC3\xA9llo");
  EXPECT_EQ(diagnostic_tail("abc", 10), "abc");
}

}  // namespace
}  // namespace mph::convert
