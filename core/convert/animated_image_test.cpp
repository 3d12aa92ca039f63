// Animated WebP kept whole: the container reading on bytes the test lays out, the free-space checks through
// an injected source, and the frames through Debian's ImageMagick and FFmpeg on animations FFmpeg encodes.
#include "core/convert/animated_image.h"
#include "tests/fakes/shell_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/base/uuid.h"
#include "core/jobs/conversion_jobs.h"
#include "tests/fakes/eventually.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::convert::animated_image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Appends the lowest byte first, as RIFF wants it: le(out, 1500, 3) adds DC 05 00. Bits above the
// given byte count are dropped without notice, so the caller picks a width that holds the value.
void le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Builds name, four-byte size and payload. An odd payload gets a padding byte that the size leaves
// out: "odd" is declared as 3 but takes 4 bytes, so a reader that steps by the size alone lands
// one byte short of the next chunk. Passing declared makes the size disagree with the bytes that
// follow.
std::string chunk(std::string_view name, const std::string& payload, std::optional<std::uint32_t> declared = {}) {
  std::string out(name);
  le(out, declared.value_or(static_cast<std::uint32_t>(payload.size())), 4);
  out += payload;
  if (payload.size() % 2 == 1) out += '\0';
  return out;
}

// A VP8X header for a canvas of that size with those flags.
std::string vp8x(std::uint8_t flags, std::uint32_t width, std::uint32_t height) {
  // One flag byte, three zero bytes and two 24-bit sizes make a payload of 10, so the chunk is 18
  // bytes and ends at byte 30 of the file.
  std::string payload(1, static_cast<char>(flags));
  payload += std::string(3, '\0');
  // The container stores each side minus one, which lets 16777216 fit into three bytes as FF FF
  // FF. A side of 0 would wrap round and come out as that same largest value.
  le(payload, width - 1, 3);
  le(payload, height - 1, 3);
  return chunk("VP8X", payload);
}

// Twelve zero bytes stand before the duration, and the rest is filler up to the asked size, so the
// default 16 is 12 + 3 + 1. The size must be at least 15, since size - 15 is unsigned and would
// wrap below that.
std::string frame(std::uint32_t duration, std::size_t size = 16) {
  std::string payload(12, '\0');
  le(payload, duration, 3);
  payload += std::string(size - 15, '\0');
  return chunk("ANMF", payload);
}

// The RIFF size counts the four letters WEBP and the chunks, but not the eight bytes of "RIFF" and
// the size itself.
std::string riff(const std::string& chunks) {
  std::string out = "RIFF";
  le(out, 4 + chunks.size(), 4);
  return out + "WEBP" + chunks;
}

// Inputs and scripts are placed in base(), apart from temp(), where the code under test works.
// That separation lets a test demand that temp() is empty or holds just the output.
class AnimatedImage : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = tmp_.base() / name;
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the path is handed on for reading.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path script(const std::string& name, const std::string& body) {
    fs::path path = tmp_.base() / name;
    // Closing the file within this statement matters here too: Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // A WebP that FFmpeg's libwebp_anim encoder writes from its test picture.
  fs::path encoded(const std::string& name, const std::string& args) {
    fs::path path = tmp_.base() / name;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a path. The arguments go to the shell as written, so callers quote their own
    // filters; only the path is quoted here.
    EXPECT_EQ(std::system(
                  ("ffmpeg -nostdin -v error -y " + args + " " + testing_support::shell_quoted(path.string())).c_str()),
              0);
    return path;
  }
  // What the temporary folder holds besides the given files.
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    // The order of a directory listing is unspecified, so this result is compared as a whole only
    // where at most one name is expected, and by its size otherwise.
    for (const auto& entry : fs::directory_iterator(tmp_.temp())) names.push_back(entry.path().filename().string());
    return names;
  }

  testing::ScopedTmpdir tmp_{"mph-animation-test"};
};

