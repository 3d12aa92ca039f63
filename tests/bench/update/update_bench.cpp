// Figures of the application's own update from one run: a package of about 100 MB, made and signed by
// scripts/release-update, fetched over loopback HTTPS and verified by the updater, against `curl -o` and
// then `minisign -V` of the same file (target: at most 1.1 times the two together). Beside it the progress
// events sent while the download ran (target: at most its duration / 100 ms + 2) and the updater's peak
// resident growth over the whole installation (target: about one package size).
// Writes tests/bench/results/update.json.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/shell/relays.h"
#include "core/shell/updater.h"
#include "tests/bench/figures.h"
#include "tests/bench/quiet_run.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"
#include "tests/fakes/shell_output.h"
#include "tests/fakes/test_paths.h"
#include "tests/kit/https_kit.h"

namespace {

namespace fs = std::filesystem;
using mph::testing_support::run_shell;
using mph::testing_support::shell_quoted;

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// The steps depend on each other: the release script's output supplies the answer that the update
// endpoint serves, and the baseline and the updater then fetch the same package from the same
// server. Any failed step prints a message and returns 1 before the figures are written, so a
// failed run writes no new figures.
int main() {
  mph::testing::ScopedDataHome data("mph-update-bench");
  testing_support::HttpsKit kit(900);
  const fs::path work = data.base() / "work";
  // Both bundles hold a program named after this process's own executable file, taken from the
  // link in /proc, so the benchmark needs Linux.
  const std::string executable = fs::read_symlink("/proc/self/exe").filename().string();

  // The release: a bundle with the program and 100 MiB of incompressible resources.
  const fs::path release = work / "release" / "Morphelio.app";
  fs::create_directories(release / "Contents" / "MacOS");
  fs::create_directories(release / "Contents" / "Resources");
  // The temporary stream closes at the end of this statement, so the file exists complete before
  // its permissions are set.
  std::ofstream(release / "Contents" / "MacOS" / executable) << "#!/bin/sh\n";
  fs::permissions(release / "Contents" / "MacOS" / executable, fs::perms::owner_all);
  // The constant seed starts the generator in the same state on every run. Random bytes leave gzip
  // almost nothing to shrink, so the package stays close to the 100 MiB written here.
  std::mt19937_64 random(7);
  mph::bench::write_random(release / "Contents" / "Resources" / "payload", 100u << 20, random);
  const fs::path keys = work / "keys";
  fs::create_directories(keys);
  const std::string secret = (keys / "key.sec").string();
  const std::string pub = (keys / "key.pub").string();
  const fs::path files = kit.folder() / "files";
  const std::string address = kit.url("/releases/Morphelio-2.1.0.tar.gz");
  // `-W` makes a key without a password, so nothing waits for input. The key generator's output is
  // discarded because the script's printed text is parsed below. The script runs inside the folder
  // that the server's files come from, and the `&&` chain makes a failure of any part clear
  // `keys_ok`.
  const auto [printed, keys_ok] =
      run_shell("minisign -G -W -f -p " + shell_quoted(pub) + " -s " + shell_quoted(secret) + " > /dev/null && cd " +
                shell_quoted(files.string()) + " && " +
                shell_quoted(std::string(mph::test_paths::source_dir) + "/scripts/release-update") + " " +
                shell_quoted(release.string()) + " 2.1.0 " + shell_quoted(secret) + " " + shell_quoted(address));
  if (!keys_ok) {
    std::fprintf(stderr, "the release script failed\n");
    return 1;
  }
  fs::remove_all(release);
  // The endpoint's answer is the script's last line.
  std::string made = printed.substr(0, printed.find_last_not_of('\n') + 1);
  made = made.substr(made.find_last_of('\n') + 1);
  const fs::path package = files / "Morphelio-2.1.0.tar.gz";
  const auto package_bytes = fs::file_size(package);
  // The routes can only be set now, since one serves the package just built and the other returns
  // the script's answer as its body.
  kit.route("/releases/Morphelio-2.1.0.tar.gz", {{"file", "Morphelio-2.1.0.tar.gz"}});
  kit.route("/api/desktop/update", {{"body", made}});

  // The everyday tools: the file fetched to disk, then its signature checked.
  const fs::path fetched = work / "curl.tar.gz";
  // The server's certificate authority is passed explicitly, as the updater gets it below, so both
  // sides check the HTTPS connection against the same file.
  const auto curl = mph::bench::run_quietly({"curl", "-s", "--cacert", kit.ca_file(), "-o", fetched.string(), address});
  const auto verify = mph::bench::run_quietly(
      {"minisign", "-V", "-p", pub, "-m", fetched.string(), "-x", (files / "Morphelio-2.1.0.tar.gz.minisig").string()});
  // The copy is deleted before the results are looked at, so it goes in either case; removing a
  // file that does not exist is not an error here.
  fs::remove(fetched);
  if (!curl.ok || !verify.ok) {
    std::fprintf(stderr, "curl or minisign failed\n");
    return 1;
  }

  // The updater, as the update window drives it, over a bundle the benchmark made.
  const fs::path installed = work / "Applications" / "Morphelio.app";
  fs::create_directories(installed / "Contents" / "MacOS");
  std::ofstream(installed / "Contents" / "MacOS" / executable) << "#!/bin/sh\n";
  fs::permissions(installed / "Contents" / "MacOS" / executable, fs::perms::owner_all);
  mph::testing::FakeDesktop desktop;
  // The state has to be managed before it can be looked up. `state` is a reference, so the fields
  // set below change the managed object itself and not a copy.
  desktop.manage(typeid(mph::shell::UpdateState), std::make_shared<mph::shell::UpdateState>());
  auto& state = desktop.state<mph::shell::UpdateState>();
  state.client.endpoint = kit.url("/api/desktop/update");
  state.client.ca_file = kit.ca_file();
  // The client gets the whole public key file encoded as base64, and `-w0` keeps that text on one
  // line.
  state.client.public_key = run_shell("base64 -w0 " + shell_quoted(pub)).first;
  state.bundle = installed;
  // The check runs before the clock starts, so its request is not part of the updater's time. The
  // phase is read only when the check succeeded.
  const auto checked = mph::shell::updater::check(desktop, true);
  if (!checked || checked.value()["phase"] != "available") {
    std::fprintf(stderr, "the check found no update\n");
    return 1;
  }
  // A peak only ever rises, so the difference shows just what the installation needed beyond the
  // highest point reached earlier; use that stays below that point counts as 0.
  const long peak_before = mph::bench::peak_resident_kib();
  const auto start = std::chrono::steady_clock::now();
  const auto installed_ok = mph::shell::updater::install(desktop);
  const long peak_after = mph::bench::peak_resident_kib();
  // Each holds the time of the first event of its phase, and together they split the run into
  // stages.
  std::optional<std::chrono::steady_clock::time_point> downloading, verifying, installing;
  int progress_events = 0;
  for (const auto& sent : desktop.emitted_events()) {
    // Events from the check above were sent before `start` and are left out.
    if (sent.event != "update://state" || sent.at < start) continue;
    const auto phase = sent.payload["phase"].get<std::string>();
    // The first downloading event marks the start and is not counted as progress. Four such events
    // therefore give `progress_events` = 3.
    if (phase == "downloading" && !downloading) {
      downloading = sent.at;
    } else if (phase == "downloading") {
      ++progress_events;
    } else if (phase == "verifying" && !verifying) {
      verifying = sent.at;
    } else if (phase == "installing" && !installing) {
      installing = sent.at;
    }
  }
  // A successful return is not enough: all three phases must have been reported and the relaunch
  // flag set, or the times below would have no end points.
  if (!installed_ok || !downloading || !verifying || !installing || !state.relaunch.load()) {
    std::fprintf(stderr, "the update did not install: %s\n", installed_ok ? "" : installed_ok.error().c_str());
    return 1;
  }

  // The time stops at the first installing event, because curl and minisign do nothing that
  // matches the work after it.
  const double ours = seconds_between(start, *installing);
  const double download = seconds_between(*downloading, *verifying);
  const double ratio = ours / (curl.seconds + verify.seconds);
  // The cast drops the fraction: a download of 2.37 s gives 23 whole intervals of 100 ms, plus 2,
  // so a limit of 25.
  const int event_limit = static_cast<int>(download / 0.1) + 2;
  // The peaks are in KiB, so one division by 1024 gives MiB; the package size is in bytes and
  // needs 1 << 20.
  const double growth_mib = static_cast<double>(peak_after - peak_before) / 1024;
  const double package_mib = static_cast<double>(package_bytes) / (1 << 20);
  std::printf(
      "fetch and verify %.1f MiB: updater %.2f s, curl -o %.2f s + minisign -V %.2f s (ratio %.2f, "
      "target <= 1.1)\n",
      package_mib, ours, curl.seconds, verify.seconds, ratio);
  std::printf("progress events during the %.2f s download: %d (target <= %d)\n", download, progress_events,
              event_limit);
  std::printf("peak resident growth over the installation: %.1f MiB for a %.1f MiB package\n", growth_mib, package_mib);
  mph::bench::write_figures(
      "tests/bench/results/update.json",
      {{"packageBytes", package_bytes},
       {"fetchAndVerify",
        {{"updaterSeconds", ours},
         {"curlSeconds", curl.seconds},
         {"minisignSeconds", verify.seconds},
         {"ratio", ratio}}},
       {"progress", {{"downloadSeconds", download}, {"events", progress_events}, {"limit", event_limit}}},
       {"memory", {{"peakKibBefore", peak_before}, {"peakKibAfter", peak_after}, {"growthMib", growth_mib}}}});
  return 0;
}
