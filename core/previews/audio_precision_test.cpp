/*
 * Tests the report parser on literal text, then the whole path through a child process. The
 * process tests use either the afinfo shim on real audio files or a small shell script that plays
 * afinfo and prints, fails or hangs as the case needs. The fixture gives each test a folder of its
 * own, which holds the scripts, audio files and markers and is removed afterwards.
 */
#include "core/previews/audio_precision.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/base/paths.h"
#include "core/base/uuid.h"
#include "core/previews/editor_tools.h"
#include "tests/fakes/shell_output.h"
#include "tests/fakes/test_paths.h"

namespace mph::core_audio_precision {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ParseSourcePrecision, ReadsTheBitDepthLineElseCompressedDataFormat) {
  struct Case {
    std::string report;
    std::optional<std::pair<std::string, int>> expected;
  };
  // Both lines differ from the rejected ones below in small ways that matter: the codec name
  // follows a comma and a space without quotes, and the channel has 0 bits.
  const std::string mp3 = "Data format:     2 ch,  44100 Hz, .mp3 (0x00000000) 0 bits/channel, 0 bytes/packet";
  const std::string aac = "Data format:     2 ch,  44100 Hz, aac  (0x00000000) 0 bits/channel, 0 bytes/packet";
  const std::vector<Case> cases = {
      {"File: a.wav\n  source bit depth: I16\n", std::pair{"integer", 16}},
      {"source bit depth: F32", std::pair{"float", 32}},
      {"source bit depth: F64\r\n", std::pair{"float", 64}},
      {"source bit depth: I+24", std::pair{"integer", 24}},
      {"source bit depth: I8", std::pair{"integer", 8}},
      // The first bit-depth line decides alone, even against a Data format line that would match.
      {"source bit depth: I20\n" + mp3, std::nullopt},
      {"source bit depth: F16\n" + aac, std::nullopt},
      {"source bit depth: i16", std::nullopt},
      {"source bit depth: I", std::nullopt},
      {"source bit depth: I+", std::nullopt},
      {"source bit depth: I16x", std::nullopt},
      {"source bit depth: I70000", std::nullopt},
      {"source bit depth:   ", std::nullopt},
      {"source bit depth: I16\nsource bit depth: F32", std::pair{"integer", 16}},
      {"----\n" + mp3 + "\n", std::pair{"float", 32}},
      {aac, std::pair{"float", 32}},
      // Only the first Data format line is looked at, and only for compressed MP3 or AAC.
      {"Data format: 2 ch, 44100 Hz, lpcm (0x0000000C) 16-bit little-endian signed integer\n" + aac, std::nullopt},
      {"Data format: 2 ch, 44100 Hz, 'aac ' (0x00000000) 0 bits/channel", std::nullopt},
      {"Data format: 2 ch, 44100 Hz, aac  (0x00000000) 16 bits/channel", std::nullopt},
      {"nothing here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_source_precision(c.report);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.report;
      // A case that expects nothing ends here, since the checks below read both the result and the
      // expected pair.
      continue;
    }
    ASSERT_TRUE(got) << c.report;
    EXPECT_EQ(got->kind, c.expected->first) << c.report;
    EXPECT_EQ(got->bits, c.expected->second) << c.report;
  }
}

class ReadSourcePrecision : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the private temporary folder, where the tools may write.
    folder_ = paths::private_temp_dir().value() / ("mph-precision-" + new_uuid_v4());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The file name is fixed, so a second call within one test replaces the first script. The
  // temporary stream closes at the end of its statement, so the text is on disk before the file is
  // made executable and run.
  std::string script(const std::string& body) {
    const auto path = folder_ / "afinfo";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  // A one-second 16-bit mono WAV of silence.
  std::string wav() {
    const auto path = folder_ / "tone.wav";
    std::ofstream out(path, std::ios::binary);
    // Both helpers write the lowest byte first, as WAV requires, whatever the byte order of the
    // machine: 16000 is 0x3E80 and goes out as 80 3E 00 00.
    auto u32 = [&](std::uint32_t v) { out.put(v & 0xff).put((v >> 8) & 0xff).put((v >> 16) & 0xff).put(v >> 24); };
    auto u16 = [&](std::uint16_t v) { out.put(v & 0xff).put(v >> 8); };
    const std::uint32_t bytes = 8000 * 2;
    out << "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus 16000 bytes of samples.
    u32(36 + bytes);
    out << "WAVEfmt ";
    // The format chunk in order: its length of 16, PCM, one channel, 8000 frames a second, 16000
    // bytes a second, 2 bytes a frame, 16 bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(8000 * 2);
    u16(2);
    u16(16);
    out << "data";
    u32(bytes);
    out << std::string(bytes, '\0');
    return path.string();
  }

  fs::path folder_;
};

