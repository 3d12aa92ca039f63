#include "core/shell/updater.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <signal.h>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "core/config/app_config.h"
#include "core/jobs/conversion_jobs.h"
#include "core/shell/relays.h"
#include "core/tools/tool_choice.h"
#include "core/update/bundle_install.h"
#include "tests/fakes/dispatch.h"
#include "tests/fakes/eventually.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/minisign_key.h"
#include "tests/fakes/scoped_data_home.h"
#include "tests/fakes/scoped_home.h"
#include "tests/fakes/shell_output.h"
#include "tests/kit/https_kit.h"

namespace mph::shell::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The time in seconds that the tests' clocks return. Stored times are written relative to it,
// which makes the throttle's limits exact to the second whatever the machine's clock says.
constexpr std::int64_t kNow = 1'000'000;
// The fixture appends a query to this path for the client, while routes and request counts use the
// bare path.
constexpr const char* kEndpoint = "/api/desktop/update";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string rather than an
// error, so a missing file shows up as a failed comparison in the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under a folder with its bytes and mode, to tell that a bundle was left exactly as it was.
std::string tree_of(const fs::path& root) {
  std::ostringstream out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Relative paths let the trees of two different folders be compared, as the kill test does
    // with the release and the installed bundle. symlink_status gives the mode of a link itself,
    // not of what it points to.
    out << fs::relative(entry.path(), root).string() << ' ' << static_cast<int>(entry.symlink_status().permissions());
    if (entry.is_regular_file()) out << ' ' << read_file(entry.path());
    out << '\n';
  }
  return out.str();
}

// The name of the running test program, read through Linux's /proc. The test bundles name their
// program after it because the installation looks for that name under Contents/MacOS.
std::string executable_name() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// A bundle folder at `root`/Morphelio.app whose program prints `marker`, and the tar.gz package of it.
fs::path make_bundle(const fs::path& root, const std::string& marker) {
  const fs::path program = root / "Morphelio.app" / "Contents" / "MacOS" / executable_name();
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\necho " << marker << "\n";
  // Mode 0750 makes the script executable, and tree_of records it, so an installation that lost
  // the mode would not match the release.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // A second file outside the program's folder, holding just the marker, so a test can tell which
  // bundle is in place with one read.
  std::ofstream(root / "Morphelio.app" / "Contents" / "marker") << marker;
  return root / "Morphelio.app";
}

// tar runs from the bundle's parent folder, so the entries start with "Morphelio.app/" instead of
// an absolute path. A failing tar is reported but does not stop the caller, which still gets
// whatever bytes came out.
std::string package_of(const fs::path& bundle) {
  const auto [bytes, ok] =
      mph::testing_support::run_shell("tar -C " + mph::testing_support::shell_quoted(bundle.parent_path().string()) +
                                      " -czf - " + mph::testing_support::shell_quoted(bundle.filename().string()));
  EXPECT_TRUE(ok);
  return bytes;
}

class Updater : public ::testing::Test {
 protected:
  // The state must be registered with the desktop before state() can find it. The 204 route is the
  // default answer, which a check reports as "current"; a test that wants an update replaces it
  // through offer.
  Updater() {
    desktop_.manage(typeid(UpdateState), std::make_shared<UpdateState>());
    auto& s = state();
    s.client.endpoint =
        kit_.url(std::string(kEndpoint) + "?target={{target}}&arch={{arch}}&current={{current_version}}");
    s.client.public_key = key_.public_base64();
    s.client.ca_file = kit_.ca_file();
    // Checks also run on std::async threads, so the clock reads an atomic.
    s.clock = [this] { return now_.load(); };
    s.bundle = bundle_;
    kit_.route(kEndpoint, {{"status", 204}});
  }
  // The flag belongs to the process, not to the fixture. Clearing it here keeps a test that
  // stopped halfway from blocking installations in the tests after it.
  ~Updater() override { conversion_jobs::UPDATE_INSTALLING.store(false); }

