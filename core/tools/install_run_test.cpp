/*
 * Checks the queue, the percentage, the run and the overview from the outside: through return
 * values, emitted events and the ToolState record. The plain functions are driven by tables of
 * cases. A typical run test publishes a signed catalogue on the fixture's server, starts a run
 * with an installer of its own and waits until finished() sees the run's last event before it
 * reads the result, since the work happens on another thread. The fixture's destructor drains that
 * work before the objects it refers to go away.
 */
#include "core/tools/install_run.h"

#include <gtest/gtest.h>

#include <future>

#include "core/tools/locations.h"
#include "core/tools/receipts.h"
#include "platform/desktop/runtime.h"
#include "tests/fakes/eventually.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_home.h"
#include "tests/fakes/signing_key.h"
#include "tests/kit/https_kit.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing_support::HttpsKit;
using ::testing_support::SigningKey;

const std::string kPrimary = "/right-click/tools/manifest.json";

struct Queued {
  std::vector<std::string> requested;
  std::vector<std::string> queue;
};
class InstallQueue : public ::testing::TestWithParam<Queued> {};
TEST_P(InstallQueue, KeepsTheToolOrderWithoutRepeats) {
  EXPECT_EQ(install_queue(GetParam().requested), GetParam().queue);
}
// Covers a repeat in the wrong order, an empty request, names that are not managed and a full
// request in mixed order. FFMPEG is dropped because identifiers are compared exactly, case
// included.
INSTANTIATE_TEST_SUITE_P(Cases, InstallQueue,
                         ::testing::Values(Queued{{"tex", "ffmpeg", "tex"}, {"ffmpeg", "tex"}}, Queued{{}, {}},
                                           Queued{{"foo", "FFMPEG"}, {}},
                                           Queued{{"libreoffice", "pandoc", "magick", "ffmpeg", "tex"},
                                                  {"ffmpeg", "magick", "pandoc", "libreoffice", "tex"}}));

// One report, the queue and weights it is measured against, and the overall percentage expected
// for it.
struct Percent {
  const char* label;
  std::vector<std::string> queue;
  std::map<std::string, std::uint64_t> weights;
  InstallProgress report;
  double percent;
};
// GoogleTest finds this function by its name and prints the label for a case instead of the raw
// bytes of the struct.
void PrintTo(const Percent& percent, std::ostream* out) { *out << percent.label; }
class ReportPercent : public ::testing::TestWithParam<Percent> {};
TEST_P(ReportPercent, WeighsEachToolByItsDownload) {
  EXPECT_DOUBLE_EQ(report_percent(GetParam().queue, GetParam().weights, GetParam().report), GetParam().percent);
}

// total is 2 even for the one-tool cases, whose expected values follow from the queue and the
// weights: dividing by total would give 20 instead of 40 for the half download.
InstallProgress at(const std::string& tool, std::uint64_t index, const std::string& phase, std::uint64_t received = 0,
                   std::uint64_t size = 0) {
  InstallProgress report;
  report.tool = tool;
  report.index = index;
  report.total = 2;
  report.phase = phase;
  report.received = received;
  report.size = size;
  return report;
}

const std::vector<std::string> kOne = {"ffmpeg"};
const std::vector<std::string> kTwo = {"ffmpeg", "pandoc"};
const std::map<std::string, std::uint64_t> k100 = {{"ffmpeg", 100}};
// With weights of 300 and 100 the two tools take 75 and 25 of the 100 percent.
const std::map<std::string, std::uint64_t> k300And100 = {{"ffmpeg", 300}, {"pandoc", 100}};

