// The poster functions' figures from one run, written to tests/bench/results/posters.json, each as a ratio
// against the command-line tool that makes the same file (medians of five after one warm-up of each):
// - a drawn PDF page's poster against pdftoppm -png -scale-to 480 (target: at most 1.0);
// - a scanned page's poster against the same (target: at most 1/3);
// - a 3-page sample of a 500-page PDF against qpdf --empty --pages (target: at most 1.0);
// - a 24-megapixel JPEG's poster against ImageMagick's convert -resize '1600x1600>' -strip (target: at most
//   0.5), and the peak resident size of each, ours in a process of its own (target: at most 0.5).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/base/uuid.h"
#include "editor/editor.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"
#include "tests/fixtures/pdf_writer.h"
#include "tests/fixtures/poster_pictures.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Pair {
  double ours = 0;
  double theirs = 0;
  bool ok = true;
};

// Alternates ours and the tool's, one warm-up round of each left out. `ours` is given the round number so
// that it can use a fresh copy of its input each time.
Pair compare(const std::function<bool(int round)>& ours, const std::vector<std::string>& theirs) {
  std::vector<double> our_seconds;
  std::vector<double> their_seconds;
  Pair out;
  for (int round = 0; round < 6; ++round) {
    const auto run = mph::bench::run_quietly(theirs);
    const auto start = Clock::now();
    const bool done = ours(round);
    const std::chrono::duration<double> took = Clock::now() - start;
    out.ok = out.ok && run.ok && done;
    if (round == 0) continue;
    their_seconds.push_back(run.seconds);
    our_seconds.push_back(took.count());
  }
  out.ours = mph::bench::median(our_seconds);
  out.theirs = mph::bench::median(their_seconds);
  return out;
}

// A page of text-like strokes and shapes, as a typical drawn document page.
std::vector<mph::fixtures::PdfPage> drawn_pages(int count) {
  std::string content = "0.2 0.2 0.2 rg ";
  for (int line = 0; line < 60; ++line) {
    for (int word = 0; word < 9; ++word) {
      content += std::to_string(50 + word * 58) + " " + std::to_string(780 - line * 12) + " " +
                 std::to_string(30 + (line * 7 + word * 3) % 20) + " 6 re ";
    }
  }
  content += "f 0 0 1 RG 2 w 50 50 m 545 790 l S 1 0 0 rg 300 400 80 0 360 arc f";
  std::vector<mph::fixtures::PdfPage> pages(count);
  for (auto& page : pages) {
    page.media = {0, 0, 595, 842};
    page.content = content;
  }
  return pages;
}

nlohmann::json figure_of(const char* label, const Pair& pair, double target) {
  const double ratio = pair.ours / pair.theirs;
  std::printf("%s: ours %.1f ms, theirs %.1f ms, ratio %.3f (target at most %.3f: %s)\n", label, pair.ours * 1000,
              pair.theirs * 1000, ratio, target, pair.ok && ratio <= target ? "met" : "MISSED");
  return {{"oursMs", std::round(pair.ours * 10000) / 10},
          {"theirsMs", std::round(pair.theirs * 10000) / 10},
          {"ratio", std::round(ratio * 1000) / 1000},
          {"target", target},
          {"ok", pair.ok},
          {"within", pair.ok && ratio <= target}};
}

}  // namespace

