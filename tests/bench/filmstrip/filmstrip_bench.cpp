// The trim timeline's filmstrip of a 3-minute 720p clip against the ten FFmpeg runs that make the same
// frames one by one at the same times and size, one run each side; the figures go to the JSON file named by
// the first argument, when one is given.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/uuid.h"
#include "editor/timeline/filmstrip.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Has to agree with duration=180 in the clip's source below: the seek times and decode_filmstrip
// both work from this number, not from the file.
constexpr double kDuration = 180;
constexpr double kLimit = 0.5;

}  // namespace

int main(int argc, char** argv) {
  using mph::editor::timeline::kFilmstripFrames;
  const fs::path folder = fs::temp_directory_path() / ("mph-filmstrip-bench-" + mph::new_uuid_v4());
  fs::create_directories(folder);
  const std::string clip = (folder / "clip.mp4").string();
  if (!mph::bench::run_quietly({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                "testsrc2=size=1280x720:rate=30:duration=180", "-c:v", "libx264", "-preset", "veryfast",
                                "-pix_fmt", "yuv420p", clip})
           .ok) {
    std::fprintf(stderr, "could not make the benchmark clip with ffmpeg\n");
    return 1;
  }

  // One name serves every run, so each overwrites the last; -y keeps ffmpeg from refusing to.
  const std::string frame = (folder / "f.png").string();
  auto start = Clock::now();
  for (std::size_t i = 0; i < kFilmstripFrames; ++i) {
    // The product is a double, so the division keeps fractions. With ten frames the step is 18 s:
    // 0, 18, 36 and so on up to 162, never the clip's very end.
    const double t = static_cast<double>(i) * kDuration / kFilmstripFrames;
    // With -ss before -i, ffmpeg seeks in the input instead of decoding everything up to t. 160x90
    // keeps the clip's 16:9 shape and matches the height of 90 asked of decode_filmstrip.
    if (!mph::bench::run_quietly({"ffmpeg", "-nostdin", "-y", "-ss", std::to_string(t), "-i", clip, "-frames:v", "1",
                                  "-s", "160x90", frame})
             .ok) {
      std::fprintf(stderr, "ffmpeg could not make frame %zu\n", i);
      return 1;
    }
  }
  const double direct = std::chrono::duration<double>(Clock::now() - start).count();

  std::size_t made = 0;
  start = Clock::now();
  mph::editor::timeline::decode_filmstrip(
      clip, kDuration, 90, [] { return false; }, [&](std::size_t, mph::editor::timeline::Thumbnail) { ++made; });
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  // Both timings are already taken, so the clean-up counts for neither, and it also happens when
  // the frame count is wrong.
  fs::remove_all(folder);
  if (made != kFilmstripFrames) {
    std::fprintf(stderr, "the filmstrip made %zu of %zu frames\n", made, kFilmstripFrames);
    return 1;
  }

  const double ratio = ours / direct;
  std::printf("filmstrip       ours %.3f s, ten ffmpeg runs %.3f s, ratio %.3f (at most %.2f: %s)\n", ours, direct,
              ratio, kLimit, ratio <= kLimit ? "met" : "MISSED");
  // The verdict uses the unrounded ratio: 0.5004 is stored as 0.5 with "within" false.
  const nlohmann::json filmstrip{{"oursMs", std::lround(ours * 1000)},
                                 {"theirsMs", std::lround(direct * 1000)},
                                 {"ratio", std::round(ratio * 1000) / 1000},
                                 {"target", kLimit},
                                 {"within", ratio <= kLimit}};
  if (argc > 1) mph::bench::write_figures(argv[1], {{"filmstrip", filmstrip}});
  return 0;
}