// Within a tool's share the download fills 0 to 80, and the later phases stand at 80, 85 and 95.
// SecondHalfDownloaded is 75 for the finished first tool plus 25 * 0.5 * 0.8 = 10, so 85. Bytes
// beyond the size are capped, 500 of 100 still giving 80, and a size of 0 counts as nothing
// received. A last tool that is done stops at 99, as 100 is left to finish_install.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPercent,
    ::testing::Values(Percent{"HalfDownloaded", kOne, k100, at("ffmpeg", 0, "downloading", 50, 100), 40},
                      Percent{"Verifying", kOne, k100, at("ffmpeg", 0, "verifying"), 80},
                      Percent{"Installing", kOne, k100, at("ffmpeg", 0, "installing"), 85},
                      Percent{"Checking", kOne, k100, at("ffmpeg", 0, "checking"), 95},
                      Percent{"DoneStaysBelowTheEnd", kOne, k100, at("ffmpeg", 0, "done"), 99},
                      Percent{"MoreThanTheSizeCountsAsDownloaded", kOne, k100, at("ffmpeg", 0, "downloading", 500, 100),
                              80},
                      Percent{"UnknownSize", kOne, k100, at("ffmpeg", 0, "downloading", 50, 0), 0},
                      Percent{"FirstOfTwoDone", kTwo, k300And100, at("ffmpeg", 0, "done"), 75},
                      Percent{"SecondHalfDownloaded", kTwo, k300And100, at("pandoc", 1, "downloading", 50, 100), 85},
                      Percent{"SecondDone", kTwo, k300And100, at("pandoc", 1, "done"), 99},
                      Percent{"Failed", kTwo, k300And100, at("ffmpeg", 0, "failed"), 0},
                      Percent{"MissingWeightCountsOne", kTwo, {}, at("pandoc", 1, "done"), 99}));

// A private home and a loopback server publishing a signed catalogue; the tools themselves are installed
// by the test's own stand-in so that the run's bookkeeping is seen on its own.
class InstallRun : public ::testing::Test {
 public:
  // ToolState has to be registered before the calls under test, which take it from the desktop by
  // type. The config gives two places for the catalogue: kPrimary and, from the release base and
  // the tag, /releases/download/tools-2026.11.0/manifest.json.
  InstallRun() {
    desktop_.manage(typeid(ToolState), std::make_shared<ToolState>());
    source_.catalogue.config =
        BundleConfig{kit_.url(kPrimary), kit_.url("/releases/download"), "tools-2026.11.0", key_.public_base64()};
    source_.catalogue.http.ca_file = kit_.ca_file();
    source_.catalogue.budget = std::chrono::seconds(4);
    source_.catalogue.cache =
        std::pair{kit_.folder() / "data/tools-manifest.json", kit_.folder() / "data/tools-manifest.json.sig"};
  }
  // The worker holds references to desktop_ and, through some installers, to the fixture. A
  // destructor's body runs before the members are destroyed, so draining here keeps those
  // references valid.
  ~InstallRun() override { desktop::runtime::drain(); }

  // Lists two tools, for the running platform only, with sizes of 300 and 100, so the progress of
  // a run over both splits 75 to 25.
  static std::string catalogue(const std::string& bundle = "tools-2026.11.0") {
    json tools = json::object();
    for (const auto& [tool, size] : {std::pair{"ffmpeg", 300}, std::pair{"pandoc", 100}}) {
      tools[tool] = {{"name", tool},
                     {"license", "L"},
                     {"homepage", "https://h.example"},
                     {"platforms",
                      {{std::string(platform_key()),
                        {{"version", "1"},
                         {"asset", std::string(tool) + ".tar.gz"},
                         {"sha256", std::string(64, 'a')},
                         {"size", size},
                         {"format", "tar.gz"},
                         {"bin", std::string(tool) + "/" + tool}}}}}};
    }
    return json{{"schema", 1}, {"bundle", bundle}, {"tools", tools}}.dump();
  }
  // The signature covers exactly the bytes served and is made with the key whose public half is in
  // the config, so the two routes have to be replaced together.
  void publish(const std::string& bytes) {
    kit_.serve(kPrimary, bytes);
    kit_.serve(kPrimary + ".sig", key_.signature_base64(bytes));
  }