  UpdateState& state() { return desktop_.state<UpdateState>(); }
  void store_times(const json& values) {
    fs::create_directories(data_.data());
    std::ofstream(data_.data() / "store.json") << values.dump();
  }
  // Parses the file anew on each call, so it shows what has been written up to that moment. A
  // missing file makes json::parse throw, since read_file then returns an empty string.
  json stored() { return json::parse(read_file(data_.data() / "store.json")); }
  // Serves a package signed for `version` and offers it from the endpoint.
  void offer(const std::string& package, json switches = json::object(), const std::string& version = "2.1.0") {
    kit_.serve("/Morphelio.tar.gz", package, std::move(switches));
    // The signature is made with the key whose public half the constructor gave the client, over
    // the package and a line naming version and file, by default "version:2.1.0
    // file:Morphelio.tar.gz". The version in that line and the one in the answer come from the
    // same argument and so agree.
    kit_.route(kEndpoint, {{"body", json{{"version", version},
                                         {"notes", "Faster.\nSmaller."},
                                         {"url", kit_.url("/Morphelio.tar.gz")},
                                         {"signature", ::testing_support::base64(key_.sign(
                                                           package, "version:" + version + " file:Morphelio.tar.gz"))}}
                                        .dump()}});
    // The check is forced because an earlier offer in the same test has just stored a success,
    // which would make an unforced one skip. It publishes states of its own, so tests note the
    // number of states after calling offer. A failed assertion leaves this helper, not the test
    // that called it.
    ASSERT_EQ(check(desktop_, true).value()["phase"], "available");
  }
  // Returns a copy in the order of sending, so an index taken from an earlier call still points at
  // the same state in a later one.
  std::vector<json> states_sent() {
    std::vector<json> out;
    for (const auto& e : desktop_.emitted_events()) {
      if (e.event == "update://state") out.push_back(e.payload);
    }
    return out;
  }
  // Lists the phases from index `first` on and merges equal neighbours: "downloading",
  // "downloading", "verifying" becomes "downloading", "verifying". A phase that returns after
  // another one is listed again.
  std::vector<std::string> phases_since(std::size_t first) {
    std::vector<std::string> out;
    const auto sent = states_sent();
    for (std::size_t i = first; i < sent.size(); ++i) {
      if (out.empty() || out.back() != sent[i]["phase"]) out.push_back(sent[i]["phase"]);
    }
    return out;
  }

  // Must stay ahead of root_ and bundle_, whose initializers use it: members are built in the
  // order of declaration. They are destroyed in reverse, so the temporary folder goes after the
  // desktop and the server.
  testing::ScopedDataHome data_{"mph-updater"};
  ::testing_support::HttpsKit kit_;
  ::testing_support::MinisignKey key_;
  testing::FakeDesktop desktop_;
  std::atomic<std::int64_t> now_{kNow};
  fs::path root_ = data_.base() / "Applications";
  fs::path bundle_ = make_bundle(root_, "old");
};

TEST_F(Updater, SnapshotStartsEmptyAndEveryPublishReachesOnlyTheUpdateWindowInOrder) {
  // Comparing the text instead of the values also fixes the order of the fields and tells null
  // from an empty string.
  EXPECT_EQ(snapshot(desktop_).dump(),
            R"({"revision":0,"phase":"","currentVersion":"","latestVersion":null,"notes":null,"downloaded":0,)"
            R"("total":null,"error":null})");
  offer("bytes");
  ASSERT_TRUE(check(desktop_, true));
  const auto sent = states_sent();
  // Two checks have run, one inside offer and one here, and each publishes "checking" and then its
  // result: 2 × 2 = 4. The revision starts at 0 and grows by one with each publish, so these
  // states carry 1 to 4.
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i]["revision"], i + 1);
  for (const auto& line : desktop_.journal) {
    if (line.starts_with("emit update://state")) {
      EXPECT_EQ(line, "emit update://state to update");
    }
  }
  EXPECT_EQ(sent.back()["phase"], "available");

  // A failed check keeps what the last good one found.
  kit_.route(kEndpoint, {{"status", 500}});
  const auto failed = check(desktop_, true).value();
  EXPECT_EQ(failed["phase"], "error");
  EXPECT_EQ(failed["latestVersion"], "2.1.0");
  EXPECT_EQ(failed["notes"], "Faster.\nSmaller.");
  EXPECT_EQ(failed["error"], "Couldn’t check for updates. Check your connection and try again.");
  EXPECT_EQ(failed["currentVersion"], "2.0.1");
}

