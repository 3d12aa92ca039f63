// The media probe's full decode against FFmpeg decoding the same file to its null output with nothing else
// asked of it (`ffmpeg -i f -f null -`), alternating, 7 runs each. The ratio is the probe's time over
// the bare decode's, from the least time of each: on a shared machine that is the run least disturbed by
// others, and both sides get the same chances. The figures go to the JSON file named by the first argument, when one is
// given.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/uuid.h"
#include "core/convert/media_probe.h"
#include "tests/bench/quiet_run.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kLimit = 1.05;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::temp_directory_path() / ("mph-probe-bench-" + mph::new_uuid_v4());
  fs::create_directories(folder);
  const std::string clip = (folder / "clip.mp4").string();
  if (!mph::bench::run_quietly({"ffmpeg",
                                "-nostdin",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc2=size=1280x720:rate=30:duration=20",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:sample_rate=48000:duration=20",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "veryfast",
                                "-pix_fmt",
                                "yuv420p",
                                "-c:a",
                                "aac",
                                "-ac",
                                "2",
                                clip})
           .ok) {
    std::fprintf(stderr, "could not make the benchmark clip with ffmpeg\n");
    return 1;
  }

  std::vector<double> probe_s, bare_s;
  std::uint64_t frames = 0;
  for (int round = 0; round < 7; ++round) {
    auto start = Clock::now();
    if (!mph::bench::run_quietly({"ffmpeg", "-nostdin", "-i", clip, "-f", "null", "-"}).ok) return 1;
    bare_s.push_back(seconds_since(start));
    start = Clock::now();
    auto probe = mph::convert::probe_media_streams_blocking(clip);
    probe_s.push_back(seconds_since(start));
    if (!probe) {
      std::fprintf(stderr, "probe failed: %s\n", probe.error().c_str());
      return 1;
    }
    frames = probe->decoded_video_frames.value_or(0);
  }
  fs::remove_all(folder);

  const double ratio = least(probe_s) / least(bare_s);
  std::printf(
      "media probe of a 20 s 720p clip (%llu frames): probe %.3f s, ffmpeg -f null %.3f s, ratio %.3f "
      "(at most %.2f: %s)\n",
      static_cast<unsigned long long>(frames), least(probe_s), least(bare_s), ratio, kLimit,
      ratio <= kLimit ? "met" : "MISSED");
  if (argc > 1) {
    const auto now = std::chrono::system_clock::now();
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    nlohmann::ordered_json out;
    out["unixTime"] = stamp;
    out["cores"] = std::thread::hardware_concurrency();
    out["probe"] = {{"probeMs", static_cast<long>(least(probe_s) * 1000)},
                    {"nullDecodeMs", static_cast<long>(least(bare_s) * 1000)},
                    {"ratio", std::round(ratio * 1000) / 1000},
                    {"limit", kLimit},
                    {"within", ratio <= kLimit}};
    std::ofstream(argv[1]) << out.dump(2) << "\n";
  }
  return 0;
}
