// The tracer's figures from one run, written to tests/bench/results/trace.json:
// - black and white on a 1600 x 1600 drawing, PNG decode and SVG writing included, against potrace -s on
//   the same picture as a bitmap (target: a ratio of at most 1.0);
// - each colour preset on a 1600 x 1600 logo and photo: time, SVG size and the rendered trace's RMSE;
// - the peak resident size of a child process that prepares and traces a 12000 x 8000 JPEG.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/base/fd.h"
#include "core/base/uuid.h"
#include "core/convert/raster_encoders.h"
#include "core/convert/raster_tracing.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"
#include "tests/fakes/shell_output.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using mph::testing_support::run_shell;
using mph::testing_support::shell_quoted;

using Shader = std::function<void(double u, double v, std::uint8_t* px)>;

// Calls the shader once for each pixel, row by row, and encodes the result as JPEG or PNG. Alpha
// is set to opaque first, so a shader need only write the three colour bytes. False means the file
// could not be opened or encoded.
bool write_picture(const std::string& path, std::uint32_t width, std::uint32_t height, const Shader& shade, bool jpeg) {
  // The size is computed in size_t, not 32 bits. The 12000 x 8000 picture takes 384,000,000 bytes
  // here, released on return and so before main forks the measured child.
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
      p[3] = 255;
      // Samples at the pixel's centre, so u and v stay strictly between 0 and 1: the first of 1600
      // columns gives 0.5 / 1600 = 0.0003125. Shaders thus work at any size, stretched when the
      // picture is not square.
      shade((x + 0.5) / width, (y + 0.5) / height, p);
    }
  }
  mph::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  const mph::convert::raster::Rgba image{rgba.data(), width, height};
  // The validity test comes first, so neither writer is handed a descriptor that failed to open.
  return fd.valid() && (jpeg ? mph::convert::raster::write_jpeg(fd.get(), image, 90)
                             : mph::convert::raster::write_png(fd.get(), image))
                           .ok();
}

// The inner radius belongs to the ring and the outer does not. Radii are fractions of the side:
// 0.15 to 0.18 is a band 48 pixels wide at 1600.
double ring(double u, double v, double cx, double cy, double r0, double r1) {
  const double d = std::hypot(u - cx, v - cy);
  return d >= r0 && d < r1;
}

// Line art: rings, strokes and a grid of small dots, black on white.
void drawing(double u, double v, std::uint8_t* p) {
  bool ink = ring(u, v, 0.3, 0.3, 0.15, 0.18) || ring(u, v, 0.7, 0.65, 0.08, 0.12) || std::abs(u - v) < 0.02 ||
             (std::abs(u - 0.5) < 0.01 && v > 0.1 && v < 0.9);
  // The fractional part is the place within one cell of a 40 x 40 grid. At 1600 pixels a cell is
  // 40 wide and a dot has a radius of 8; v > 0.8 keeps the bottom 8 rows.
  const double gu = std::fmod(u * 40, 1.0), gv = std::fmod(v * 40, 1.0);
  ink = ink || (v > 0.8 && std::hypot(gu - 0.5, gv - 0.5) < 0.2);
  // Only pure black or white is written, so the 50% threshold used later for potrace's bitmap
  // moves no edge.
  const std::uint8_t c = ink ? 0 : 255;
  p[0] = p[1] = p[2] = c;
}

void logo(double u, double v, std::uint8_t* p) {
  std::uint8_t c[3] = {255, 255, 255};
  auto set = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) { c[0] = r, c[1] = g, c[2] = b; };
  if (ring(u, v, 0.35, 0.4, 0.22, 0.3)) set(20, 60, 200);
  if (std::hypot(u - 0.35, v - 0.4) < 0.14) set(220, 30, 30);
  if (u > 0.1 && u < 0.9 && v > 0.8 && v < 0.9) set(30, 160, 60);
  // A triangle with its tip at v = 0.15, widening downwards: at v = 0.65 it reaches 0.5 * 0.35 =
  // 0.175 to each side of u = 0.78.
  if (v > 0.15 && v < 0.65 && std::abs(u - 0.78) < (v - 0.15) * 0.35) set(240, 200, 20);
  std::copy(c, c + 3, p);
}

