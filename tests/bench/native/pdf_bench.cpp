// Figures of PDF page rendering from one run, as ratios against `pdftoppm -r 144 -png` on a 20-page PDF at
// scale 2 (144 dpi): in process and through the conversion helper, with `pdftocairo` and `mutool draw`
// reported beside them; the helper's peak memory against one page's pixels + 64 MiB; and the helper's round
// trip for an empty request. Prints the figures and writes them to tests/bench/results/pdf-pages.json.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/uuid.h"
#include "core/convert/helper.h"
#include "core/convert/native_converters.h"
#include "core/convert/temp_files.h"
#include "core/jobs/conversion_jobs.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"
#include "tests/fakes/test_paths.h"
#include "tests/fixtures/pdf_writer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using nlohmann::json;

// Sets the drawn document's length and is the page count both render checks expect; the printed
// summary spells out 20 by itself.
constexpr int kPages = 20;
// With three samples, median() takes index 3 / 2 = 1 of the sorted times, the true middle one.
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using Run = mph::bench::QuietRun;

// The helper program the application starts for its native conversions, beside the application.
std::string helper_program() { return (fs::path(mph::test_paths::app_exe).parent_path() / "MorphelioHelper").string(); }

// The machine's one-minute load as the figure is taken.
double load_average() {
  // getloadavg returns how many samples it filled in, so anything but 1 means there is no figure,
  // reported as -1.
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// "command -v" is built into the shell, hence the sh. The name is pasted into the shell text
// unquoted, so pass plain program names, as main does.
bool have(const std::string& program) { return mph::bench::run_quietly({"sh", "-c", "command -v " + program}).ok; }

// Pages of a drawn document: many filled curves, strokes and a half-opaque layer, as charts and plans have.
std::vector<mph::fixtures::PdfPage> document() {
  std::vector<mph::fixtures::PdfPage> pages(kPages);
  for (int p = 0; p < kPages; ++p) {
    std::string content;
    for (int row = 0; row < 24; ++row) {
      for (int column = 0; column < 18; ++column) {
        // Cells step by 32 across and 31 up from 20, so the last begins at 564, 733 and its stroke
        // ends at 594, 763, inside a 612 by 792 point page.
        const double x = 20 + column * 32.0;
        const double y = 20 + row * 31.0;
        // Row 1, column 2 on page 3 gives (7 + 6 + 3) % 10 = 6, so shade 0.6 and blue 0.4. Adding
        // p makes neighbouring pages differ; the pattern repeats after ten pages.
        const double shade = ((row * 7 + column * 3 + p) % 10) / 10.0;
        content += std::to_string(shade) + " 0.4 " + std::to_string(1 - shade) + " rg ";
        content += std::to_string(x) + " " + std::to_string(y) + " m ";
        content += std::to_string(x + 28) + " " + std::to_string(y + 4) + " " + std::to_string(x + 4) + " " +
                   std::to_string(y + 26) + " " + std::to_string(x + 26) + " " + std::to_string(y + 28) + " c f ";
        content += "0 0 0 RG 0.5 w " + std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 30) +
                   " " + std::to_string(y + 30) + " l S ";
      }
    }
    // Painted last, from 50, 50 to 550, 740, so it lies over nearly all the cells and must be
    // composited with them. The name Half has to exist in the page's graphics state resources.
    content += "/Half gs 1 0.8 0 rg 50 50 500 690 re f";
    pages[p].content = content;
  }
  return pages;
}

// Median time to render the whole document by a direct call. The clock stops before the result is
// checked and the page files are deleted, so neither counts. A failed call or a wrong page count
// ends the program, since no ratio could be formed.
double render_in_process(const std::string& pdf) {
  std::vector<double> seconds;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto pages = mph::convert::render_selected_pdf_pages(pdf, std::nullopt, 2.0, false);
    seconds.push_back(seconds_since(start));
    if (!pages || pages->size() != kPages) {
      std::fprintf(stderr, "in-process render failed\n");
      std::exit(1);
    }
    // The pages come back as temporary files that the caller must delete; otherwise each round
    // would leave another 20 behind.
    for (const auto& page : *pages) (void)mph::convert::remove_owned_temp_file(page.temp_file_path);
  }
  return mph::bench::median(seconds);
}

