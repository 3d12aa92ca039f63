// The vector converter's figure from one run: a 4000 x 4000 drawing to PNG in process, against librsvg's own
// command-line converter on the same file (target: a ratio of at most 1.0). Both draw with librsvg and
// cairo; the figure is what the rest of the path costs: un-premultiplying, encoding, writing. The sizes of
// the two PNG files are reported beside it. Writes tests/bench/results/vector.json.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/base/uuid.h"
#include "core/convert/native_converters.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A poster: a gradient sky, overlapping translucent circles, stroked curves and a line of text, the kind of
// drawing that is converted at this size.
std::string poster() {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000\" height=\"4000\" viewBox=\"0 0 4000 4000\">"
      "<defs><linearGradient id=\"sky\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
      "<stop offset=\"0\" stop-color=\"#1b3a6b\"/><stop offset=\"1\" stop-color=\"#f3b36a\"/></linearGradient>"
      "<radialGradient id=\"glow\"><stop offset=\"0\" stop-color=\"#fff\" stop-opacity=\"0.9\"/>"
      "<stop offset=\"1\" stop-color=\"#fff\" stop-opacity=\"0\"/></radialGradient></defs>"
      "<rect width=\"4000\" height=\"3000\" fill=\"url(#sky)\"/>";
  unsigned seed = 7;
  const auto next = [&seed](unsigned range) {
    seed = seed * 1103515245U + 12345U;
    return (seed >> 8) % range;
  };
  for (int i = 0; i < 400; ++i) {
    svg += "<circle cx=\"" + std::to_string(next(4000)) + "\" cy=\"" + std::to_string(next(4000)) + "\" r=\"" +
           std::to_string(20 + next(300)) + "\" fill=\"" +
           (i % 3 == 0 ? "url(#glow)" : "hsl(" + std::to_string(next(360)) + ",70%,55%)") + "\" fill-opacity=\"0.6\"/>";
  }
  for (int i = 0; i < 120; ++i) {
    svg += "<path d=\"M" + std::to_string(next(4000)) + " " + std::to_string(next(4000)) + " C " +
           std::to_string(next(4000)) + " " + std::to_string(next(4000)) + ", " + std::to_string(next(4000)) + " " +
           std::to_string(next(4000)) + ", " + std::to_string(next(4000)) + " " + std::to_string(next(4000)) +
           "\" stroke=\"#222\" stroke-width=\"" + std::to_string(2 + next(20)) + "\" fill=\"none\"/>";
  }
  svg +=
      "<text x=\"200\" y=\"3700\" font-family=\"sans-serif\" font-size=\"220\" fill=\"#fff\">Summer fair 2026</text>";
  return svg + "</svg>";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path results = argc > 1 ? fs::path(argv[1]) : fs::path("tests/bench/results/vector.json");
  const fs::path folder = fs::temp_directory_path() / ("mph-bench-vector-" + mph::new_uuid_v4());
  fs::create_directories(folder);
  const std::string input = (folder / "poster.svg").string();
  std::ofstream(input) << poster();
  const std::string ours = (folder / "ours.png").string();
  const std::string theirs = (folder / "theirs.png").string();

  // Alternating, medians of 5 each, after one warm-up of each.
  std::vector<double> app_ms, bare_ms;
  for (int round = 0; round < 6; ++round) {
    auto start = Clock::now();
    if (!mph::bench::run_quietly({"rsvg-convert", "-f", "png", "-o", theirs, input}).ok) {
      std::fprintf(stderr, "rsvg-convert failed\n");
      return 1;
    }
    const double bare = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    start = Clock::now();
    auto done = mph::convert::convert_vector_graphic_blocking(input, ours, "png", std::nullopt);
    const double app = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!done) {
      std::fprintf(stderr, "the converter failed: %s\n", done.error().c_str());
      return 1;
    }
    if (round == 0) continue;
    bare_ms.push_back(bare);
    app_ms.push_back(app);
  }
  const double ratio = mph::bench::median(app_ms) / mph::bench::median(bare_ms);
  const auto our_size = fs::file_size(ours);
  const auto their_size = fs::file_size(theirs);
  std::printf(
      "4000x4000 SVG to PNG: in process %.0f ms, rsvg-convert %.0f ms, ratio %.3f (target at most 1.0: %s); "
      "PNG %.1f MB against %.1f MB\n",
      mph::bench::median(app_ms), mph::bench::median(bare_ms), ratio, ratio <= 1.0 ? "met" : "MISSED", our_size / 1e6,
      their_size / 1e6);

  mph::bench::write_figures(results, {{"svg4000ToPng",
                                       {{"appMs", std::round(mph::bench::median(app_ms))},
                                        {"bareMs", std::round(mph::bench::median(bare_ms))},
                                        {"ratio", std::round(ratio * 1000) / 1000},
                                        {"limit", 1.0},
                                        {"within", ratio <= 1.0},
                                        {"appBytes", our_size},
                                        {"bareBytes", their_size}}}});
  fs::remove_all(folder);
  return 0;
}
