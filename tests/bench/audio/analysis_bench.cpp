// The editor's analysis of one 20-second window of a stereo FLAC file against FFmpeg only decoding the same
// window to raw floats, alternating, 5 runs each; the ratio is from the least time of each side (the run
// least disturbed on a shared machine). The figures go to the JSON file named by the first argument.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "editor/audio/analysis.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  constexpr int kRounds = 5;
  constexpr double kLimit = 1.5;
  const fs::path folder = fs::temp_directory_path() / ("mph-audio-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string flac = (folder / "music.flac").string();
  if (!mph::bench::run_quietly({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                "aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*3000*t)|0.3*sin(2*PI*660*t)+0.01*random(0):"
                                "s=44100:d=60",
                                "-sample_fmt", "s16", flac})
           .ok) {
    std::fprintf(stderr, "could not make the benchmark file with ffmpeg\n");
    return 1;
  }
  const std::string start = "20";
  double ours = 1e9, direct = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto run = mph::bench::run_quietly(
        {"ffmpeg", "-nostdin", "-v", "error", "-ss", start, "-t", "20", "-i", flac, "-f", "f32le", "-"});
    if (!run.ok) {
      std::fprintf(stderr, "ffmpeg failed to decode the window\n");
      return 1;
    }
    direct = std::min(direct, run.seconds);
    const std::atomic<bool> cancelled = false;
    const auto begin = std::chrono::steady_clock::now();
    const auto analysis = mph::editor::audio::analyse({.path = flac, .start = 20, .duration = 20}, cancelled);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    if (!analysis.ok() || analysis->frames != 20U * 44100) {
      std::fprintf(stderr, "the analysis failed: %s\n", analysis.ok() ? "short" : analysis.error().c_str());
      return 1;
    }
    ours = std::min(ours, took.count());
  }
  fs::remove_all(folder);

  const double ratio = ours / direct;
  std::printf("audio window   ours %.3f s, ffmpeg %.3f s, ratio %.3f (at most %.2f: %s)\n", ours, direct, ratio, kLimit,
              ratio <= kLimit ? "met" : "MISSED");
  if (argc > 1) {
    mph::bench::write_figures(argv[1], {{"stereoFlacWindow",
                                         {{"oursMs", std::round(ours * 10000) / 10},
                                          {"theirsMs", std::round(direct * 10000) / 10},
                                          {"ratio", std::round(ratio * 1000) / 1000},
                                          {"target", kLimit},
                                          {"within", ratio <= kLimit}}}});
  }
  return 0;
}
