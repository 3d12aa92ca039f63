// The menu for a large selection against the floor the selection filter pays (one stat per file), printed from
// one run and written to the results file given as the argument.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "finder-extension/core/finder_core.h"
#include "finder-extension/module/pango_measurer.h"

namespace {

namespace fs = std::filesystem;
using namespace mph::finder;

// Everything the benchmarks share is built once here: a menu.json, the same text in memory, and
// 1000 one-byte files to select. The destructor removes the whole tree under root.
struct Fixture {
  fs::path root, folder;
  std::vector<fs::path> selection;
  std::string manifest;

  Fixture() {
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/mph-finder-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    folder = root / "FinderSync";
    fs::create_directories(folder);
    // 150 extensions reaching 120 formats each; the first 20 are the selection's.
    nlohmann::json targets = nlohmann::json::object(), popular = nlohmann::json::object();
    std::vector<std::string> every;
    for (int e = 0; e < 150; ++e) every.push_back("x" + std::to_string(e));
    for (const auto& extension : every) {
      auto& rows = targets[extension] = nlohmann::json::array();
      for (int t = 0; t < 120; ++t) {
        std::string format = "f" + std::to_string(t);
        // Rows 0, 7, 14 up to 119 name a missing tool, 18 of the 120, so the menu also has to
        // build and measure the longer titles.
        rows.push_back(t % 7 == 0 ? nlohmann::json{format, "FFmpeg"} : nlohmann::json{format});
      }
      // These eight all lie within f0 to f119, so none is dropped as unreachable and the popular
      // list reaches its limit of 8.
      popular[extension] = {"f3", "f1", "f4", "f15", "f9", "f2", "f6", "f5"};
    }
    nlohmann::json document{{"version", 1},
                            {"labels",
                             {{"convertTo", "Convert to"},
                              {"compress", "Compress"},
                              {"open", "Open in Morphelio…"},
                              {"balanced", "Balanced (recommended)"},
                              {"smallest", "Smallest file"},
                              {"needs", "needs {tool}"}}},
                            {"popular", popular},
                            {"targets", targets},
                            {"compress", every},
                            {"crop", every},
                            {"trim", every}};
    manifest = document.dump();
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // cache reads it.
    std::ofstream(folder / "menu.json") << manifest;
    for (int i = 0; i < 1000; ++i) {
      // The remainder spreads the files evenly: 0, 20, 40 and so on get x0, which makes 50 files
      // for each of 20 extensions.
      auto file = root / ("file-" + std::to_string(i) + "." + every[static_cast<std::size_t>(i % 20)]);
      std::ofstream(file) << "x";
      selection.push_back(file);
    }
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  // Built on the first call. Each benchmark calls this before its timed loop, so the setup is not
  // measured.
  static Fixture instance;
  return instance;
}

void BM_BareStat(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // One iteration covers the whole selection, which makes its time directly comparable with one
    // build of the menu.
    for (const auto& file : f.selection) {
      struct stat st {};
      benchmark::DoNotOptimize(::stat(file.c_str(), &st));
    }
  }
}

void BM_MenuUnchangedManifest(benchmark::State& state) {
  auto& f = fixture();
  auto files = posix_files();
  ManifestCache cache(*files, f.folder, [] { return std::nullopt; });
  auto measurer = interface_font_measurer();
  // The first load decodes; the measured ones find the manifest unchanged.
  auto first = cache.load();
  // SkipWithError does not leave the function, but the loop below then runs no iteration, so the
  // null manifest is not dereferenced.
  if (!first) state.SkipWithError("the manifest did not decode");
  for (auto _ : state) {
    // Loading inside the loop charges each menu with the modification-time query as well as the
    // build.
    auto manifest = cache.load();
    benchmark::DoNotOptimize(build_menu(f.selection, *manifest, *measurer));
  }
}

void BM_FreshDecode(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(decode_manifest(f.manifest));
}

BENCHMARK(BM_BareStat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MenuUnchangedManifest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshDecode)->Unit(benchmark::kMillisecond);

class Collecting final : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // The accumulated time is in seconds over all iterations whatever display unit was chosen:
      // 0.5 s over 100 iterations is stored as 0.005. The key must match the names main looks up.
      seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Taken before Initialize, which removes the flags it knows from argv. Only the first argument
  // counts, and one starting with a dash is left to the library as a flag.
  std::string results = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double floor = reporter.seconds["BM_BareStat"];
  double menu = reporter.seconds["BM_MenuUnchangedManifest"];
  double decode = reporter.seconds["BM_FreshDecode"];
  // A benchmark that was filtered out reads as 0 from the map, so the division needs this guard.
  // With a floor of 600 µs and a menu of 1200 µs the ratio is 2.
  double ratio = floor > 0 ? menu / floor : 0;
  // ordered_json keeps the keys in the order written here, where plain json would sort them.
  nlohmann::ordered_json out{{"unixTime", static_cast<long long>(::time(nullptr))},
                             {"cores", static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN))},
                             {"finderMenu",
                              {{"menuUs", menu * 1e6},
                               {"bareStatUs", floor * 1e6},
                               {"ratio", ratio},
                               {"limit", 3.0},
                               {"within", ratio <= 3.0},
                               {"freshDecodeMs", decode * 1e3}}}};
  std::cout << out.dump(2) << "\n";
  if (!results.empty()) std::ofstream(results) << out.dump(2) << "\n";
  return 0;
}
