// Figures of the installer from one run, against the everyday tools doing the same work:
//  - a 256 MiB asset downloaded over loopback HTTPS and verified by the installer, against `curl -o` and then
//    `sha256sum` of the file (target: at most the sum of the two), with the installer's peak resident size
//    before and after (target: flat, the body is never held whole);
//  - `extract_tool_archive` of a 200 MiB tool folder against `tar -xzf` of the same archive (target: at
//    most 1.25 times).
// Writes tests/bench/results/install.json.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/tools/installer.h"
#include "core/tools/tool_archive.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"
#include "tests/kit/https_kit.h"
#include "tests/kit/tool_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
// digest. A failed command gives an empty string instead. The path is quoted because a shell
// parses the command.
std::string file_sha256(const fs::path& path) {
  const auto [text, ok] =
      mph::testing_support::run_shell("sha256sum " + mph::testing_support::shell_quoted(path.string()));
  return ok ? text.substr(0, 64) : "";
}

}  // namespace

// The status is 1 only when a step itself fails. The ratios are printed beside their targets and
// stored but not tested, so a slow run still ends with 0.
int main() {
  // The fixed seed starts the generator from the same state on each run. It is shared by the asset
  // and then the 200 tree files, so changing the order or size of these writes can change the
  // later contents.
  std::mt19937_64 random(7);
  testing_support::HttpsKit kit(900);
  const fs::path work = kit.folder() / "work";
  fs::create_directories(work);

  // The download.
  constexpr std::size_t kAsset = 256u << 20;
  mph::bench::write_random(kit.folder() / "files/asset", kAsset, random);
  kit.route("/b/asset.tar.gz", {{"file", "asset"}});
  const std::string address = kit.url("/b/asset.tar.gz");
  mph::tools::PlatformAsset asset;
  asset.asset = "asset.tar.gz";
  asset.size = kAsset;
  // The expected digest comes from the served file itself, before either download, so a copy that
  // differs from it cannot match.
  asset.sha256 = file_sha256(kit.folder() / "files/asset");

  const auto curl =
      mph::bench::run_quietly({"curl", "-s", "--cacert", kit.ca_file(), "-o", (work / "curl").string(), address});
  // Hashes the copy curl has just written, so it must come second. Both results are checked only
  // after the installer has had its turn.
  const auto sum = mph::bench::run_quietly({"sha256sum", (work / "curl").string()});
  mph::tools::InstallerSource source;
  source.catalogue.http.ca_file = kit.ca_file();
  const std::atomic<bool> never{false};
  // Read before the clock starts, and again after it has stopped, so neither reading counts as
  // installer time. curl and sha256sum ran as processes of their own and add nothing to this
  // process's peak.
  const long peak_before = mph::bench::peak_resident_kib();
  const auto start = Clock::now();
  const auto downloaded = mph::tools::download_asset(source, {address}, work / "partial", asset, never,
                                                     [](const std::string&, std::uint64_t) {});
  const double installer_seconds = seconds_since(start);
  const long peak_after = mph::bench::peak_resident_kib();
  // If the download succeeded, the failure must lie with one of the two peers; error() is read
  // only when there is no result.
  if (!curl.ok || !sum.ok || !downloaded) {
    std::fprintf(stderr, "download failed: %s\n", downloaded ? "curl or sha256sum" : downloaded.error().c_str());
    return 1;
  }
  // Frees three copies of 256 MiB, 768 MiB in all, before the unpacking needs room of its own.
  fs::remove(work / "curl");
  fs::remove(work / "partial");
  fs::remove(kit.folder() / "files/asset");

  // The unpacking: a tool folder of 200 files of 1 MiB.
  const fs::path tree = work / "tree";
  fs::create_directories(tree / "ffmpeg/lib");
  // Random bytes hardly shrink under gzip, so the archive stays close to 200 MiB and both
  // unpackers read about as much as they write.
  for (int i = 0; i < 200; ++i)
    mph::bench::write_random(tree / "ffmpeg/lib" / ("part" + std::to_string(i)), 1u << 20, random);
  const fs::path archive = work / "ffmpeg.tar.gz";
  // With -C the entries are stored as ffmpeg/lib/part0 and so on, without the temporary folder's
  // path.
  mph::bench::run_quietly({"tar", "-czf", archive.string(), "-C", tree.string(), "ffmpeg"});
  fs::remove_all(tree);
  // tar -C needs a folder that already exists, whereas the staging folder is only named here and
  // is not made beforehand.
  fs::create_directories(work / "tar-out");
  const auto tar = mph::bench::run_quietly({"tar", "-xzf", archive.string(), "-C", (work / "tar-out").string()});
  const auto unpack_start = Clock::now();
  const auto unpacked = mph::tools::extract_tool_archive(archive, "ffmpeg", work / "staging");
  const double unpack_seconds = seconds_since(unpack_start);
  if (!tar.ok || !unpacked) {
    std::fprintf(stderr, "unpacking failed: %s\n", unpacked ? "tar" : unpacked.error().c_str());
    return 1;
  }

  // The installer downloads and verifies in one call, so it is set against both peers together:
  // 1.2 s against 0.8 s + 0.7 s gives 0.80.
  const double download_ratio = installer_seconds / (curl.seconds + sum.seconds);
  // tar's time includes starting its process, while the extractor is timed inside this one.
  const double unpack_ratio = unpack_seconds / tar.seconds;
  std::printf("download 256 MiB: installer %.2f s, curl %.2f s + sha256sum %.2f s (ratio %.2f, target <= 1)\n",
              installer_seconds, curl.seconds, sum.seconds, download_ratio);
  std::printf("installer peak resident size: %ld KiB before, %ld KiB after\n", peak_before, peak_after);
  std::printf("unpack 200 MiB: extract_tool_archive %.2f s, tar -xzf %.2f s (ratio %.2f, target <= 1.25)\n",
              unpack_seconds, tar.seconds, unpack_ratio);

  // The path is relative to the working directory. The unpack size, 200u << 20 = 209715200 bytes,
  // is that of the unpacked files and not of the archive.
  mph::bench::write_figures("tests/bench/results/install.json", {{"download",
                                                                  {{"bytes", kAsset},
                                                                   {"installerSeconds", installer_seconds},
                                                                   {"curlSeconds", curl.seconds},
                                                                   {"sha256sumSeconds", sum.seconds},
                                                                   {"ratio", download_ratio},
                                                                   {"peakKibBefore", peak_before},
                                                                   {"peakKibAfter", peak_after}}},
                                                                 {"unpack",
                                                                  {{"bytes", 200u << 20},
                                                                   {"installerSeconds", unpack_seconds},
                                                                   {"tarSeconds", tar.seconds},
                                                                   {"ratio", unpack_ratio}}}});
  return 0;
}