void photo(double u, double v, std::uint8_t* p) {
  // A soft spot that is 1 at its centre (0.6, 0.4) and has faded to exp(-3), about 0.05, at a
  // distance of 0.5.
  const double blob = std::exp(-((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)) * 12);
  const double grain = std::sin(u * 90) * std::sin(v * 70) * 12;
  // At the spot's centre red is 40 + 180 = 220, give or take the grain of at most 12. The clamp
  // keeps the conversion to a byte defined should the constants be changed.
  p[0] = static_cast<std::uint8_t>(std::clamp(40 + 180 * u * (1 - blob) + 180 * blob + grain, 0.0, 255.0));
  p[1] = static_cast<std::uint8_t>(std::clamp(60 + 120 * v + 40 * blob + grain, 0.0, 255.0));
  p[2] = static_cast<std::uint8_t>(std::clamp(200 - 150 * u * v - grain, 0.0, 255.0));
}

// Renders the SVG to a PNG and compares that with the source picture. The result is -1 when
// rendering fails or no figure is found.
double rmse(const std::string& source, const std::string& svg, const std::string& rendered) {
  if (!mph::bench::run_quietly({"rsvg-convert", "-o", rendered, svg}).ok) return -1;
  // compare writes its metric to standard error, hence 2>&1. It also exits with 1 when the
  // pictures merely differ, so the bracket in its output, not its status, shows whether there is a
  // figure.
  const auto [out, ok] =
      run_shell("compare -metric RMSE " + shell_quoted(source) + " " + shell_quoted(rendered) + " null: 2>&1");
  const auto open = out.find('(');
  // From output such as "1234.5 (0.0188)" this takes the normalised value in brackets; stod stops
  // at the closing one.
  return open == std::string::npos ? -1 : std::stod(out.substr(open + 1));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path results = argc > 1 ? fs::path(argv[1]) : fs::path("tests/bench/results/trace.json");
  const fs::path folder = fs::temp_directory_path() / ("mph-bench-trace-" + mph::new_uuid_v4());
  fs::create_directories(folder);
  const std::string at = folder.string() + "/";
  nlohmann::json figure;

  // Black and white against potrace, alternating, medians of 5 after one warm-up of each.
  if (!write_picture(at + "drawing.png", 1600, 1600, drawing, false) ||
      !mph::bench::run_quietly({"convert", at + "drawing.png", "-threshold", "50%", at + "drawing.pbm"}).ok) {
    std::fprintf(stderr, "could not make the drawing\n");
    return 1;
  }
  std::vector<double> ours_ms, potrace_ms;
  for (int round = 0; round < 6; ++round) {
    // potrace's time includes starting its process; the tracer below runs inside this one.
    const auto run = mph::bench::run_quietly({"potrace", "-s", at + "drawing.pbm", "-o", at + "potrace.svg"});
    if (!run.ok) {
      std::fprintf(stderr, "potrace failed\n");
      return 1;
    }
    const auto start = Clock::now();
    const auto done =
        mph::convert::trace_raster_to_svg(at + "drawing.png", at + "ours.svg", "svg", {"-vexline_preset", "bw"});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!done) {
      std::fprintf(stderr, "the tracer failed: %s\n", done.error().c_str());
      return 1;
    }
    // Skips only the timings of the warm-up round. A failure in that round has already ended the
    // run.
    if (round == 0) continue;
    potrace_ms.push_back(run.seconds * 1000);
    ours_ms.push_back(ms);
  }
  // A ratio of the two medians, not a median of ratios: 90 ms against 120 ms gives 0.75.
  const double ratio = mph::bench::median(ours_ms) / mph::bench::median(potrace_ms);
  std::printf(
      "1600x1600 black and white: ours %.0f ms, potrace -s %.0f ms, ratio %.3f (target at most 1.0: %s); "
      "SVG %.0f kB against %.0f kB\n",
      mph::bench::median(ours_ms), mph::bench::median(potrace_ms), ratio, ratio <= 1.0 ? "met" : "MISSED",
      fs::file_size(at + "ours.svg") / 1e3, fs::file_size(at + "potrace.svg") / 1e3);
  // The verdict uses the unrounded ratio, so 1.0004 is stored as 1.0 with "within" false. The
  // sizes are those of the last round's files.
  figure["binary1600"] = {{"oursMs", std::round(mph::bench::median(ours_ms))},
                          {"potraceMs", std::round(mph::bench::median(potrace_ms))},
                          {"ratio", std::round(ratio * 1000) / 1000},
                          {"limit", 1.0},
                          {"within", ratio <= 1.0},
                          {"oursBytes", fs::file_size(at + "ours.svg")},
                          {"potraceBytes", fs::file_size(at + "potrace.svg")}};

  // The colour presets on a logo and a photo.
  write_picture(at + "logo.png", 1600, 1600, logo, false);
  write_picture(at + "photo.png", 1600, 1600, photo, false);
  for (const char* picture : {"logo", "photo"}) {
    for (const char* preset : {"balanced", "logo", "photo", "poster"}) {
      const std::string svg = at + picture + "-" + preset + ".svg";
      // Each pair of picture and preset is timed once, with no warm-up or median.
      const auto start = Clock::now();
      const auto done =
          mph::convert::trace_raster_to_svg(at + picture + ".png", svg, "svg", {"-vexline_preset", preset});
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!done) {
        std::fprintf(stderr, "the tracer failed: %s\n", done.error().c_str());
        return 1;
      }
      // Measured after the clock has been read, so rendering and comparing are not in the time. A
      // -1 is recorded like any other value and does not stop the run.
      const double error = rmse(at + picture + ".png", svg, at + "rendered.png");
      std::printf("1600x1600 %s, %s preset: %.0f ms, SVG %.0f kB, RMSE %.4f\n", picture, preset, ms,
                  fs::file_size(svg) / 1e3, error);
      figure["colour1600"][picture][preset] = {
          {"ms", std::round(ms)}, {"bytes", fs::file_size(svg)}, {"rmse", std::round(error * 10000) / 10000}};
    }
  }

  // Preparing a 12000 x 8000 JPEG, in a child so that its peak is its own.
  if (!write_picture(at + "large.jpg", 12000, 8000, photo, true)) {
    std::fprintf(stderr, "could not make the large JPEG\n");
    return 1;
  }
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    // The child reports only through its exit status. _exit skips the flushing of the stdio
    // buffers copied from the parent, which could otherwise print its earlier lines twice.
    const auto done = mph::convert::trace_raster_to_svg(at + "large.jpg", at + "large.svg", "svg", {});
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  // Repeats the wait when a signal interrupts it. wait4 fills in the usage of this child, so the
  // parent's own peak stays out of the figure.
  while (::wait4(child, &status, 0, &usage) < 0) {
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The exit status has meaning only after a normal exit, so a child killed by a signal counts as
  // failed.
  const bool traced = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("12000x8000 JPEG prepared and traced: %s in %.0f ms, peak resident %.0f MB\n", traced ? "done" : "FAILED",
              ms, usage.ru_maxrss / 1024.0);
  // Linux gives ru_maxrss in KiB, so 524288 becomes 512 MiB. A failed trace is recorded too, with
  // "ok" false.
  figure["prepare12000x8000"] = {
      {"ok", traced}, {"ms", std::round(ms)}, {"peakMiB", std::round(usage.ru_maxrss / 1024.0)}};

  // Written before the status is returned, so the other figures are kept even when the large trace
  // fails.
  mph::bench::write_figures(results, figure);
  fs::remove_all(folder);
  return traced ? 0 : 1;
}