TEST_F(AnimatedImage, ReadsTheContainer) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::vector<std::uint32_t>> durations;  // none: not animated
    std::string failure;
  };
  // Built by hand to stop exactly at byte 30: 12 bytes of RIFF header, 8 of chunk header and 10 of
  // payload. The animation flag is set but no frame follows, so the expected answer is a failure
  // and not "not animated".
  std::string thirty = riff("");
  thirty += "VP8X";
  le(thirty, 10, 4);
  // The explicit length keeps the zero bytes, which would otherwise end the string after the flag
  // byte.
  thirty += std::string("\x02\0\0\0", 4);
  le(thirty, 9, 3);
  le(thirty, 9, 3);
  std::string many;
  // Exactly the permitted number of frames, so one table row shows that the limit itself is
  // accepted and another that a single frame more is refused.
  for (std::size_t i = 0; i < kMaxFrames; ++i) many += frame(1);
  const std::vector<Case> cases = {
      {"29 bytes", riff(vp8x(0x02, 8, 8)).substr(0, 29), std::nullopt, ""},
      {"only the header, animated", thirty, std::nullopt, "The animation contains no frames"},
      {"extended header without the animation flag", riff(vp8x(0x10, 8, 8) + frame(40)), std::nullopt, ""},
      {"simple lossy WebP", riff(chunk("VP8 ", std::string(30, '\0'))), std::nullopt, ""},
      {"not RIFF", "RIFX" + riff(vp8x(0x02, 8, 8) + frame(40)).substr(4), std::nullopt, ""},
      {"frames in order, other chunks skipped",
       riff(vp8x(0x02, 8, 8) + chunk("ANIM", std::string(6, '\0')) + frame(40) + chunk("EXIF", "odd") + frame(1500)),
       std::vector<std::uint32_t>{40, 1500}, ""},
      {"a zero duration counts as 1 ms", riff(vp8x(0x02, 8, 8) + frame(0)), std::vector<std::uint32_t>{1}, ""},
      {"a larger frame payload", riff(vp8x(0x02, 8, 8) + frame(70, 301)), std::vector<std::uint32_t>{70}, ""},
      {"a frame that runs past the end", riff(vp8x(0x02, 8, 8) + chunk("ANMF", std::string(16, '\0'), 1000)),
       std::nullopt, "Incomplete animated WebP file"},
      {"a frame payload under 16 bytes", riff(vp8x(0x02, 8, 8) + chunk("ANMF", std::string(15, '\0'))), std::nullopt,
       "Invalid or excessively large animation"},
      {"trailing bytes shorter than a chunk header", riff(vp8x(0x02, 8, 8) + frame(5)) + "1234567",
       std::vector<std::uint32_t>{5}, ""},
      {"10000 frames", riff(vp8x(0x02, 8, 8) + many), std::vector<std::uint32_t>(kMaxFrames, 1), ""},
      {"10001 frames", riff(vp8x(0x02, 8, 8) + many + frame(1)), std::nullopt,
       "Invalid or excessively large animation"},
  };
  for (const auto& c : cases) {
    auto info = animation_info(write("case.webp", c.bytes));
    // An empty failure text means that the reading must succeed. It is needed because rows for
    // failures and rows for files that are not animated both leave durations empty.
    if (!c.failure.empty()) {
      ASSERT_FALSE(info) << c.what;
      EXPECT_EQ(info.error(), c.failure) << c.what;
      continue;
    }
    ASSERT_TRUE(info) << c.what << ": " << info.error();
    // This has to stop the test on a mismatch, because the next step dereferences the optional
    // whenever durations are expected.
    ASSERT_EQ(info->has_value(), c.durations.has_value()) << c.what;
    if (c.durations) {
      EXPECT_EQ((*info)->frame_durations, *c.durations) << c.what;
    }
  }
  // The widest canvas the field can hold, stored as 16777215, shows that the reader adds the one
  // back without cutting the result to 24 bits.
  auto canvas = animation_info(write("canvas.webp", riff(vp8x(0x02, 16777216, 3) + frame(9))));
  ASSERT_TRUE(canvas && *canvas);
  EXPECT_EQ((*canvas)->canvas_width, 16777216u);
  EXPECT_EQ((*canvas)->canvas_height, 3u);
  // A file that cannot be read is a failure, unlike a readable file of another kind, which
  // succeeds with nothing inside.
  EXPECT_FALSE(animation_info(tmp_.base() / "missing.webp"));
}

TEST_F(AnimatedImage, FrameListGivesEachFrameItsTime) {
  // Milliseconds are padded to three decimals: 40 must become 0.040, as 0.40 would play ten times
  // too long. The values cover a part of a second, more than a second and the shortest time.
  EXPECT_EQ(frame_list({40, 1500, 1}),
            "ffconcat version 1.0\n"
            "file frame-000000.png\noption framerate 1000\nduration 0.040\n"
            "file frame-000001.png\noption framerate 1000\nduration 1.500\n"
            "file frame-000002.png\noption framerate 1000\nduration 0.001\n");
}