// An unforced check is skipped within 86,400 seconds of a success or 3,600 seconds of an attempt,
// and an age equal to the limit already asks again: 86,399 skips, 86,400 asks. A stored time that
// lies in the future, is negative, or is a fraction or text counts as no time at all. Force passes
// over both limits.
TEST(UpdaterThrottle, SkipsOnlyAfterARecentSuccessOrAttempt) {
  struct Case {
    const char* name;
    json stored;
    bool force;
    bool asks;
  } cases[] = {
      {"success a day less a second ago", {{"desktop_update_last_success", kNow - 86'399}}, false, false},
      {"success a day ago", {{"desktop_update_last_success", kNow - 86'400}}, false, true},
      {"attempt 3599 s ago", {{"desktop_update_last_attempt", kNow - 3'599}}, false, false},
      {"attempt an hour ago", {{"desktop_update_last_attempt", kNow - 3'600}}, false, true},
      {"success in the future", {{"desktop_update_last_success", kNow + 1}}, false, true},
      {"success as a fraction", {{"desktop_update_last_success", kNow - 10.5}}, false, true},
      {"success as text", {{"desktop_update_last_success", std::to_string(kNow - 10)}}, false, true},
      {"negative attempt", {{"desktop_update_last_attempt", -5}}, false, true},
      {"forced after a success a second ago", {{"desktop_update_last_success", kNow - 1}}, true, true},
      {"nothing stored", json::object(), false, true},
  };
  ::testing_support::HttpsKit kit;
  // The server is shared by the cases and its count keeps growing, so the expected number is a
  // running total: a case that asks adds 1, a skipped one adds 0.
  int asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that the times one check stores cannot throttle the next.
    testing::ScopedDataHome data{"mph-throttle"};
    fs::create_directories(data.data());
    std::ofstream(data.data() / "store.json") << c.stored.dump();
    testing::FakeDesktop desktop;
    desktop.manage(typeid(UpdateState), std::make_shared<UpdateState>());
    auto& state = desktop.state<UpdateState>();
    state.client.endpoint = kit.url(kEndpoint);
    state.client.ca_file = kit.ca_file();
    state.clock = [] { return kNow; };
    kit.route(kEndpoint, {{"status", 204}});
    auto result = check(desktop, c.force);
    ASSERT_TRUE(result) << result.error();
    asked += c.asks;
    EXPECT_EQ(kit.requests(kEndpoint), asked);
    // A skipped check leaves the phase empty as it was at the start; one that asks gets the 204
    // and ends as "current".
    EXPECT_EQ((*result)["phase"], c.asks ? "current" : "");
    const auto after = json::parse(read_file(data.data() / "store.json"));
    if (c.asks) {
      EXPECT_EQ(after["desktop_update_last_attempt"], kNow);
      EXPECT_EQ(after["desktop_update_last_success"], kNow);
    } else {
      // A skipped check must not store an attempt, or repeated skips would keep pushing the next
      // real check further away.
      EXPECT_EQ(after, c.stored);
    }
  }
}

// The start-up check obeys the user's setting, a check the user asks for does not; a copy the package manager
// installed asks nothing either way and installs nothing.
TEST(UpdaterChoice, TheSettingStopsOnlyTheStartUpCheckAndAPackagedCopyNeverAsks) {
  // `setting` is the stored object, not the bare value. Only a boolean false turns the start-up
  // check off: "no" as text still asks, just like nothing stored.
  struct Case {
    const char* name;
    json setting;  // none: nothing stored
    bool managed;
    bool force;
    bool asks;
  } cases[] = {
      {"nothing stored", nullptr, false, false, true},
      {"turned on", {{"value", true}}, false, false, true},
      {"turned off", {{"value", false}}, false, false, false},
      {"turned off, asked for", {{"value", false}}, false, true, true},
      {"not a yes or no", {{"value", "no"}}, false, false, true},
      {"packaged", nullptr, true, false, false},
      {"packaged, asked for", {{"value", true}}, true, true, false},
  };
  ::testing_support::HttpsKit kit;
  kit.route(kEndpoint, {{"status", 204}});
  int asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedDataHome data{"mph-update-choice"};
    fs::create_directories(data.data());
    // For null no settings file is written at all, which is a different case from a file with an
    // unusable value.
    if (!c.setting.is_null())
      std::ofstream(data.data() / "settings.json") << json{{"check_updates_at_start", c.setting}}.dump();
    testing::FakeDesktop desktop;
    desktop.manage(typeid(UpdateState), std::make_shared<UpdateState>());
    auto& state = desktop.state<UpdateState>();
    state.client.endpoint = kit.url(kEndpoint);
    state.client.ca_file = kit.ca_file();
    state.clock = [] { return kNow; };
    state.managed = c.managed;
    auto result = check(desktop, c.force);
    ASSERT_TRUE(result) << result.error();
    asked += c.asks;
    EXPECT_EQ(kit.requests(kEndpoint), asked);
    // Being managed comes first, whatever the setting and force say. "packaged, asked for" has the
    // setting on and force set, and still ends as "managed" with no request added.
    EXPECT_EQ((*result)["phase"], c.managed ? "managed" : c.asks ? "current" : "");
    if (c.managed) {
      EXPECT_EQ((*result)["currentVersion"], std::string(config::app_config().version));
      const auto refused = install(desktop);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "Your system’s package manager keeps Morphelio up to date.");
    }
  }
}

// The folder is the same in the first and the last call, so the mark alone turns the answer from
// false to true. Having no contents folder counts as not packaged.
TEST(UpdaterChoice, APackagedCopyIsKnownByThePackagesMark) {
  testing::ScopedDataHome data{"mph-update-mark"};
  const fs::path contents = data.base() / "Morphelio.app" / "Contents";
  fs::create_directories(contents / "Resources");
  EXPECT_FALSE(managed_by_package(contents));
  EXPECT_FALSE(managed_by_package(std::nullopt));
  std::ofstream(contents / "Resources" / std::string(kPackageMark)) << "\n";
  EXPECT_TRUE(managed_by_package(contents));
}

TEST_F(Updater, AnUnansweredCheckIsLoggedAndCountsAsAnAttemptOnly) {
  std::ostringstream log;
  // The default logger is shared by the whole process, so it is kept here to be put back after the
  // check.
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  // The server accepts the request and never answers it, so this limit is what ends the check. The
  // user gets the general sentence, while the precise cause goes to the log.
  state().check_limit = std::chrono::milliseconds(300);
  kit_.route(kEndpoint, {{"mode", "hang"}});
  auto result = check(desktop_, false);
  // Restored before the first assertion: ASSERT_TRUE returns at once on failure, and the logger
  // would go on writing to a stream that no longer exists.
  spdlog::set_default_logger(previous);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["phase"], "error");
  EXPECT_EQ((*result)["error"], "Couldn’t check for updates. Check your connection and try again.");
  EXPECT_NE(log.str().find("[app_lib::updater] Update check failed: The update check timed out. Try again when "
                           "you’re online."),
            std::string::npos)
      << log.str();
  // The attempt is stored although the check failed, so the next unforced check waits an hour.
  // Without a stored success the day-long limit does not apply.
  EXPECT_EQ(stored()["desktop_update_last_attempt"], kNow);
  EXPECT_FALSE(stored().contains("desktop_update_last_success"));
}

TEST_F(Updater, ChecksWaitForOneAnotherAndABusyPhaseAnswersAtOnce) {
  kit_.route(kEndpoint, {{"status", 204}, {"delay", 0.5}});
  auto first = std::async(std::launch::async, [&] { return check(desktop_, true); });
  while (states_sent().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Started once the first check has published "checking". The server holds that answer for half a
  // second, so the second check begins while the first is still running.
  auto second = std::async(std::launch::async, [&] { return check(desktop_, true); });
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // Had the two overlapped, their states would come as "checking", "checking", "current",
  // "current" and merge into two phases. Four phases show that the second waited for the end of
  // the first.
  EXPECT_EQ(phases_since(0), (std::vector<std::string>{"checking", "current", "checking", "current"}));

  {
    // Sets by hand the phase a running installation would have. The mutex guards the phase and is
    // let go at the end of the block, before check runs.
    std::lock_guard lock(state().mutex);
    state().phase = "downloading";
  }
  const int asked = kit_.requests(kEndpoint);
  // Even a forced check gives way to a busy phase: it returns the present state and sends no
  // request.
  EXPECT_EQ(check(desktop_, true).value()["phase"], "downloading");
  EXPECT_EQ(kit_.requests(kEndpoint), asked);
}

TEST_F(Updater, InstallsAVerifiedPackageOverTheBundleAndAsksToExit) {
  // The new bundle is built in a folder of its own, so the installed one stays "old" until the
  // installation replaces it.
  const auto package = package_of(make_bundle(data_.base() / "release", "new"));
  offer(package);
  const auto first = states_sent().size();
  ASSERT_TRUE(install(desktop_));
  EXPECT_EQ(phases_since(first), (std::vector<std::string>{"downloading", "verifying", "installing"}));
  // The state at `first` announces the start of the download; the one after it is the progress
  // report, which here already covers the whole package.
  const auto progress = states_sent()[first + 1];
  EXPECT_EQ(progress["downloaded"], package.size());
  EXPECT_EQ(progress["total"], package.size());
  EXPECT_EQ(read_file(bundle_ / "Contents" / "marker"), "new");
  // The request to exit is the last thing the desktop hears, after the new bundle is in place and
  // the states are published.
  EXPECT_EQ(desktop_.journal.back(), "exit 0");
  EXPECT_EQ(state().installed_program, bundle_ / "Contents" / "MacOS" / executable_name());
  // exchange tests the flag and clears it in one step, so it is not left set when the test ends.
  EXPECT_TRUE(state().relaunch.exchange(false));
  EXPECT_FALSE(conversion_jobs::UPDATE_INSTALLING.load());
  // The bundle itself is the one entry that may remain in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1) << "no staging folder left";
}

TEST_F(Updater, DownloadsReportProgressAtMostEveryIntervalAndWithoutASizeWhenNoneWasAnnounced) {
  // These bytes are signed correctly but are no archive, so they pass the verification and fail
  // only when unpacked. That is why "installing" appears before the phase returns to "available".
  offer(std::string(200, 'x'));
  auto first = states_sent().size();
  // The call succeeds even though the installation does not: a failure after the start is
  // published in the state's error, and the returned error is kept for refusals made before it
  // starts.
  ASSERT_TRUE(install(desktop_));
  auto sent = states_sent();
  ASSERT_EQ(phases_since(first), (std::vector<std::string>{"downloading", "verifying", "installing", "available"}));
  EXPECT_EQ(sent[first + 1]["downloaded"], 200);
  EXPECT_EQ(sent[first + 1]["total"], 200);
  // The states run: start, one report of 200 of 200, then "verifying". A second progress report
  // would sit at this index instead.
  EXPECT_EQ(sent[first + 2]["phase"], "verifying") << "one progress report";
  EXPECT_EQ(sent.back()["error"], "Couldn’t install the update. Close any other copies of Morphelio and try again.");
  EXPECT_FALSE(conversion_jobs::UPDATE_INSTALLING.load());

  const std::string dripped(12, 'y');
  offer(dripped, {{"mode", "unsized"}});
  // With no interval to wait for, progress is reported while bytes are still arriving.
  state().progress_interval = std::chrono::milliseconds(0);
  first = states_sent().size();
  ASSERT_TRUE(install(desktop_));
  sent = states_sent();
  // At least three new states are needed: the start, one progress report and "verifying".
  ASSERT_GT(sent.size(), first + 2);
  EXPECT_TRUE(sent[first + 1]["total"].is_null());
  // How the bytes are split on arrival is not fixed, so the first report is only known to be above
  // zero.
  EXPECT_GT(sent[first + 1]["downloaded"], 0);
  EXPECT_EQ(phases_since(first).at(1), "verifying");
}

TEST_F(Updater, AFailedOrRefusedInstallationLeavesTheBundleAsItWas) {
  const auto before = tree_of(bundle_);
  const auto package = package_of(make_bundle(data_.base() / "release", "new"));
  const std::string kDownloadFailed =
      "The update couldn’t be downloaded or verified. Your app hasn’t changed. Try again.";

  // Nothing has been offered yet, so the call itself fails.
  EXPECT_EQ(install(desktop_).error(), "Check for an update first");

  offer(package, {{"status", 404}});
  ASSERT_TRUE(install(desktop_));
  EXPECT_EQ(snapshot(desktop_)["error"], kDownloadFailed);
  offer(package, {{"mode", "wrong"}});
  ASSERT_TRUE(install(desktop_));
  EXPECT_EQ(snapshot(desktop_)["error"], kDownloadFailed);
  // The phase goes back to "available", not to "error", so the installation can be tried again
  // without a new check.
  EXPECT_EQ(snapshot(desktop_)["phase"], "available");

  offer(package);
  // A busy converter is noticed before the download starts, which makes it a returned error and
  // leaves the request count unchanged.
  state().converter_busy = true;
  // Earlier attempts in this test have already requested the package, so later counts are compared
  // with this number.
  const int fetched = kit_.requests("/Morphelio.tar.gz");
  EXPECT_EQ(install(desktop_).error(), "Finish converting and save your result before updating.");
  EXPECT_EQ(kit_.requests("/Morphelio.tar.gz"), fetched) << "nothing downloaded";
  state().converter_busy = false;

  // The registry refuses after the download: the verified bytes are kept for the next attempt.
  auto held = conversion_jobs::reserve_update_install();
  ASSERT_TRUE(held);
  ASSERT_TRUE(install(desktop_));
  EXPECT_EQ(snapshot(desktop_)["error"], "An update is already being installed.");
  EXPECT_EQ(tree_of(bundle_), before);
  held->release();

  {
    // This thread holds the lock and then calls install, so install has to refuse at once; waiting
    // for the lock would never end.
    std::unique_lock lock(state().update_lock);
    EXPECT_EQ(install(desktop_).error(), "An update is already in progress");
  }
  const auto first = states_sent().size();
  ASSERT_TRUE(install(desktop_));
  // No "downloading" or "verifying": the bytes kept from the refused attempt go straight to
  // installing, so that attempt's request is the only one added.
  EXPECT_EQ(phases_since(first), (std::vector<std::string>{"installing"}));
  EXPECT_EQ(kit_.requests("/Morphelio.tar.gz"), fetched + 1);
  EXPECT_EQ(read_file(bundle_ / "Contents" / "marker"), "new");
  EXPECT_FALSE(conversion_jobs::UPDATE_INSTALLING.load());
  state().relaunch = false;
}

// Whatever holds the installation back once the package is verified, the bytes are kept: the next attempt
// installs them without a second download.
TEST_F(Updater, WhatStartsDuringTheDownloadHoldsTheInstallationBackAndKeepsTheBytes) {
  const auto package = package_of(make_bundle(data_.base() / "release", "new"));
  const std::string job = "6f1c9b1e-3c1a-4d8e-9f4e-2b7a1c0d5e42";
  const fs::path tool_done = data_.base() / "tool-done";
  const fs::path tool = data_.base() / "tool";
  // The script runs until the tool-done file exists, which lets the test decide when the
  // conversion's tool ends. Streaming a path writes it in double quotes, and the shell takes these
  // as its own quoting.
  std::ofstream(tool) << "#!/bin/sh\nwhile [ ! -e " << tool_done << " ]; do sleep 0.05; done\n";
  fs::permissions(tool, fs::perms::owner_all);
  // The converter runs it as the FFmpeg the user chose.
  testing::ScopedHome home{"mph-updater-home"};
  ASSERT_TRUE(tools::remember_chosen_tool("ffmpeg", tool.string()));
  // Returns the pending answer without waiting, so a command can be left running while the test
  // goes on.
  auto command = [&](const std::string& name, json args) {
    return ::mph::testing_support::dispatch_for_answer(desktop_, "main", name, std::move(args));
  };
  // Declared outside the cases because one function starts the tool and another collects its
  // answer after the installation was held back.
  std::future<::mph::testing_support::DispatchedAnswer> running_tool;
  struct Case {
    const char* name;
    json switches;
    std::function<void()> before;  // before the button is pressed
    std::function<void()> during;  // while the installation runs
    // Undoes what held the installation back, so the second attempt can go through.
    std::function<void()> release;
    std::string sentence;
  } cases[] = {
      {"the converter reports a run during the download",
       {{"gate", "go"}},
       [] {},
       [&] {
         // The server has sent half the package and waits for the gate.
         ASSERT_TRUE(testing::eventually([&] { return snapshot(desktop_)["phase"] == "downloading"; }));
         // Set before the gate opens. The other way round, the download could finish and the
         // installation go ahead before the flag is seen.
         state().converter_busy = true;
         std::ofstream(kit_.folder() / "go") << "";
       },
       [&] { state().converter_busy = false; },
       "Finish converting and save your result before updating."},
      {"a conversion job runs a tool", json::object(),
       [&] {
         // The job must have begun before the tool is called under its id, so this answer is
         // waited for; the tool's answer is not, since the tool is meant to be still running when
         // the installation starts.
         ASSERT_TRUE(command("begin_conversion", {{"conversionId", job}}).get().ok);
         running_tool = command(
             "call_local_tool",
             {{"tool", "ffmpeg"}, {"args", json::array()}, {"manualToolPath", tool.string()}, {"conversionId", job}});
       },
       [] {},
       [&] {
         // The file ends the script, and only then can the tool's answer arrive. Waiting for it
         // first would block for good.
         std::ofstream(tool_done) << "";
         EXPECT_TRUE(running_tool.get().ok);
         EXPECT_TRUE(command("finish_conversion", {{"conversionId", job}}).get().ok);
       },
       "A conversion or preview is still processing. Try updating in a moment."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case ended with the new bundle installed, so each case starts again from an old
    // one.
    fs::remove_all(bundle_);
    make_bundle(root_, "old");
    const auto before = tree_of(bundle_);
    offer(package, c.switches);
    const int fetched = kit_.requests("/Morphelio.tar.gz");
    c.before();
    // Runs on another thread because `during` has to act while the installation is under way, and
    // in the first case the download cannot finish without it.
    auto installing = std::async(std::launch::async, [&] { return install(desktop_); });
    c.during();
    ASSERT_TRUE(installing.get());
    EXPECT_EQ(snapshot(desktop_)["phase"], "available");
    EXPECT_EQ(snapshot(desktop_)["error"], c.sentence);
    EXPECT_EQ(tree_of(bundle_), before);
    EXPECT_FALSE(conversion_jobs::UPDATE_INSTALLING.load());

    c.release();
    const auto first = states_sent().size();
    ASSERT_TRUE(install(desktop_));
    EXPECT_EQ(phases_since(first), (std::vector<std::string>{"installing"}));
    EXPECT_EQ(kit_.requests("/Morphelio.tar.gz"), fetched + 1) << "one download for both attempts";
    EXPECT_EQ(read_file(bundle_ / "Contents" / "marker"), "new");
    EXPECT_FALSE(conversion_jobs::UPDATE_INSTALLING.load());
    // The application would exit here; the next case starts from an ended run.
    state().relaunch = false;
    std::lock_guard lock(state().mutex);
    // A finished installation leaves the phase at "installing", which is busy: the next case's
    // offer would get that phase back instead of checking.
    state().phase = "current";
  }
}

TEST_F(Updater, OpeningTheWindowAgainBringsItBackAndChecksOnlyWhenAsked) {
  auto open = [&](bool manual) {
    return ::mph::testing_support::dispatch_for_answer(desktop_, "main", "open_update_window", {{"manual", manual}})
        .get();
  };
  ASSERT_TRUE(open(false).ok);
  // The reference is kept across the second opening, so the recorded steps show that this same
  // window is brought back.
  auto& window = static_cast<testing::FakeWindow&>(*desktop_.get_window("update"));
  EXPECT_EQ(window.config().title, "Software update");
  window.minimized = true;
  window.hide();
  // Hiding the window may be recorded as well; clearing the list leaves just the steps of the
  // second opening.
  window.steps.clear();
  ASSERT_TRUE(open(false).ok);
  EXPECT_EQ(window.steps, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(kit_.requests(kEndpoint), 0);

  ASSERT_TRUE(open(true).ok);
  // The command can answer before the check has finished, so the phase is polled for rather than
  // read once.
  EXPECT_TRUE(testing::eventually([&] { return snapshot(desktop_)["phase"] == "current"; }));
  EXPECT_EQ(kit_.requests(kEndpoint), 1);
}

TEST_F(Updater, TheWindowCannotCloseWhileBusyAndItsEndIsToldToEveryWindow) {
  testing::FakeWindow window(desktop::WindowConfig{.label = "update"});
  // The window is kept open in the three phases of a running installation; after an error or with
  // an update merely offered it may close.
  for (const auto& [phase, kept] : std::vector<std::pair<std::string, bool>>{{"", false},
                                                                             {"available", false},
                                                                             {"error", false},
                                                                             {"downloading", true},
                                                                             {"verifying", true},
                                                                             {"installing", true}}) {
    {
      std::lock_guard lock(state().mutex);
      state().phase = phase;
    }
    desktop::WindowEvent close{desktop::WindowEventKind::CloseRequested};
    // The handler answers through this shared flag. It starts as false, so true means the handler
    // refused the close.
    close.prevent_close = std::make_shared<bool>(false);
    on_window_event(desktop_, window, close);
    EXPECT_EQ(*close.prevent_close, kept) << phase;
  }
  on_window_event(desktop_, window, desktop::WindowEvent{desktop::WindowEventKind::Destroyed});
  // The line has no "to update" part, unlike the state events: the event goes to all windows,
  // since the update window is gone.
  EXPECT_EQ(desktop_.journal.back(), "emit update-window://closed");

  // With the main window gone nobody would report the end of its conversion, and a flag left set
  // would refuse the installations that follow.
  state().converter_busy = true;
  testing::FakeWindow main(desktop::WindowConfig{.label = "main"});
  on_window_event(desktop_, main, desktop::WindowEvent{desktop::WindowEventKind::Destroyed});
  EXPECT_FALSE(state().converter_busy);
}

TEST(UpdateBundle, RefusesPackagesThatWouldEscapeOrLackTheProgram) {
  // The climbing link lies in Contents, where "../../.." leads through the app folder and its
  // parent to the folder above, outside the bundle. The setuid entry stays inside and is refused
  // for its mode alone.
  struct Case {
    const char* name;
    const char* python;  // adds members to the archive `t` holding the bundle folder "Morphelio.app"
  } cases[] = {
      {"entry leaving the bundle",
       "i = tarfile.TarInfo('Morphelio.app/../../evil'); i.size = 1; t.addfile(i, io.BytesIO(b'x'))"},
      {"absolute link",
       "i = tarfile.TarInfo('Morphelio.app/Contents/l'); i.type = tarfile.SYMTYPE; i.linkname = '/etc'; t.addfile(i)"},
      {"link climbing out",
       "i = tarfile.TarInfo('Morphelio.app/Contents/l'); i.type = tarfile.SYMTYPE; i.linkname = '../../..'; "
       "t.addfile(i)"},
      {"setuid program",
       "i = tarfile.TarInfo('Morphelio.app/Contents/su'); i.size = 1; i.mode = 0o4755; t.addfile(i, io.BytesIO(b'x'))"},
      {"no program", "pass"},
  };
  testing::ScopedDataHome data{"mph-bundle"};
  const auto bundle = make_bundle(data.base(), "old");
  const auto before = tree_of(bundle);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The other cases get a valid program, so that the bad entry is the only reason to refuse
    // them. Without this a missing program would explain each refusal and the test would prove
    // nothing about the entries.
    const std::string with_program = std::string(c.name) == "no program"
                                         ? ""
                                         : "p = tarfile.TarInfo('Morphelio.app/Contents/MacOS/" + executable_name() +
                                               "'); p.size = 1; p.mode = 0o755; t.addfile(p, io.BytesIO(b'x'))\n";
    // tarfile writes entries as described, without files on disk, so the archive can hold names
    // and links that packing a real folder would not give.
    const auto [package, ok] = mph::testing_support::run_shell(
        "/usr/bin/python3 -c " +
        mph::testing_support::shell_quoted(
            "import io, sys, tarfile\nb = io.BytesIO()\nt = tarfile.open(fileobj=b, mode='w:gz')\n"
            "d = tarfile.TarInfo('Morphelio.app'); d.type = tarfile.DIRTYPE; d.mode = 0o755; t.addfile(d)\n" +
            with_program + c.python + "\nt.close()\nsys.stdout.buffer.write(b.getvalue())"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(update::install_bundle(package, bundle, executable_name()));
    EXPECT_EQ(tree_of(bundle), before);
    // Where the first case's entry would land from a staging folder beside the bundle: one ".."
    // leaves the app folder, the second leaves the staging folder.
    EXPECT_FALSE(fs::exists(data.base() / "evil"));
    EXPECT_EQ(std::distance(fs::directory_iterator(data.base()), fs::directory_iterator()), 1);
  }
}

// Each step an installation passes is a place the process may be killed: the bundle's place then holds the
// complete old bundle or the complete new one, and the next installation clears what the killed one left.
TEST(UpdateBundleDeathTest, AKillAtAnyStepLeavesTheOldOrTheNewBundle) {
  testing::ScopedDataHome data{"mph-bundle-kill"};
  const fs::path folder = data.base() / "Applications";
  const auto bundle = make_bundle(folder, "old");
  const auto old_tree = tree_of(bundle);
  const auto release = make_bundle(data.base() / "release", "new");
  const auto new_tree = tree_of(release);
  const auto package = package_of(release);
  // Pairs each step with the tree expected after a kill there: the old bundle stays until the
  // swap, and from the swap on the new one is complete.
  for (const auto& [step, left] :
       std::vector<std::pair<update::InstallStep, std::string>>{{update::InstallStep::Unpacking, old_tree},
                                                                {update::InstallStep::Checked, old_tree},
                                                                {update::InstallStep::Swapped, new_tree}}) {
    SCOPED_TRACE(static_cast<int>(step));
    const update::InstallHook kill_at = [target = step](update::InstallStep at) {
      // SIGKILL cannot be caught, so no destructor or cleanup runs and the disk is left as at that
      // very moment.
      if (at == target) ::raise(SIGKILL);
    };
    // EXPECT_EXIT runs the installation in a child process. The kill ends the child, and this
    // process then looks at the files it left.
    EXPECT_EXIT((void)update::install_bundle(package, bundle, executable_name(), kill_at),
                ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(tree_of(bundle), left);
    // After the swap the new bundle is in place; the old one is put back so that the last
    // installation has something to replace.
    if (left == new_tree) {
      fs::remove_all(bundle);
      make_bundle(folder, "old");
    }
  }
  EXPECT_GT(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "the kills left staging";
  ASSERT_TRUE(update::install_bundle(package, bundle, executable_name()));
  EXPECT_EQ(tree_of(bundle), new_tree);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(UpdateRelaunch, ReopensTheBundlesProgramOnceInItsOwnSessionOrSaysWhyNot) {
  testing::ScopedDataHome data{"mph-relaunch"};
  // The folders inside are as expected but the top one lacks ".app", so no bundle is found.
  EXPECT_EQ(bundle_path(data.base() / "Morphelio" / "Contents" / "MacOS" / "Morphelio").error(),
            "Could not find the installed app");
  const fs::path program = data.base() / "Morphelio.app" / "Contents" / "MacOS" / "Morphelio";
  fs::create_directories(program.parent_path());
  const fs::path report = data.base() / "report";
  // The script reports its session id, its process id and what its standard input is. It writes to
  // a temporary name and renames it at the end, so the report appears complete or not at all.
  std::ofstream(program) << "#!/bin/sh\nps -o sid= -p $$ > " << report << ".tmp\necho $$ >> " << report
                         << ".tmp\nreadlink /proc/$$/fd/0 >> " << report << ".tmp\nmv " << report << ".tmp " << report
                         << "\n";
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(reopen(program, std::chrono::milliseconds(0)));
  // Waits up to 1000 × 10 ms, ten seconds, because the program runs on its own. If no report
  // comes, sid and pid are both empty and equal, and it is the "/dev/null" comparison that fails.
  for (int i = 0; i < 1000 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::istringstream lines(read_file(report));
  std::string sid, pid, input;
  lines >> sid >> pid >> input;
  // A process whose session id equals its own process id leads that session, so it does not share
  // the one of the process that started it.
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(input, "/dev/null");
}

}  // namespace
}  // namespace mph::shell::updater
