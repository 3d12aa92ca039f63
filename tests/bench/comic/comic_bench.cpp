// The comic repacker, in process, against extracting with bsdtar and storing with zip -0, on a 200-page CBR of
// incompressible pages; the median of five runs each, as a ratio (target: at most 0.7). Written to
// tests/bench/results/comic.json as well.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/uuid.h"
#include "core/convert/comic_archive.h"
#include "tests/bench/figures.h"
#include "tests/fixtures/rar_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPages = 200;
// 409,600 bytes, a multiple of 8, so the fill loop leaves no zero tail; 200 pages come to about 78
// MiB.
constexpr std::size_t kPageBytes = 400 * 1024;
constexpr int kRuns = 5;

template <class Run>
double timed_ms(Run&& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("mph-comic-bench-" + mph::new_uuid_v4());
  fs::create_directories(work);
  // A fixed seed gives the same page bytes on every run, so figures from different runs compare
  // like with like.
  std::mt19937_64 random(7);
  std::vector<mph::fixtures::RarEntry> entries;
  for (int i = 1; i <= kPages; ++i) {
    std::string data(kPageBytes, '\0');
    for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
      const std::uint64_t word = random();
      std::memcpy(data.data() + k, &word, 8);
    }
    entries.push_back({.name = "pages/page" + std::to_string(i) + ".jpg", .data = std::move(data)});
  }
  const std::string input = (work / "comic.cbr").string();
  if (!mph::fixtures::write_rar(input, mph::fixtures::RarVersion::Rar5, entries)) {
    std::fprintf(stderr, "could not write the benchmark comic\n");
    return 1;
  }
  // Frees the page data before timing starts; from here on both sides work from the file on disk.
  entries.clear();

  const std::string output = (work / "repacked.cbz").string();
  const std::string reference = (work / "reference.cbz").string();
  const fs::path extracted = work / "extracted";
  // The && chain makes any failing step fail the whole command. The cd gives zip names relative to
  // the extracted folder, and since it happens in the shell's own process, this program's working
  // folder stays put.
  const std::string command = "bsdtar -xf '" + input + "' -C '" + extracted.string() + "' && cd '" +
                              extracted.string() + "' && zip -0 -q -r '" + reference + "' .";
  std::vector<double> ours, theirs;
  for (int run = 0; run < kRuns; ++run) {
    // Clearing the last round's output stays outside the timed part, here and for the reference
    // below.
    fs::remove(output);
    ours.push_back(timed_ms([&] {
      const auto pages = mph::convert::comic_archive::repack(input, output, "cbz");
      // The page count is checked too, so a repack that dropped pages cannot pass as a fast one.
      if (!pages || pages.value() != static_cast<std::uint64_t>(kPages)) {
        std::fprintf(stderr, "repack failed: %s\n", pages ? "wrong page count" : pages.error().c_str());
        std::exit(1);
      }
    }));
    fs::remove_all(extracted);
    // zip updates an archive that already exists, so a leftover one would change the work being
    // timed.
    fs::remove(reference);
    // bsdtar's -C needs the folder to exist before it starts.
    fs::create_directories(extracted);
    theirs.push_back(timed_ms([&] {
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bsdtar or zip failed\n");
        std::exit(1);
      }
    }));
  }
  const double repack_ms = mph::bench::median(ours);
  const double reference_ms = mph::bench::median(theirs);
  // Below 1 the repacker is faster: 700 ms against 1000 ms gives 0.7, just within the target.
  const double ratio = repack_ms / reference_ms;
  std::printf(
      "comic repack: %d pages of %zu KiB, %.1f ms against bsdtar -xf + zip -0 %.1f ms: ratio %.3f (target <= 0.7)\n",
      kPages, kPageBytes / 1024, repack_ms, reference_ms, ratio);

  // Times are kept to a tenth of a millisecond and the ratio to three decimals: 0.6543 is stored
  // as 0.654.
  mph::bench::write_figures(fs::path(MPH_BENCH_RESULTS_DIR) / "comic.json",
                            {{"cbrToCbz",
                              {{"pages", kPages},
                               {"pageBytes", kPageBytes},
                               {"repackMs", std::round(repack_ms * 10) / 10},
                               {"bsdtarZipMs", std::round(reference_ms * 10) / 10},
                               {"ratio", std::round(ratio * 1000) / 1000}}}});
  fs::remove_all(work);
  return 0;
}