// The same render as render_in_process, at the same scale and without transparency, but run by the
// helper program as a conversion job. Each round opens a job under a new id before the clock
// starts, and cancels and finishes it after the clock has stopped, so job bookkeeping stays out of
// the figure.
double render_through_helper(const std::string& pdf) {
  std::vector<double> seconds;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = mph::new_uuid_v4();
    if (!mph::conversion_jobs::begin("main", id)) std::exit(1);
    const auto start = Clock::now();
    auto value = mph::convert::run_conversion_helper(
        "main", id, {{"kind", "pdf"}, {"input", pdf}, {"scale", 2.0}, {"page", nullptr}, {"transparent", false}},
        helper_program());
    seconds.push_back(seconds_since(start));
    if (!value || value->size() != kPages) {
      std::fprintf(stderr, "helper render failed: %s\n", value ? value->dump().c_str() : value.error().c_str());
      std::exit(1);
    }
    (void)mph::conversion_jobs::cancel("main", id);  // deletes the pages it owns
    (void)mph::conversion_jobs::finish("main", id);
  }
  return mph::bench::median(seconds);
}

// Runs a command kRounds times and returns the last run with its time replaced by the median; its
// other fields, such as the peak size, describe the last round alone. The first failing round is
// returned at once, so callers must check ok before using seconds. Everything directly inside
// `clear` is deleted after each good round, so it must be a folder that holds nothing but the
// command's output.
Run median_run(const std::vector<std::string>& command, const fs::path& clear) {
  std::vector<double> seconds;
  Run last;
  for (int round = 0; round < kRounds; ++round) {
    last = mph::bench::run_quietly(command);
    if (!last.ok) return last;
    seconds.push_back(last.seconds);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(clear, ignored)) fs::remove(entry.path(), ignored);
  }
  last.seconds = mph::bench::median(seconds);
  return last;
}

}  // namespace