  std::vector<std::string> events(const std::string& prefix = "tools://") const {
    std::vector<std::string> out;
    for (const auto& event : desktop_.emitted_events()) {
      if (!event.event.starts_with(prefix)) continue;
      std::string name = event.event.substr(8);
      if (event.event == "tools://install-progress") {
        name = event.payload.at("tool").get<std::string>() + ":" + event.payload.at("phase").get<std::string>();
      }
      out.push_back(name);
    }
    return out;
  }
  bool finished() const {
    const auto seen = events();
    return std::find(seen.begin(), seen.end(), "changed") != seen.end();
  }
  std::vector<double> percents() const {
    std::vector<double> out;
    for (const auto& event : desktop_.emitted_events()) {
      if (event.event == "tools://install-progress") out.push_back(event.payload.at("overallPercent"));
    }
    return out;
  }
  InstallState state() { return install_state_copy(); }
  // Copied under the mutex because the worker may still be writing the record.
  InstallState install_state_copy() {
    auto& state = desktop_.state<ToolState>();
    std::lock_guard lock(state.install_mutex);
    return state.install;
  }

  // Declared first, so the private home is in place before the other members are built and goes
  // only after they are gone.
  testing::ScopedHome home_{"mph-install-run"};
  testing::FakeDesktop desktop_;
  HttpsKit kit_;
  SigningKey key_;
  InstallerSource source_;
};

// Stands in for install_one: the phases with a half-way download, then success.
Result<void> quick_install(desktop::AppHandle& app, const Manifest& manifest, const std::string& tool,
                           const InstallProgress& initial) {
  // Starts from the run's own report, which keeps the tool, its index and the total that the
  // percentage and the event names depend on.
  InstallProgress report = initial;
  report.size = manifest.tools.at(tool).platforms.at(std::string(platform_key())).size;
  // For ffmpeg with a size of 300 this reports 0, then 150, then 300 bytes three times. The done
  // report is left to run_queue, which sends it once success is returned.
  for (const auto& [phase, share] :
       {std::pair{"downloading", 0.0}, std::pair{"downloading", 0.5}, std::pair{"verifying", 1.0},
        std::pair{"installing", 1.0}, std::pair{"checking", 1.0}}) {
    report.phase = phase;
    report.received = static_cast<std::uint64_t>(static_cast<double>(report.size) * share);
    emit_progress(app, report);
  }
  return {};
}

TEST_F(InstallRun, RunsTheQueueInOrderAndEndsAtOneHundred) {
  publish(catalogue());
  // The request has a repeat and the wrong order, yet ffmpeg has to run first and each tool once.
  const auto started = start_install_run(desktop_, source_, {"pandoc", "ffmpeg", "pandoc"},
                                         [this](const Manifest& m, const std::string& tool, const InstallProgress& p) {
                                           return quick_install(desktop_, m, tool, p);
                                         });
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, std::chrono::seconds(30)));
  EXPECT_EQ(events(),
            (std::vector<std::string>{"ffmpeg:downloading", "ffmpeg:downloading", "ffmpeg:verifying",
                                      "ffmpeg:installing", "ffmpeg:checking", "ffmpeg:done", "pandoc:downloading",
                                      "pandoc:downloading", "pandoc:verifying", "pandoc:installing", "pandoc:checking",
                                      "pandoc:done", "install-finished", "changed"}));
  const auto seen = percents();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Each tool sends six reports. Index 5 is ffmpeg done, 300 of 400; index 7 is pandoc half
  // downloaded, 75 + 25 * 0.4 = 85.
  EXPECT_DOUBLE_EQ(seen[5], 75);
  EXPECT_DOUBLE_EQ(seen[7], 85);
  // The last report is held at 99; only finish_install lifts the record to 100, as checked below.
  EXPECT_DOUBLE_EQ(seen.back(), 99);
  const auto end = state();
  EXPECT_FALSE(end.running);
  EXPECT_EQ(end.completed, end.queue);
  EXPECT_TRUE(end.failed.empty());
  EXPECT_DOUBLE_EQ(end.overall_percent, 100);
  // finish_install leaves current alone, so the last report can still be read after the run.
  ASSERT_TRUE(end.current.has_value());
  EXPECT_EQ(end.current->phase, "done");
  EXPECT_EQ(end.current->tool, "pandoc");
  const auto finished_event = desktop_.emitted_events()[desktop_.emitted_events().size() - 2];
  EXPECT_EQ(finished_event.payload.at("overallPercent"), 100);
  EXPECT_EQ(finished_event.payload.at("running"), false);
}

