/*
 * Checks the playable test against files that ffmpeg makes on the spot, and then checks that
 * repeated calls do not hold on to memory. The first test covers real videos, sound alone, text
 * under a video name, a cut-off file and paths that are not files. The second compares the memory
 * in use before and after a run of checks, with a measure that depends on whether AddressSanitizer
 * is on.
 */
#include "core/previews/video_playable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature and GCC through its own macro. The test is
// nested because a compiler without __has_feature could not parse it on the same line as
// defined().
#define MPH_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MPH_ADDRESS_SANITIZER 1
#endif
#ifdef MPH_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

#include "tests/fakes/scoped_home.h"
#include "tests/fakes/shell_output.h"

namespace {

namespace fs = std::filesystem;
using mph::testing_support::run_shell;
using mph::testing_support::shell_quoted;

class VideoPlayable : public ::testing::Test {
 protected:
  fs::path make(const std::string& name, const std::string& arguments) {
    const fs::path path = home_.path() / name;
    const auto [out, ok] = run_shell("ffmpeg -v error " + arguments + " -y " + shell_quoted(path.string()) + " 2>&1");
    // This cannot be an ASSERT, since the function returns a value.
    EXPECT_TRUE(ok) << name << ": " << out;
    return path;
  }
  mph::testing::ScopedHome home_{"mph-playable"};
};

// Resident memory in bytes, from the kernel's page count. Under AddressSanitizer freed blocks stay resident
// in its quarantine, so there the figure is the heap still allocated.
std::size_t resident_bytes() {
#ifdef MPH_ADDRESS_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0;
  std::size_t resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

TEST_F(VideoPlayable, OnlyAFirstVideoFrameThatDecodes) {
  const auto clip =
      make("clip.mp4", "-f lavfi -i testsrc=size=320x240:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p");
  const auto webm = make("clip.webm", "-f lavfi -i testsrc=size=64x64:rate=10:duration=0.5 -c:v libvpx-vp9");
  const auto audio = make("sound.m4a", "-f lavfi -i sine=duration=0.5 -c:a aac");
  const fs::path text = home_.file("words.mp4", "this is a text file, not a movie\n");
  const fs::path truncated = home_.path() / "truncated.mp4";
  {
    std::ifstream in(clip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // ffmpeg writes an MP4's index at the end by default, so the first third of the file lacks
    // what a decoder needs to find the frames.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  }
  const struct {
    fs::path path;
    bool playable;
  } cases[] = {
      {clip, true},          {webm, true},       {audio, false},
      {text, false},         {truncated, false}, {home_.path() / "missing.mp4", false},
      {home_.path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(MPHPreviewVideoPlayable(c.path.c_str()), c.playable) << c.path;
  EXPECT_FALSE(MPHPreviewVideoPlayable(""));
  EXPECT_FALSE(MPHPreviewVideoPlayable(nullptr));
}

TEST_F(VideoPlayable, RepeatedChecksKeepNothingAlive) {
  const auto clip =
      make("clip.mp4", "-f lavfi -i testsrc=size=640x480:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p");
  // The first calls load the plugins and warm the allocator; what counts is what the next ones keep.
  // Sixty checks keeping one decoded 640×480 frame each (460 KB) would pass the bound twice over.
  constexpr int checks = 60;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(MPHPreviewVideoPlayable(clip.c_str()));
  const std::size_t before = resident_bytes();
  for (int i = 0; i < checks; ++i) ASSERT_TRUE(MPHPreviewVideoPlayable(clip.c_str())) << i;
  // The bound allows 12,582,912 / 60, about 210 KB a check, which is less than half of one decoded
  // frame of 640 × 480 × 1.5 = 460,800 bytes.
  EXPECT_LT(resident_bytes(), before + 12 * 1024 * 1024)
      << "each check would keep about " << (resident_bytes() - before) / checks << " bytes";
}

}  // namespace