int main() {
  // Worked out before TMPDIR is changed below, because temp_directory_path reads that variable.
  // From then on, child processes inherit a temporary folder inside this one, and removing it at
  // the end takes their leftovers along.
  const fs::path folder = fs::temp_directory_path() / ("mph-pdf-bench-" + mph::new_uuid_v4());
  const fs::path out = folder / "out";
  fs::create_directories(out);
  ::setenv("TMPDIR", folder.c_str(), 1);
  const std::string pdf = (folder / "drawing.pdf").string();
  mph::fixtures::write_pdf(pdf, document());

  json results{{"pages", kPages}, {"dpi", 144}};
  // 144 dpi is twice the PDF unit of 72 per inch, which is scale 2 in our own renders. This time
  // is the divisor of the main ratios, so its failure ends the program, while the tools further
  // down may be absent.
  const Run poppler = median_run({"pdftoppm", "-r", "144", "-png", pdf, (out / "p").string()}, out);
  if (!poppler.ok) {
    std::fprintf(stderr, "pdftoppm failed\n");
    return 1;
  }
  const double in_process = render_in_process(pdf);
  const double helper = render_through_helper(pdf);
  results["pdftoppmS"] = poppler.seconds;
  // The targets here and in the next entry are repeated as literals in the printed verdicts;
  // change them together.
  results["inProcess"] = {{"s", in_process}, {"ratio", in_process / poppler.seconds}, {"target", 1.0}};
  results["helper"] = {{"s", helper}, {"ratio", helper / poppler.seconds}, {"target", 1.1}};
  std::printf(
      "20-page PDF at 144 dpi: pdftoppm %.3f s; in process %.3f s, ratio %.3f (target at most 1.0: %s); "
      "through the helper %.3f s, ratio %.3f (target at most 1.1: %s)\n",
      poppler.seconds, in_process, in_process / poppler.seconds, in_process / poppler.seconds <= 1.0 ? "met" : "MISSED",
      helper, helper / poppler.seconds, helper / poppler.seconds <= 1.1 ? "met" : "MISSED");

  // Both tools are optional: one that is missing or fails is reported and leaves no key in the
  // results. mutool takes a %d pattern for its page files, where pdftocairo takes a prefix.
  for (const auto& [name, command] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"pdftocairo", {"pdftocairo", "-png", "-r", "144", pdf, (out / "c").string()}},
           {"mutool", {"mutool", "draw", "-q", "-r", "144", "-o", (out / "m%d.png").string(), pdf}}}) {
    if (!have(command[0])) {
      std::printf("%s: not installed\n", name.c_str());
      continue;
    }
    const Run other = median_run(command, out);
    if (!other.ok) {
      std::printf("%s: failed\n", name.c_str());
      continue;
    }
    results[name + "S"] = other.seconds;
    std::printf("%s %.3f s (in process against it: ratio %.3f)\n", name.c_str(), other.seconds,
                in_process / other.seconds);
  }

  // The helper's own peak memory for the whole document: pages are drawn one at a time.
  const std::string request =
      json{{"kind", "pdf"}, {"input", pdf}, {"scale", 2.0}, {"page", nullptr}, {"transparent", false}}.dump();
  // The helper is started directly here, outside any conversion job, because the run's peak size
  // is what is wanted. No job deletes its pages, so they get a folder of their own under the one
  // removed at the end.
  const fs::path scratch = folder / "scratch";
  fs::create_directories(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  const std::string helper_path = helper_program();
  const Run measured = mph::bench::run_quietly({helper_path, "--conversion-helper", request});
  ::setenv("TMPDIR", folder.c_str(), 1);
  // A 612 by 792 point page at scale 2 is 1224 by 1584 pixels of 4 bytes: 7,755,264 bytes, or
  // about 7.4 MiB, which puts the limit near 71.4 MiB.
  const double page_mib = 1224.0 * 1584.0 * 4.0 / (1024 * 1024);
  const double peak_mib = static_cast<double>(measured.peak_kib) / 1024;
  results["peakRss"] = {{"mib", peak_mib}, {"limitMib", page_mib + 64}};
  std::printf("helper peak RSS %.1f MiB against one page buffer %.1f MiB + 64 MiB = %.1f MiB: %s\n", peak_mib, page_mib,
              page_mib + 64, peak_mib <= page_mib + 64 ? "met" : "MISSED");

  // An empty request: the start of the executable, its libraries, and one answer; from the helper program
  // and from the whole application serving the same request, one after the other.
  std::vector<double> round_trip, application, bare;
  // The three programs take turns, so a change in the machine's load reaches all of them alike.
  // With 20 samples, median() takes index 10, the upper of the two middle ones.
  for (int i = 0; i < 20; ++i) {
    round_trip.push_back(mph::bench::run_quietly({helper_path, "--conversion-helper", "{}"}).seconds);
    application.push_back(mph::bench::run_quietly({mph::test_paths::app_exe, "--conversion-helper", "{}"}).seconds);
    // The cost of merely starting and reaping a process, as a floor to read the other two against.
    bare.push_back(mph::bench::run_quietly({"/bin/true"}).seconds);
  }
  const double helper_ms = mph::bench::median(round_trip) * 1000;
  const double application_ms = mph::bench::median(application) * 1000;
  results["emptyRequest"] = {{"ms", helper_ms},
                             {"applicationMs", application_ms},
                             {"ratioToApplication", helper_ms / application_ms},
                             {"binTrueMs", mph::bench::median(bare) * 1000},
                             {"loadAverage", load_average()}};
  std::printf(
      "helper round trip for an empty request: %.1f ms, the application serving it %.1f ms (ratio %.3f; a bare "
      "/bin/true: %.1f ms)\n",
      helper_ms, application_ms, helper_ms / application_ms, mph::bench::median(bare) * 1000);

  // The error code form does not throw on a file system error, so a failed clean-up cannot keep
  // the results from being written.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  // Built from the source folder, so the working directory does not matter. The stream creates the
  // file but not its folder, which must already exist.
  const fs::path target = fs::path(mph::test_paths::source_dir) / "tests/bench/results/pdf-pages.json";
  std::ofstream(target) << results.dump(2) << "\n";
  return 0;
}