TEST_F(ReadSourcePrecision, TheShimReportsAWavesPrecision) {
  auto got = read_source_precision(std::string(mph::test_paths::shim_dir) + "/afinfo", wav());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->kind, "integer");
  EXPECT_EQ(got->bits, 16);
}

TEST_F(ReadSourcePrecision, TheShimReadsWhatFfmpegWrote) {
  const struct {
    std::string name;
    std::string encoding;
    std::string kind;
    int bits;
  } cases[] = {
      {"s16.wav", "-c:a pcm_s16le", "integer", 16},
      {"s24.wav", "-c:a pcm_s24le", "integer", 24},
      {"f32.wav", "-c:a pcm_f32le", "float", 32},
      {"f64.wav", "-c:a pcm_f64le", "float", 64},
      {"s24.flac", "-c:a flac -sample_fmt s32", "integer", 24},
      {"tone.mp3", "-c:a libmp3lame", "float", 32},
      {"tone.m4a", "-c:a aac", "float", 32},
  };
  for (const auto& c : cases) {
    const auto path = folder_ / c.name;
    // FFmpeg carries 24-bit samples in its 32-bit format, so s32 alone does not state the real
    // depth; this option tells the FLAC encoder that 24 bits count.
    const std::string bits = c.name == "s24.flac" ? " -bits_per_raw_sample 24" : "";
    const auto [out, made] =
        testing_support::run_shell("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.3 " + c.encoding + bits +
                                   " -y " + testing_support::shell_quoted(path.string()) + " 2>&1");
    ASSERT_TRUE(made) << c.name << ": " << out;
    auto got = read_source_precision(std::string(mph::test_paths::shim_dir) + "/afinfo", path.string());
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->kind, c.kind) << c.name;
    EXPECT_EQ(got->bits, c.bits) << c.name;
  }
}

// The script prints a valid depth line and still exits with 1, which proves that the status
// outranks the report. The leading space and the final newline would reveal any trimming of the
// error text.
TEST_F(ReadSourcePrecision, AFailedRunAnswersItsErrorOutputUnchanged) {
  auto got = read_source_precision(script("echo 'source bit depth: I16'; printf ' not a file\\n' >&2; exit 1"), "/x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), " not a file\n");
}

TEST_F(ReadSourcePrecision, AReportWithoutPrecisionIsUnreadable) {
  auto got = read_source_precision(script("echo 'Data format: 2 ch, 44100 Hz, lpcm'"), "/x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kUnreadable);
}

// The script writes down the pid of a background sleep and then waits for it, so both are still
// running when the 300 ms are over.
TEST_F(ReadSourcePrecision, ARunPastTheLimitIsKilledWithWhatItStarted) {
  const auto marker = folder_ / "grandchild.pid";
  auto got = read_source_precision(script("sleep 30 & echo $! > " + marker.string() + "; wait"), "/x", 300ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), previews::kTooLong);
  std::ifstream in(marker);
  pid_t grandchild = 0;
  in >> grandchild;
  // Guards the loop below: the pid stays 0 when the marker could not be read, and kill() with pid
  // 0 addresses the test's own process group.
  ASSERT_GT(grandchild, 0);
  // The whole group went: the sleep the script started is gone too (a zombie until init reaps it at most).
  for (int i = 0; i < 250 && ::kill(grandchild, 0) == 0; ++i) {
    std::ifstream state("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, status;
    // The stat line begins with pid, name in parentheses and state; "(sleep)" holds no space, so
    // the third word is the state.
    state >> pid >> name >> status;
    if (status == "Z" || !state) break;
    usleep(20'000);
  }
  // Read afresh because the loop may also have ended by running out of rounds, and then a sleep
  // still alive has to fail the test.
  std::ifstream state("/proc/" + std::to_string(grandchild) + "/stat");
  std::string pid, name, status;
  state >> pid >> name >> status;
  EXPECT_TRUE(!state || status == "Z");
}

TEST_F(ReadSourcePrecision, AProgramThatCannotStartGivesTheSystemText) {
  auto got = read_source_precision((folder_ / "absent").string(), "/x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mph::core_audio_precision