// Free space is asked before the work folder is made and again before any frame is written; refusals run
// no tool and leave no folder. The ImageMagick given cannot start, so reaching it shows as its own failure.
TEST_F(AnimatedImage, RefusesWorkThatCannotFit) {
  // 1000 × 1000 pixels × 4 bytes × 100 frames gives the 400000000 below. The input file itself has
  // a single small frame, so the refusals also show that convert reckons with the info it is
  // given.
  const AnimationInfo thousand{std::vector<std::uint32_t>(100, 40), 1000, 1000};
  const std::uint64_t needed = 400000000ull + kReserveBytes;
  EXPECT_EQ(needed_bytes(thousand), needed);
  // 2^24 × 2^24 × 4 is 2^50 bytes a frame, and 10000 of those are about 1.13e19, under the 1.84e19
  // that 64 bits hold, so the result must be exact and not saturated.
  EXPECT_EQ(needed_bytes({std::vector<std::uint32_t>(kMaxFrames, 1), 16777216, 16777216}),
            (1ull << 50) * kMaxFrames + kReserveBytes);  // the largest animation still fits in 64 bits

  const std::string preview = "Not enough free disk space for a preview. Free some space, then reopen the file.";
  const std::string frames =
      "Not enough free disk space to preserve every animation frame. Free some space and try again.";
  const fs::path input = write("in.webp", riff(vp8x(0x02, 8, 8) + frame(40)));
  const std::string no_magick = (tmp_.base() / "no-magick").string();
  struct Case {
    std::vector<std::optional<std::uint64_t>> answers;  // the first and the second question
    std::string failure;
  };
  // Both limits are inclusive. The bare reserve passes the first question but fails the second,
  // one byte under the full need fails, and the exact need goes through. An unknown amount of
  // space does not block the work.
  const std::vector<Case> cases = {
      {{kReserveBytes - 1}, preview},
      {{kReserveBytes, kReserveBytes}, frames},
      {{UINT64_MAX, needed - 1}, frames},
      {{UINT64_MAX, needed}, "No such file or directory (os error 2)"},
      {{std::nullopt, std::nullopt}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    std::size_t asked = 0;
    // The index stops at the last answer, so a row with one answer repeats it if asked again and
    // at() never throws.
    const FreeSpace free = [&]() { return c.answers.at(std::min(asked++, c.answers.size() - 1)); };
    auto made = convert(input, tmp_.temp() / "out.png", thousand, no_magick, "ffmpeg", "main", std::nullopt, free);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.failure);
    EXPECT_EQ(temp_entries(), std::vector<std::string>{}) << c.failure;
  }
}

TEST_F(AnimatedImage, KeepsEveryFrameAndItsTime) {
  // Frames 100 ms apart with two longer gaps, so that the times differ and the last is not the first.
  const auto animation = encoded("anim.webp",
                                 "-f lavfi -i testsrc=size=48x32:rate=10:duration=0.5 "
                                 "-vf setpts='(N*100+if(gte(N\\,2)\\,50\\,0)+if(gte(N\\,4)\\,200\\,0))/1000/TB' "
                                 "-fps_mode passthrough -c:v libwebp_anim -loop 0");
  // webpmux reads the container on its own: one row per frame, the duration in its seventh column.
  std::vector<std::uint32_t> durations;
  std::istringstream rows(
      testing_support::run_shell("webpmux -info " + testing_support::shell_quoted(animation.string())).first);
  for (std::string row; std::getline(rows, row);) {
    std::istringstream columns(row);
    std::string number, width, height, alpha, x, y, duration;
    // A row counts only if its first word starts with a digit and ends with a colon, which drops
    // the summary lines and the column heading. The cast is needed because isdigit is undefined
    // for negative char values.
    if (columns >> number >> width >> height >> alpha >> x >> y >> duration && number.ends_with(':') &&
        std::isdigit(static_cast<unsigned char>(number.front()))) {
      durations.push_back(static_cast<std::uint32_t>(std::stoul(duration)));
    }
  }
  // The filter puts the source frames at 0, 100, 250, 350 and 650 ms, so the gaps are 100, 150,
  // 100 and 300. Uneven times make a swapped, dropped or averaged duration visible in the last
  // comparison.
  ASSERT_GE(durations.size(), 3u);
  ASSERT_NE(durations.back(), durations.front());

  bool asked = false;
  auto made = prepare(animation, "main", std::nullopt, [&] {
    asked = true;
    return Tools{"convert-im6.q16", "ffmpeg"};
  });
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(*made);
  EXPECT_TRUE(asked);
  const fs::path apng = **made;
  EXPECT_EQ(apng.parent_path(), tmp_.temp());
  EXPECT_TRUE(apng.filename().string().starts_with("quorvex-temp-")) << apng;
  // The output is the one thing left, so the work folder with the composed frames has been removed
  // on success as well.
  EXPECT_EQ(temp_entries(), std::vector<std::string>{apng.filename().string()});

  const auto listed = nlohmann::json::parse(
      testing_support::run_shell(
          "ffprobe -v error -of json -show_entries packet=duration_time -show_entries stream=codec_name " +
          testing_support::shell_quoted(apng.string()))
          .first);
  EXPECT_EQ(listed["streams"][0]["codec_name"], "apng");
  std::vector<std::uint32_t> delays;
  for (const auto& packet : listed["packets"]) {
    // ffprobe gives seconds as decimal text. The product with 1000 can land just below a whole
    // number, and a plain cast would then lose a millisecond, so it is rounded first.
    delays.push_back(
        static_cast<std::uint32_t>(std::lround(std::stod(packet["duration_time"].get<std::string>()) * 1000)));
  }
  EXPECT_EQ(delays, durations);
}