TEST_F(InstallRun, OneRunAtATimeAndNothingToInstallIsNoRun) {
  publish(catalogue());
  // Holds the first run inside its installer until the test lets go. The future is shared because
  // std::function needs a callable that can be copied. Should an assertion leave the test early,
  // destroying the promise ends the wait too, so the fixture's drain can finish.
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(
      start_install_run(desktop_, source_, {"ffmpeg"},
                        [released](const Manifest&, const std::string&, const InstallProgress&) -> Result<void> {
                          released.wait();
                          return {};
                        })
          .ok());
  // No installer is passed because none is reached: the refusal comes before the catalogue is
  // loaded and leaves the first run's record as it was.
  const auto busy = start_install_run(desktop_, source_, {"pandoc"});
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Tools are already being installed");
  EXPECT_TRUE(start_install_run(desktop_, source_, {"foo"}).ok());  // nothing queued: no sentence, no change
  EXPECT_EQ(state().queue, std::vector<std::string>{"ffmpeg"});
  release.set_value();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, std::chrono::seconds(30)));
  EXPECT_EQ(state().completed, std::vector<std::string>{"ffmpeg"});
}

TEST_F(InstallRun, ACatalogueThatCannotBeLoadedFailsEveryTool) {
  kit_.route(kPrimary, {{"status", 404}});
  // The failure is complete when the call returns, as no worker was started, so the test does not
  // wait for it. No progress is sent and current stays empty. The failures are listed in tool
  // order, ffmpeg before tex, not as requested.
  const auto started = start_install_run(desktop_, source_, {"tex", "ffmpeg"});
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.error().starts_with("Couldn't load tool downloads (")) << started.error();
  EXPECT_EQ(events(), (std::vector<std::string>{"install-finished", "changed"}));
  const auto end = state();
  EXPECT_FALSE(end.running);
  EXPECT_EQ(end.failed, (std::vector<InstallFailure>{{"ffmpeg", started.error()}, {"tex", started.error()}}));
  EXPECT_TRUE(end.completed.empty());
  EXPECT_FALSE(end.current.has_value());
  EXPECT_DOUBLE_EQ(end.overall_percent, 0);
}

TEST_F(InstallRun, ACancelStopsTheCurrentToolAndSkipsTheRest) {
  publish(catalogue());
  auto& state_record = desktop_.state<ToolState>();
  // The installer sets the flag itself, so the cancel is certain to fall within the first tool.
  // ffmpeg is reported as cancelled because of its error text; pandoc is skipped by the flag and
  // appears among the failures without a report.
  ASSERT_TRUE(start_install_run(desktop_, source_, {"ffmpeg", "pandoc"},
                                [&](const Manifest&, const std::string&, const InstallProgress&) -> Result<void> {
                                  state_record.cancel_requested.store(true);
                                  return fail(FailureKind::Cancelled, "cancelled");
                                })
                  .ok());
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, std::chrono::seconds(30)));
  EXPECT_EQ(events(), (std::vector<std::string>{"ffmpeg:cancelled", "install-finished", "changed"}));
  EXPECT_EQ(state().failed, (std::vector<InstallFailure>{{"ffmpeg", "cancelled"}, {"pandoc", "cancelled"}}));
  EXPECT_LT(state().overall_percent, 100);
}