int main(int argc, char** argv) {
  // One image poster alone, so that its peak resident size is its own.
  if (argc == 4 && std::strcmp(argv[1], "--image-poster") == 0) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    return MPHCreateImagePreviewPoster(argv[2], argv[3], &width, &height) ? 0 : 1;
  }
  const fs::path results = argc > 1 ? fs::path(argv[1]) : fs::path("tests/bench/results/posters.json");
  const fs::path folder = fs::temp_directory_path() / ("mph-bench-posters-" + mph::new_uuid_v4());
  fs::create_directories(folder);
  const std::string at = folder.string() + "/";
  nlohmann::json figure;

  // The image poster comes first and its photo is made in a child: a peer started now shares this process's
  // small memory until it runs its program, and that sharing counts in the peak the system reports for it.
  if (const pid_t child = ::fork(); child == 0) {
    mph::fixtures::write_bytes(at + "photo.jpg", mph::fixtures::jpeg_bytes(6000, 4000, 90));
    ::_exit(0);
  } else {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<double> our_seconds;
  std::vector<double> their_seconds;
  double our_peak = 0;
  double their_peak = 0;
  bool ok = true;
  for (int round = 0; round < 6; ++round) {
    const auto theirs =
        mph::bench::run_quietly({"convert", at + "photo.jpg[0]", "-resize", "1600x1600>", "-strip", at + "theirs.png"});
    const auto ours = mph::bench::run_quietly({self, "--image-poster", at + "photo.jpg", at + "ours.png"});
    ok = ok && theirs.ok && ours.ok;
    our_peak = std::max(our_peak, static_cast<double>(ours.peak_kib));
    their_peak = std::max(their_peak, static_cast<double>(theirs.peak_kib));
    if (round == 0) continue;
    our_seconds.push_back(ours.seconds);
    their_seconds.push_back(theirs.seconds);
  }
  auto image = figure_of("24 MP JPEG poster against convert",
                         {mph::bench::median(our_seconds), mph::bench::median(their_seconds), ok}, 0.5);
  const double memory = our_peak / std::max(their_peak, 1.0);
  std::printf("24 MP JPEG poster peak: ours %.0f MB, convert %.0f MB, ratio %.3f (target at most 0.5: %s)\n",
              our_peak / 1024.0, their_peak / 1024.0, memory, memory <= 0.5 ? "met" : "MISSED");
  image["oursPeakMiB"] = std::round(our_peak / 1024.0);
  image["theirsPeakMiB"] = std::round(their_peak / 1024.0);
  image["peakRatio"] = std::round(memory * 1000) / 1000;
  image["peakWithin"] = memory <= 0.5;
  figure["imagePoster24MP"] = image;

  // Every round of ours reads a new copy: the poster cache is keyed by file, and a poster is made once.
  auto copies = [&](const std::string& name) {
    for (int round = 0; round < 6; ++round) fs::copy_file(at + name, at + std::to_string(round) + "-" + name);
  };

  mph::fixtures::write_pdf(at + "drawn.pdf", drawn_pages(1));
  copies("drawn.pdf");
  const Pair drawn = compare(
      [&](int round) {
        return MPHCreatePDFPreviewPoster((at + std::to_string(round) + "-drawn.pdf").c_str(),
                                         (at + "ours.png").c_str());
      },
      {"pdftoppm", "-png", "-scale-to", "480", "-f", "1", "-l", "1", at + "drawn.pdf", at + "theirs"});
  figure["drawnPage"] = figure_of("Drawn page poster against pdftoppm", drawn, 1.0);

  mph::fixtures::PicturePage scan;
  scan.encoded = mph::fixtures::jpeg_bytes(scan.picture_width, scan.picture_height);
  if (!mph::fixtures::write_picture_pdf(at + "scan.pdf", scan)) {
    std::fprintf(stderr, "could not make the scanned page\n");
    return 1;
  }
  copies("scan.pdf");
  const Pair scanned = compare(
      [&](int round) {
        return MPHCreatePDFPreviewPoster((at + std::to_string(round) + "-scan.pdf").c_str(), (at + "ours.png").c_str());
      },
      {"pdftoppm", "-png", "-scale-to", "480", "-f", "1", "-l", "1", at + "scan.pdf", at + "theirs"});
  figure["scannedPage"] = figure_of("Scanned page poster against pdftoppm", scanned, 1.0 / 3);

  mph::fixtures::write_pdf(at + "long.pdf", drawn_pages(500));
  const Pair sample =
      compare([&](int) { return MPHCreatePDFPreviewSample((at + "long.pdf").c_str(), (at + "ours.pdf").c_str(), 3); },
              {"qpdf", "--empty", "--pages", at + "long.pdf", "1-3", "--", at + "theirs.pdf"});
  figure["sample3Of500"] = figure_of("3-page sample of 500 pages against qpdf", sample, 1.0);

  mph::bench::write_figures(results, figure);
  fs::remove_all(folder);
  return drawn.ok && scanned.ok && sample.ok && ok ? 0 : 1;
}