// The two stills take different paths: the lossy one has no extended header, while the one with
// alpha has it but lacks the animation flag. Both must succeed with an empty result.
TEST_F(AnimatedImage, LeavesStillImagesAloneAndNamesTheMissingTool) {
  const auto lossy = encoded("still.webp", "-f lavfi -i testsrc=size=16x16 -frames:v 1 -c:v libwebp");
  const auto with_alpha =
      encoded("alpha.webp", "-f lavfi -i testsrc=size=16x16,format=rgba -frames:v 1 -c:v libwebp -pix_fmt yuva420p");
  for (const auto& still : {lossy, with_alpha}) {
    bool asked = false;
    auto made = prepare(still, "main", std::nullopt, [&] {
      asked = true;
      return Tools{};
    });
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(*made) << still;
    EXPECT_FALSE(asked) << "no tool is even looked for: " << still;
  }
  const fs::path animated = write("a.webp", riff(vp8x(0x02, 8, 8) + frame(40)));
  struct Missing {
    Tools tools;
    std::string failure;
  };
  // ImageMagick is named first when both tools are missing, so the order of the two checks is part
  // of what is tested.
  for (const auto& c :
       std::vector<Missing>{{{}, "ImageMagick is needed to preserve this animated WebP"},
                            {{std::nullopt, "ffmpeg"}, "ImageMagick is needed to preserve this animated WebP"},
                            {{"convert-im6.q16", std::nullopt}, "FFmpeg is needed to preserve this animation"}}) {
    auto made = prepare(animated, "main", std::nullopt, [&] { return c.tools; });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.failure);
  }
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

TEST_F(AnimatedImage, AToolThatFailsLeavesNothing) {
  const fs::path animated = write("a.webp", riff(vp8x(0x02, 8, 8) + frame(40)));
  // Two lines show that the failure carries the whole standard error, line breaks included, and
  // not just its first or last line.
  const auto failing = script("magick", "echo 'first line' >&2; echo 'second line' >&2; exit 1");
  auto made = prepare(animated, "main", std::nullopt, [&] { return Tools{failing.string(), "ffmpeg"}; });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Couldn\u2019t preserve the animated image: first line\nsecond line\n");
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

// A cancel during the FFmpeg run kills it, and the half-written output and the work folder go.
TEST_F(AnimatedImage, ACancelRemovesTheOutputAndTheWorkFolder) {
  const fs::path animated = write("a.webp", riff(vp8x(0x02, 8, 8) + frame(40) + frame(60)));
  // It succeeds without writing a frame, so the run reaches the encoder at once; the encoder
  // script below never looks for the frames.
  const auto magick = script("magick", "exit 0");
  // The empty loop leaves the last argument in $last, which is where the output path stands. With
  // exec the sleep replaces the shell, so killing the started process ends the sleep too and
  // leaves no child behind.
  const auto ffmpeg = script("ffmpeg", "for last; do :; done; printf partial > \"$last\"; exec sleep 60");
  // The encoder has begun once its partial output is in the temporary folder, the one place it writes.
  const auto started = [&] {
    for (const auto& entry : fs::directory_iterator(tmp_.temp())) {
      std::ifstream in(entry.path());
      if (entry.is_regular_file() && std::string(std::istreambuf_iterator<char>(in), {}) == "partial") return true;
    }
    return false;
  };
  const std::string id = new_uuid_v4();
  // The job must exist before prepare runs, as the output and the processes are registered under
  // its identifier.
  ASSERT_TRUE(conversion_jobs::begin("main", id));
  // prepare blocks until its tools end, so it runs on another thread while this one cancels. The
  // lambda borrows locals declared before the future, whose destructor waits for the thread, so
  // they outlive it even if an assertion returns early.
  auto answer = std::async(std::launch::async, [&] {
    return prepare(animated, "main", id, [&] { return Tools{magick.string(), ffmpeg.string()}; });
  });
  ASSERT_TRUE(testing::eventually(started, 60s));
  EXPECT_EQ(temp_entries().size(), 2u);  // the work folder and the output
  ASSERT_TRUE(conversion_jobs::cancel("main", id));
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  auto made = answer.get();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Conversion cancelled");
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
  // No process is left on the job after the cancel, yet the job itself is still known: finish must
  // succeed once, as it does after an ordinary end.
  EXPECT_EQ(conversion_jobs::process_count("main", id), 0u);
  EXPECT_TRUE(conversion_jobs::finish("main", id));
}

}  // namespace
}  // namespace mph::convert::animated_image