TEST_F(InstallRun, ACancelWhileIdleLeavesTheNextRunAlone) {
  publish(catalogue());
  // start_install_run clears the flag as it claims the run; if it did not, pandoc would be skipped
  // as cancelled.
  desktop_.state<ToolState>().cancel_requested.store(true);
  ASSERT_TRUE(start_install_run(desktop_, source_, {"pandoc"},
                                [this](const Manifest& m, const std::string& tool, const InstallProgress& p) {
                                  return quick_install(desktop_, m, tool, p);
                                })
                  .ok());
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, std::chrono::seconds(30)));
  EXPECT_EQ(state().completed, std::vector<std::string>{"pandoc"});
}

TEST_F(InstallRun, TheBackgroundRefreshTellsOnlyOfAChangedCatalogue) {
  // Each pass writes the same starting catalogue to the cache again, and the desktop made below
  // gives it an empty event list and a record without a last fetch.
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change);
    const auto bytes = catalogue();
    fs::create_directories(kit_.folder() / "data");
    // A signed copy in the cache lets the load answer from it and leaves the server to the
    // background refresh. Binary mode keeps the bytes as they were signed, and the unnamed streams
    // close at the end of their statements, so both files are written out before the load reads
    // them.
    std::ofstream(kit_.folder() / "data/tools-manifest.json", std::ios::binary) << bytes;
    std::ofstream(kit_.folder() / "data/tools-manifest.json.sig", std::ios::binary) << key_.signature_base64(bytes);
    // The same content in other bytes is no change; another bundle is.
    publish(change ? catalogue("tools-2027.1.0") : json::parse(bytes).dump(2));
    testing::FakeDesktop desktop;
    desktop.manage(typeid(ToolState), std::make_shared<ToolState>());
    auto loaded = load_tool_catalogue(desktop, source_, false);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    auto& record = desktop.state<ToolState>();
    // The refresh goes on after the load has returned, so the test waits for its record and reads
    // it under the mutex that guards it.
    ASSERT_TRUE(testing::eventually(
        [&] {
          std::lock_guard lock(record.last_fetch_mutex);
          return record.last_fetch.has_value();
        },
        std::chrono::seconds(30)));
    // desktop is local to the pass while the hook refers to it, so background work is let finish
    // before it is destroyed.
    desktop::runtime::drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the hook runs right after the record
    int changed = 0;
    for (const auto& event : desktop.emitted_events()) changed += event.event == "tools://catalogue-changed";
    EXPECT_EQ(changed, change ? 1 : 0);
    // Two later loads ask the server nothing more.
    const int before = kit_.requests(kPrimary);
    ASSERT_TRUE(load_tool_catalogue(desktop, source_, false).ok());
    ASSERT_TRUE(load_tool_catalogue(desktop, source_, false).ok());
    EXPECT_EQ(kit_.requests(kPrimary), before);
  }
}

// The overview's rows from their sources.
struct Row {
  const char* label;
  std::optional<std::string> source;   // how the tool was detected; none: not found
  std::optional<std::string> receipt;  // the receipt's digest
  std::optional<std::string> minimum_os;
  std::string detection_note;
  bool installable;
  bool update;
  std::string notes;
  std::string severity;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.label; }
class OverviewRow : public ::testing::TestWithParam<Row> {};

// The catalogue's asset carries the first digest, so a receipt with the second stands for another
// build of the tool.
const std::string kDigest(64, 'a');
const std::string kOther(64, 'b');
const std::string kOsSentence = "This tool's operating-system requirement cannot be checked on this platform.";

