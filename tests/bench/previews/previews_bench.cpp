// The editors' preview material against the bare FFmpeg runs it stands for, alternating, 5 runs each; each
// ratio is from the least time of each side (the run least disturbed on a shared machine): a poster and a
// GIF movie against the same command lines run directly, the metadata of a 1080p clip against its two
// FFmpeg runs, the playability check against FFmpeg decoding one 64 by 64 frame, and a pixel-format miss
// against the 27 help runs it makes (a hit is reported beside it). The figures go to the JSON file named by
// the first argument, when one is given.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/uuid.h"
#include "core/previews/editor_metadata.h"
#include "core/previews/encoder_formats.h"
#include "core/previews/posters.h"
#include "core/previews/video_playable.h"
#include "tests/bench/quiet_run.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr int kRounds = 5;

// Times one step, including any clean-up done inside it. A step that returns false ends the whole
// program, so a quick failure can never pass for a least time.
double seconds_of(const std::function<bool()>& work) {
  const auto start = Clock::now();
  if (!work()) {
    std::fprintf(stderr, "a benchmark step failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One comparison. Both times start at 1e9 s so that the first round's std::min takes the real
// sample; limit is the highest ratio of ours to bare that still counts as met, and name is both
// the printed label and the JSON key.
struct Figure {
  std::string name;
  double ours = 1e9;
  double bare = 1e9;
  double limit = 0;
};

// The argument builders return the list without the program, while run_quietly expects it first.
// The list is taken by value, so the caller's copy stays as it was.
Args with_program(Args args) {
  args.insert(args.begin(), "ffmpeg");
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mph::previews;
  const fs::path folder = fs::temp_directory_path() / ("mph-previews-bench-" + mph::new_uuid_v4());
  fs::create_directories(folder);
  const std::string clip = (folder / "clip.mp4").string();
  const std::string gif = (folder / "clip.gif").string();
  // Five seconds of 1080p for the poster, metadata and playability steps, long enough to hold the
  // poster time of 2 s; the small GIF is for the movie step.
  if (!mph::bench::run_quietly({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                "testsrc2=size=1920x1080:rate=30:duration=5", "-c:v", "libx264", "-preset", "veryfast",
                                "-pix_fmt", "yuv420p", clip})
           .ok ||
      !mph::bench::run_quietly(
           {"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=480x270:rate=10:duration=3", gif})
           .ok) {
    std::fprintf(stderr, "could not make the benchmark clips with ffmpeg\n");
    return 1;
  }
  const std::string direct_out = (folder / "direct.png").string();
  const std::string direct_movie = (folder / "direct.mp4").string();

  // A limit of 1.05 allows 5 % over the bare run: 0.104 s against 0.100 s is 1.04 and met, 0.106 s
  // is 1.06 and missed.
  Figure poster{"poster", 1e9, 1e9, 1.05};
  Figure movie{"gifMovie", 1e9, 1e9, 1.05};
  Figure metadata{"metadata", 1e9, 1e9, 1.1};
  Figure playable{"playability", 1e9, 1e9, 1.5};
  Figure formats{"pixelFormatMiss", 1e9, 1e9, 1.05};
  double hit = 1e9;
  // Answers every lookup with plain "ffmpeg", the same name the bare runs use, so both sides start
  // the same program. The return type is spelled out because a bare std::string would not match
  // the Result that find gives.
  const MetadataTools tools{.find = [](std::string_view) -> mph::Result<std::string> { return std::string("ffmpeg"); }};

  // Within a round each bare run comes right before its counterpart, so a busy spell tends to hit
  // both. The minima are kept separately, so a ratio may pair times from different rounds.
  for (int round = 0; round < kRounds; ++round) {
    poster.bare =
        std::min(poster.bare, seconds_of([&] {
                   return mph::bench::run_quietly(with_program(poster_arguments(clip, direct_out, 2).value())).ok;
                 }));
    // Same clip and same time of 2 s as the bare run. Each call leaves a file that the caller must
    // remove; the removal falls inside the timing.
    poster.ours = std::min(poster.ours, seconds_of([&] {
                             auto made = make_poster("ffmpeg", clip, 2);
                             if (made) fs::remove(*made);
                             return made.ok();
                           }));

    movie.bare = std::min(movie.bare, seconds_of([&] {
                            return mph::bench::run_quietly(with_program(gif_playback_arguments(gif, direct_movie))).ok;
                          }));
    movie.ours = std::min(movie.ours, seconds_of([&] {
                            auto made = gif_playback_proxy("ffmpeg", gif);
                            if (made) fs::remove(*made);
                            return made.ok();
                          }));

    // The first run names no output, so ffmpeg prints the stream details and exits with an error.
    // Its result is therefore ignored, and only the second run, which writes a frame, decides
    // success.
    metadata.bare = std::min(metadata.bare, seconds_of([&] {
                               mph::bench::run_quietly({"ffmpeg", "-nostdin", "-hide_banner", "-i", clip});
                               return mph::bench::run_quietly({"ffmpeg", "-nostdin", "-hide_banner", "-i", clip,
                                                               "-frames:v", "1", "-update", "1", "-y", direct_out})
                                   .ok;
                             }));
    // The one record carries the path of a poster made for it, which has to be removed here each
    // round.
    metadata.ours = std::min(metadata.ours, seconds_of([&] {
                               auto records = editor_metadata({{clip, true, true}}, "trim", tools);
                               if (records) fs::remove((*records)[0]["poster"].get<std::string>());
                               return records.ok();
                             }));

    playable.bare = std::min(playable.bare, seconds_of([&] {
                               return mph::bench::run_quietly({"ffmpeg", "-v", "error", "-i", clip, "-frames:v", "1",
                                                               "-s", "64x64", "-f", "null", "-"})
                                   .ok;
                             }));
    playable.ours = std::min(playable.ours, seconds_of([&] { return MPHPreviewVideoPlayable(clip.c_str()); }));

    // Results are ignored and the step always succeeds, so whatever ffmpeg answers about an
    // encoder it lacks cannot end the benchmark.
    formats.bare = std::min(
        formats.bare, seconds_of([&] {
          for (const auto encoder : kProbedEncoders) {
            mph::bench::run_quietly({"ffmpeg", "-nostdin", "-hide_banner", "-h", "encoder=" + std::string(encoder)});
          }
          return true;
        }));
    // A new name for the same build is a new key, so every round misses.
    const fs::path alias = folder / ("ffmpeg-" + std::to_string(round));
    // The round number keeps the names apart; create_symlink throws if the name exists. The link
    // fixes the build at /usr/bin/ffmpeg, so the ratio is like for like when PATH leads the bare
    // runs there too.
    fs::create_symlink("/usr/bin/ffmpeg", alias);
    formats.ours = std::min(formats.ours, seconds_of([&] { return installed_encoder_pixels(alias.string()).ok(); }));
    // Must directly follow the miss and use the same alias: that call filled the cache this one
    // reads. In front of it, this would time a miss.
    hit = std::min(hit, seconds_of([&] { return installed_encoder_pixels(alias.string()).ok(); }));
  }
  // Removes the links themselves, not the ffmpeg they point to.
  fs::remove_all(folder);

  // The ordered kind keeps keys as inserted, so the file lists the figures in the order they are
  // printed.
  nlohmann::ordered_json out;
  out["unixTime"] =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  out["cores"] = std::thread::hardware_concurrency();
  for (const auto* figure : {&poster, &movie, &metadata, &playable, &formats}) {
    const double ratio = figure->ours / figure->bare;
    std::printf("%-16s ours %.3f s, direct %.3f s, ratio %.3f (at most %.2f: %s)\n", figure->name.c_str(), figure->ours,
                figure->bare, ratio, figure->limit, ratio <= figure->limit ? "met" : "MISSED");
    // As "within" compares the unrounded ratio, 1.0504 against 1.05 is stored as 1.05 and still
    // counts as missed.
    out[figure->name] = {{"oursMs", std::lround(figure->ours * 1000)},
                         {"directMs", std::lround(figure->bare * 1000)},
                         {"ratio", std::round(ratio * 1000) / 1000},
                         {"limit", figure->limit},
                         {"within", ratio <= figure->limit}};
  }
  std::printf("pixel formats, cache hit: %.6f s\n", hit);
  // Rounds to whole microseconds, then gives milliseconds: 0.0000123 s becomes 12.3, then 12, then
  // 0.012. Whole milliseconds, as used above, would turn so short a time into 0.
  out["pixelFormatHitMs"] = std::round(hit * 1e6) / 1000;
  if (argc > 1) std::ofstream(argv[1]) << out.dump(2) << "\n";
  return 0;
}