TEST_P(OverviewRow, DecidesInstallUpdateNotesAndSeverity) {
  const Row& row = GetParam();
  OverviewInputs inputs;
  Manifest manifest{1, "tools-2026.11.0", "https://r.example", "https://s.example", {}};
  PlatformAsset asset;
  asset.version = "7.1";
  asset.sha256 = kDigest;
  asset.size = 42;
  asset.origin = "built from source";
  asset.minimumOS = row.minimum_os;
  manifest.tools["ffmpeg"] = ToolEntry{"FFmpeg (static)",
                                       "LGPL",
                                       "https://ffmpeg.example",
                                       {},
                                       "Entry note",
                                       "info",
                                       {{std::string(platform_key()), asset}}};
  inputs.manifest = manifest;
  if (row.source) inputs.detected["ffmpeg"] = DetectedTool{"/p/ffmpeg", "ffmpeg version 7", *row.source};
  // Set in each case, with nullopt for no receipt, just as tools_overview_now fills it.
  inputs.receipt_digests["ffmpeg"] = row.receipt;
  if (!row.detection_note.empty()) inputs.notes["ffmpeg"] = row.detection_note;
  // The conversion to plain json sorts the keys. That does no harm here, where values are looked
  // up by name; a separate test checks the order.
  const json value = overview_value(inputs);
  // Rows follow the fixed tool order, so index 0 is ffmpeg and index 4, used below, is tex.
  const json& ffmpeg = value.at("tools").at(0);
  EXPECT_EQ(ffmpeg.at("name"), "FFmpeg (static)");
  EXPECT_EQ(ffmpeg.at("installable"), row.installable);
  EXPECT_EQ(ffmpeg.at("updateAvailable"), row.update);
  EXPECT_EQ(ffmpeg.at("notes"), row.notes);
  EXPECT_EQ(ffmpeg.at("severity"), row.severity);
  EXPECT_EQ(ffmpeg.at("bundleVersion"), "7.1");
  EXPECT_EQ(ffmpeg.at("downloadSize"), 42);
  EXPECT_EQ(ffmpeg.at("origin"), "built from source");
  // A tool the catalogue does not list keeps its fixed name and empty catalogue fields.
  const json& tex = value.at("tools").at(4);
  EXPECT_EQ(tex.at("name"), "TeX (LaTeX)");
  for (const char* key : {"bundleVersion", "downloadSize", "license", "homepage", "origin"}) {
    EXPECT_TRUE(tex.at(key).is_null()) << key;
  }
  EXPECT_EQ(tex.at("notes"), "");
  EXPECT_EQ(tex.at("severity"), "");
  EXPECT_EQ(value.at("bundle"), "tools-2026.11.0");
  EXPECT_TRUE(value.at("bundleError").is_null());
}

// A missing receipt means an update for a managed tool and none for a bundled one, and a system
// tool gets none even with another digest. RequirementUncheckable would have an update by that
// rule, but the inputs hold no os_version, so its requirement of 14.0 blocks both install and
// update and adds a sentence after the entry's note. A detection note adds a line and raises the
// severity, yet the tool stays installable.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverviewRow,
    ::testing::Values(
        Row{"NotFound", std::nullopt, std::nullopt, std::nullopt, "", true, false, "Entry note", "info"},
        Row{"ManagedWithoutReceipt", "managed", std::nullopt, std::nullopt, "", true, true, "Entry note", "info"},
        Row{"ManagedSameDigest", "managed", kDigest, std::nullopt, "", true, false, "Entry note", "info"},
        Row{"BundleOtherDigest", "bundle", kOther, std::nullopt, "", true, true, "Entry note", "info"},
        Row{"BundleSameDigest", "bundle", kDigest, std::nullopt, "", true, false, "Entry note", "info"},
        Row{"BundleWithoutReceipt", "bundle", std::nullopt, std::nullopt, "", true, false, "Entry note", "info"},
        Row{"SystemNeverUpdates", "system", kOther, std::nullopt, "", true, false, "Entry note", "info"},
        Row{"CustomNeverUpdates", "custom", std::nullopt, std::nullopt, "", true, false, "Entry note", "info"},
        Row{"RequirementUncheckable", "managed", std::nullopt, "14.0", "", false, false, "Entry note\n" + kOsSentence,
            "warning"},
        Row{"DetectionNote", "managed", kDigest, std::nullopt, "Reinstall it", true, false, "Entry note\nReinstall it",
            "warning"}));

TEST(Overview, WithoutACatalogueEveryRowHasItsFixedName) {
  OverviewInputs inputs;
  // Without a manifest the error is the only word about the catalogue; the rows still come, one
  // for each managed tool.
  inputs.bundle_error = "Couldn't load tool downloads (x)";
  inputs.install.running = true;
  const json value = overview_value(inputs);
  EXPECT_TRUE(value.at("bundle").is_null());
  EXPECT_EQ(value.at("bundleError"), "Couldn't load tool downloads (x)");
  EXPECT_EQ(value.at("platform"), std::string(platform_key()));
  std::vector<std::string> names;
  for (const auto& row : value.at("tools")) {
    names.push_back(row.at("name"));
    EXPECT_EQ(row.at("installable"), false);
  }
  // These names come from tool_display_name: FFmpeg here, not the catalogue's "FFmpeg (static)" of
  // the test above.
  EXPECT_EQ(names, (std::vector<std::string>{"FFmpeg", "ImageMagick", "Pandoc", "LibreOffice", "TeX (LaTeX)"}));
  EXPECT_EQ(value.at("install").at("running"), true);
}

TEST(Overview, ThePageReceivesTheKeysInTheirOrder) {
  OverviewInputs inputs;
  // A detected tool and a current report are filled in so that both appear as objects; an
  // undetected tool would be null and have no keys to compare.
  inputs.detected["ffmpeg"] = DetectedTool{"/usr/bin/ffmpeg", "ffmpeg version 5.1", "system"};
  inputs.install.current = InstallProgress{};
  std::string text;
  // The callback has to run before resolve returns, since text is parsed right after it.
  const desktop::Resolver resolver([&text](Result<std::string> answer) { text = answer.value(); });
  resolver.resolve(overview_value(inputs));

  // Parsed in order again, so each object's keys can be read as they arrived.
  const auto answer = nlohmann::ordered_json::parse(text);
  const auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  using Keys = std::vector<std::string>;
  // The keys are compared as lists, so one that is added, missing or moved fails the test. A
  // change to the JSON has to be made in these lists as well.
  EXPECT_EQ(keys(answer), (Keys{"platform", "bundle", "bundleError", "releaseUrl", "sourcesUrl", "tools", "install"}));
  const auto& row = answer.at("tools").at(0);
  EXPECT_EQ(keys(row), (Keys{"id", "name", "installed", "detected", "bundleVersion", "downloadSize", "license",
                             "homepage", "origin", "installable", "updateAvailable", "notes", "severity"}));
  EXPECT_EQ(keys(row.at("detected")), (Keys{"path", "version", "source"}));
  EXPECT_EQ(keys(answer.at("install")), (Keys{"running", "queue", "overallPercent", "current", "completed", "failed"}));
  EXPECT_EQ(keys(answer.at("install").at("current")),
            (Keys{"tool", "index", "total", "phase", "received", "size", "message", "overallPercent"}));
}

TEST_F(InstallRun, TheOverviewAnswersWhileTheCatalogueServerIsSilent) {
  // Both places for the catalogue stay silent and the cache is empty, so the load ends by the
  // fixture's budget of four seconds and the overview has to carry the error.
  kit_.route(kPrimary, {{"mode", "hang"}});
  kit_.route("/releases/download/tools-2026.11.0/manifest.json", {{"mode", "hang"}});
  // Detection is pointed at paths below the private home, so the result does not depend on the
  // tools installed on the machine.
  testing::ScopedPath no_tools((home_.path() / "bin").string());
  set_system_libreoffice_for_tests((home_.path() / "no-libreoffice/soffice").string());
  const json value = tools_overview_now(desktop_, source_, false);
  EXPECT_TRUE(value.at("bundleError").get<std::string>().starts_with("Couldn't load tool downloads ("));
  EXPECT_TRUE(value.at("bundle").is_null());
  EXPECT_EQ(value.at("tools").size(), 5u);
  // The override outlives this test unless it is taken back, and would reach later tests in the
  // same process.
  set_system_libreoffice_for_tests(std::nullopt);
}

}  // namespace
}  // namespace mph::tools
