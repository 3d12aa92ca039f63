/*
 * Runs whole installs against a private home folder, a fake desktop and a loopback HTTPS server,
 * then looks at what they leave behind: files and modes, receipts, emitted phases and error
 * sentences. The Installer fixture holds the catalogue, which `offer` fills and serves; tests then
 * alter the returned asset or the server's answers before calling `install`. Failures are a table
 * of cases with one shared test body, and cancelling needs an install on a second thread.
 * Addresses, free space and image handling are also tested directly, without the fixture.
 */
#include "core/tools/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <future>

#include "core/tools/detection.h"
#include "core/tools/locations.h"
#include "core/tools/receipts.h"
#include "core/tools/version_probe.h"
#include "tests/fakes/eventually.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_home.h"
#include "tests/kit/https_kit.h"
#include "tests/kit/tool_fixtures.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing_support::HttpsKit;

// Appears in the manifest, the configuration and the served paths alike; the addresses the
// installer builds match the server's only while the three agree.
const std::string kBundle = "tools-2026.11.0";

// Sorted because a directory iterator promises no order, which lets tests compare whole lists. A
// folder that doesn't exist gives an empty list, as the error code ends the loop before it starts.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A private home, a loopback server for the downloads and a catalogue the test fills asset by asset.
class Installer : public ::testing::Test {
 public:
  // install_one and emit_progress ask the desktop for ToolState, so it must be registered before
  // any install. The LibreOffice path points at nothing, which keeps a copy on the test machine
  // out of the detection results.
  Installer() {
    desktop_.manage(typeid(ToolState), std::make_shared<ToolState>());
    set_system_libreoffice_for_tests((home_.path() / "no-libreoffice/soffice").string());
  }
  // The override outlives the fixture unless it is taken back, and would then reach later tests in
  // the same process.
  ~Installer() override { set_system_libreoffice_for_tests(std::nullopt); }

  // Built anew for each install, so a test can change `stall_` after the fixture has been set up.
  InstallerSource source() const {
    InstallerSource s;
    s.catalogue.config =
        BundleConfig{kit_.url("/right-click/tools/manifest.json"), kit_.url("/releases/download/"), kBundle, "unused"};
    s.catalogue.http.ca_file = kit_.ca_file();
    s.stall_limit = stall_;
    return s;
  }
  // Repeats by hand what asset_urls makes of the configuration above: the manifest's folder, the
  // bundle, then the asset. `second` does the same for the fallback base.
  std::string first(const std::string& asset) const { return "/right-click/tools/" + kBundle + "/" + asset; }
  std::string second(const std::string& asset) const { return "/releases/download/" + kBundle + "/" + asset; }

  // Puts `bytes` in the catalogue as the tool's asset and serves them at its first address.
  PlatformAsset& offer(const std::string& tool, const std::string& bytes, const std::string& bin,
                       const std::string& format = "tar.gz") {
    PlatformAsset asset;
    asset.version = "1.0";
    asset.asset = tool + "-1.0-linux." + (format == "dmg" ? "iso" : "tar.gz");
    // Digest and size come from the bytes themselves, so an unaltered offer passes verification;
    // tests that want a failure change one of them afterwards.
    asset.sha256 = ::testing_support::sha256_hex(bytes);
    asset.size = bytes.size();
    asset.format = format;
    asset.bin = bin;
    ToolEntry& entry = manifest_.tools[tool];
    entry.name = tool_display_name(tool);
    entry.platforms[std::string(platform_key())] = asset;
    // Just the first address is served. The second answers 404 until a test puts something there.
    kit_.serve(first(asset.asset), bytes);
    // Refers to the catalogue's own element and not to the local copy, so changes through it reach
    // the next install. Map elements stay where they are when other tools are offered.
    return manifest_.tools[tool].platforms[std::string(platform_key())];
  }
  // A non-empty `body` replaces the script that the packed program would otherwise run, which is
  // how a test gets a tool that doesn't start.
  PlatformAsset& offer_archive(const std::string& tool, const std::string& body = {}) {
    const auto& fixture = ::testing_support::archive_tool(tool);
    return offer(tool, ::testing_support::wrapper_archive(kit_.folder(), fixture, body), fixture.bin);
  }

  // Stands for a run of one tool. No queue or weights are set in the state, so these tests look at
  // phases and leave percentages alone.
  Result<void> install(const std::string& tool) {
    InstallProgress initial;
    initial.tool = tool;
    initial.total = 1;
    return install_one(desktop_, source(), manifest_, tool, initial);
  }

  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& event : desktop_.emitted_events()) {
      if (event.event == "tools://install-progress") out.push_back(event.payload.at("phase"));
    }
    return out;
  }

  // Only the download folder, the tool folders and the receipts: nothing half-done stays behind.
  void expect_nothing_left_over() const {
    // Names starting with ".staging-" are install_one's unpacking folders, and "-previous-" would
    // mark an older copy that was moved aside and not removed.
    for (const auto& name : names_in(home_.tools())) {
      EXPECT_FALSE(name.starts_with(".staging-")) << name;
      EXPECT_FALSE(name.find("-previous-") != std::string::npos) << name;
    }
    // Passes as well when the folder was never made, since names_in answers an empty list for
    // both; the same goes for Applications below.
    EXPECT_EQ(names_in(home_.tools() / ".downloads"), std::vector<std::string>{});
    for (const auto& name : names_in(home_.path() / "Applications")) EXPECT_EQ(name, "LibreOffice.app");
  }

  // Declared first, so the private home exists before the other members are built and goes away
  // after them.
  testing::ScopedHome home_{"mph-installer"};
  testing::FakeDesktop desktop_;
  HttpsKit kit_;
  Manifest manifest_{1, kBundle, "", "", {}};
  std::chrono::milliseconds stall_{60'000};
};

// Takes four tools through the archive path one after another in the same home, then asks the
// detection code for all of them, so a later install that damaged an earlier one would show.
TEST_F(Installer, ArchiveToolsLandWithTheirModesAndRunAsBundles) {
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"ffmpeg", "-version"}, {"magick", "-version"}, {"pandoc", "--version"}, {"tex", "--version"}};
  for (const auto& [tool, option] : tools) {
    // A copy, because the checks after the install need the offered values and not a reference
    // into the catalogue.
    const PlatformAsset asset = offer_archive(tool);
    const auto installed = install(tool);
    ASSERT_TRUE(installed.ok()) << tool << ": " << installed.error();
    const fs::path program = home_.tools() / asset.bin;
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0) << program;
    // The exact mode matters: without the execute bits neither the version check nor a later
    // conversion could start the program.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    const auto receipt = read_receipt(tool);
    ASSERT_TRUE(receipt.has_value()) << tool;
    EXPECT_EQ(receipt->bin, program.string());
    EXPECT_EQ(receipt->sha256, asset.sha256);
    EXPECT_EQ(receipt->asset, asset.asset);
    EXPECT_EQ(receipt->bundle, kBundle);
    EXPECT_EQ(receipt->version, "1.0");
  }
  expect_nothing_left_over();

  const auto detected = detected_tools(desktop_, true);
  for (const auto& [tool, option] : tools) {
    // The source "bundle" shows that detection found the installed copy and not a program of the
    // same name elsewhere on the machine.
    ASSERT_TRUE(detected.at(tool).has_value()) << tool;
    EXPECT_EQ(detected.at(tool)->source, "bundle") << tool;
    EXPECT_TRUE(matches_tool_version(tool, detected.at(tool)->version)) << detected.at(tool)->version;
  }
  // The wrappers start the real programs: a conversion through the installed FFmpeg.
  const auto ffmpeg = ::testing_support::archive_tool("ffmpeg");
  const fs::path out = home_.path() / "tone.mp3";
  // Makes a 0.2 second tone, so no input file is needed. Standard error is joined to the output so
  // that the assertion can print what went wrong.
  const auto [text, ran] = testing_support::run_shell(
      testing_support::shell_quoted((home_.tools() / ffmpeg.bin).string()) +
      " -v error -f lavfi -i sine=duration=0.2 -y " + testing_support::shell_quoted(out.string()) + " 2>&1");
  EXPECT_TRUE(ran) << text;
  EXPECT_GT(fs::file_size(out), 0u);
}

// The phases come from the events the fake desktop recorded, so this covers the path through
// emit_progress and not just the calls inside install_one.
TEST_F(Installer, ReportsEachPhaseInOrderAndReplacesAnOlderCopy) {
  home_.file(".morphelio/ffmpeg/old-build", "old");
  offer_archive("ffmpeg");
  ASSERT_TRUE(install("ffmpeg").ok());
  auto seen = phases();
  // Four is the least: one report for each phase. More "downloading" events may come, depending on
  // how long the transfer takes.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), "downloading");
  // unique collapses neighbours only, so a phase that came back later would still appear twice and
  // fail the comparison.
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"downloading", "verifying", "installing", "checking"}));
  // "old-build" is missing from the list: the older folder is replaced as a whole and not merged
  // with the new one.
  EXPECT_EQ(names_in(home_.tools() / "ffmpeg"), (std::vector<std::string>{"ffmpeg", "padding"}));
  expect_nothing_left_over();
}

// Takes the "dmg" branch of install_one, where the target is Applications in the home folder and
// not the tool folder.
TEST_F(Installer, LibreOfficeComesOutOfItsImageAndStarts) {
  home_.file("Applications/LibreOffice.app/program/old", "old");
  auto& asset =
      offer("libreoffice", ::testing_support::office_image(kit_.folder()), "LibreOffice.app/program/soffice", "dmg");
  asset.app = "LibreOffice.app";
  const auto installed = install("libreoffice");
  ASSERT_TRUE(installed.ok()) << installed.error();
  const fs::path program = home_.path() / "Applications/LibreOffice.app/program/soffice";
  // The planted "old" file sat in this very folder, so finding soffice alone proves that the
  // former application was replaced.
  EXPECT_EQ(names_in(program.parent_path()), std::vector<std::string>{"soffice"});
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  // Checks the execute bits for owner, group and others and leaves the remaining bits open, unlike
  // the exact mode asked of the archive tools.
  EXPECT_EQ(info.st_mode & 0111, 0111u);
  const auto receipt = read_receipt("libreoffice");
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->bin, program.string());
  expect_nothing_left_over();
  const auto detected = detected_tools(desktop_, true).at("libreoffice");
  ASSERT_TRUE(detected.has_value());
  EXPECT_EQ(detected->source, "bundle");
  EXPECT_TRUE(detected->version.starts_with("LibreOffice")) << detected->version;
}

// One row of the failure table. `arrange` runs after the fixture is built and before the install,
// so it can change the catalogue, the server and the stall limit.
struct Failing {
  const char* label;
  std::string tool;
  // Sets up the catalogue and the server; `{A}` and `{B}` in the sentence stand for the two addresses.
  std::function<void(Installer&, HttpsKit&, Manifest&)> arrange;
  std::string sentence;      // empty: the install succeeds
  int second_requests = -1;  // requests that reached the second address, when it matters
};
// GoogleTest finds this by the argument's type and prints the label in place of the object's raw
// bytes.
void PrintTo(const Failing& failing, std::ostream* out) { *out << failing.label; }

// The table's functions receive an Installer& and cast it down to this class; that holds because
// this suite is the one that runs them.
class FailedInstall : public Installer, public ::testing::WithParamInterface<Failing> {
 public:
  PlatformAsset& ffmpeg() { return offer_archive("ffmpeg"); }
};

TEST_P(FailedInstall, AnswersOneSentenceAndLeavesNothingHalfDone) {
  // Gives each case an older copy to install over, so clearing that copy away is covered when an
  // install gets as far as the swap.
  home_.file(".morphelio/ffmpeg/ffmpeg", "the older copy");
  GetParam().arrange(*this, kit_, manifest_);
  const auto outcome = install(GetParam().tool);
  std::string expected = GetParam().sentence;
  const auto entry = manifest_.tools.find(GetParam().tool);
  // Cases without an asset for this platform have no addresses to fill in, and their sentence is
  // compared as written.
  if (entry != manifest_.tools.end() && entry->second.platforms.count(std::string(platform_key()))) {
    const auto& name = entry->second.platforms.at(std::string(platform_key())).asset;
    for (const auto& [mark, address] : {std::pair{"{A}", kit_.url(first(name))},
                                        std::pair{"{B}", kit_.url(second(name))}, std::pair{"{asset}", name}}) {
      // Searches from the start after each replacement. That ends because neither the addresses
      // nor the asset name contain a mark themselves.
      for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark)) {
        expected.replace(at, std::string(mark).size(), address);
      }
    }
    if (GetParam().second_requests >= 0) {
      // Tells the two kinds of failure apart: a broken first address must lead to one request
      // here, while an oversized download must lead to none.
      EXPECT_EQ(kit_.requests(second(name)), GetParam().second_requests);
    }
  }
  if (expected.empty()) {
    EXPECT_TRUE(outcome.ok()) << outcome.error();
  } else {
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), expected);
    // A receipt would make a failed install look like a finished one, so none may exist whichever
    // step failed.
    EXPECT_FALSE(read_receipt(GetParam().tool).has_value());
  }
  if (fs::exists(home_.tools() / ".downloads")) expect_nothing_left_over();
}

// Offers FFmpeg and puts the same archive at the fallback address. The first address still works
// at this point; the case that uses this has to break it afterwards.
const auto kSecondGood = [](Installer& t, HttpsKit& kit, Manifest&) {
  auto& asset = static_cast<FailedInstall&>(t).ffmpeg();
  kit.serve("/releases/download/" + kBundle + "/" + asset.asset,
            ::testing_support::file_bytes(kit.folder() / "ffmpeg.tar.gz"));
};

// The two size cases meet at the limit. For an archive of N bytes, a catalogue size of N - 1,024
// allows exactly N and the install succeeds; N - 1,025 allows N - 1, so the last byte is one too
// many.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedInstall,
    ::testing::Values(
        Failing{"NoEntry", "tex", [](Installer&, HttpsKit&, Manifest&) {}, "TeX (LaTeX) is not available to download"},
        Failing{"UnknownTool", "foo", [](Installer&, HttpsKit&, Manifest&) {},
                "TeX (LaTeX) is not available to download"},
        Failing{"OnlyWindows", "ffmpeg",
                [](Installer&, HttpsKit&, Manifest& m) {
                  // The entry exists but lists Windows alone, so the sentence takes the name from
                  // the catalogue, "FFmpeg (static)", and not the fixed display name.
                  m.tools["ffmpeg"] = ToolEntry{"FFmpeg (static)", "", "", {}, "", "", {{"windows_x86_64", {}}}};
                },
                "FFmpeg (static) isn't available for this computer yet"},
        Failing{"MinimumOs", "ffmpeg",
                [](Installer& t, HttpsKit&, Manifest&) { static_cast<FailedInstall&>(t).ffmpeg().minimumOS = "14.0"; },
                "FFmpeg: This tool's operating-system requirement cannot be checked on this platform."},
        Failing{"TooLittleSpace", "ffmpeg",
                [](Installer& t, HttpsKit&, Manifest&) {
                  // Three times 2^63 doesn't fit in 64 bits. The product stays at 2^64 - 1, about
                  // 18.4 * 10^18 bytes, which reads as 18.4 EB; a wrapped product would have asked
                  // for less.
                  static_cast<FailedInstall&>(t).ffmpeg().size = std::uint64_t(1) << 63;
                },
                "Not enough free disk space for FFmpeg (needs about 18.4 EB)"},
        Failing{"BothMissing", "ffmpeg",
                [](Installer& t, HttpsKit& kit, Manifest&) {
                  // Replaces the good answer that `offer` has just set up; the fallback address
                  // was never served, so it answers 404 by itself.
                  kit.route("/right-click/tools/" + kBundle + "/" + static_cast<FailedInstall&>(t).ffmpeg().asset,
                            {{"status", 404}});
                },
                "Couldn't download {asset} ({A}: HTTP 404 Not Found; {B}: HTTP 404 Not Found)", 1},
        Failing{"BothWrongBytes", "ffmpeg",
                [](Installer& t, HttpsKit& kit, Manifest&) {
                  auto& asset = static_cast<FailedInstall&>(t).ffmpeg();
                  const auto bytes = ::testing_support::file_bytes(kit.folder() / "ffmpeg.tar.gz");
                  // Served at both addresses, so the sentence must list two mismatches and the
                  // second attempt must start from an emptied file.
                  kit.serve("/right-click/tools/" + kBundle + "/" + asset.asset, bytes, {{"mode", "wrong"}});
                  kit.serve("/releases/download/" + kBundle + "/" + asset.asset, bytes, {{"mode", "wrong"}});
                },
                "Couldn't download {asset} ({A}: checksum mismatch; {B}: checksum mismatch)", 1},
        Failing{"FirstUnavailableSecondGood", "ffmpeg",
                [](Installer& t, HttpsKit& kit, Manifest& m) {
                  // Has to come first: it offers the asset and serves it at the first address,
                  // which the next call then overrides.
                  kSecondGood(t, kit, m);
                  kit.route("/right-click/tools/" + kBundle + "/" + m.tools["ffmpeg"].platforms["linux_x86_64"].asset,
                            {{"status", 503}});
                },
                "", 1},
        Failing{"FirstCutSecondGood", "ffmpeg",
                [](Installer& t, HttpsKit& kit, Manifest& m) {
                  kSecondGood(t, kit, m);
                  const auto& asset = m.tools["ffmpeg"].platforms["linux_x86_64"].asset;
                  kit.serve("/right-click/tools/" + kBundle + "/" + asset,
                            ::testing_support::file_bytes(kit.folder() / "ffmpeg.tar.gz"), {{"mode", "cut"}});
                },
                "", 1},
        Failing{"FirstSilentPastTheStallLimit", "ffmpeg",
                [](Installer& t, HttpsKit& kit, Manifest& m) {
                  kSecondGood(t, kit, m);
                  // The fixture's default of 60 seconds would make this case wait a minute.
                  // `install` builds its source after this, so the shorter limit is the one used.
                  t.stall_ = std::chrono::milliseconds(1500);
                  const auto& asset = m.tools["ffmpeg"].platforms["linux_x86_64"].asset;
                  kit.serve("/right-click/tools/" + kBundle + "/" + asset,
                            ::testing_support::file_bytes(kit.folder() / "ffmpeg.tar.gz"), {{"mode", "silence"}});
                },
                "", 1},
        Failing{"LargerBy1024", "ffmpeg",
                [](Installer& t, HttpsKit&, Manifest&) {
                  // The digest is of what arrives; the catalogue's size is 1,024 bytes short of it.
                  static_cast<FailedInstall&>(t).ffmpeg().size -= 1024;
                },
                ""},
        Failing{"LargerBy1025", "ffmpeg",
                [](Installer& t, HttpsKit&, Manifest&) { static_cast<FailedInstall&>(t).ffmpeg().size -= 1025; },
                "The download is larger than expected", 0},
        Failing{
            "WindowsInstaller", "ffmpeg",
            [](Installer& t, HttpsKit&, Manifest&) { static_cast<FailedInstall&>(t).ffmpeg().format = "windows-inno"; },
            "Windows vendor installers can only run on Windows"},
        Failing{
            "DoesNotStart", "ffmpeg",
            [](Installer& t, HttpsKit&, Manifest&) { t.offer_archive("ffmpeg", "echo 'no codecs here' >&2; exit 3"); },
            "FFmpeg was installed but couldn't be started: exited with Some(3): no codecs here"}));

// The older copy stays where it was when the new one never got in.
TEST_F(Installer, ARefusedArchiveLeavesTheOlderCopyInPlace) {
  home_.file(".morphelio/ffmpeg/ffmpeg", "the older copy");
  // The top folder is "ffmpeg-7" where the tool's own name is expected. The digest still fits
  // these bytes, so the refusal comes from the unpacking step and not from the download.
  const ::testing_support::ToolFixture other{"ffmpeg-7", "ffmpeg-7/ffmpeg", "/usr/bin/ffmpeg"};
  offer("ffmpeg", ::testing_support::wrapper_archive(kit_.folder(), other), "ffmpeg/ffmpeg");
  const auto outcome = install("ffmpeg");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Unexpected entry ffmpeg-7/ in the ffmpeg archive");
  EXPECT_EQ(::testing_support::file_bytes(home_.tools() / "ffmpeg/ffmpeg"), "the older copy");
  expect_nothing_left_over();
}

class CancelledDownload : public Installer, public ::testing::WithParamInterface<const char*> {};

TEST_P(CancelledDownload, EndsCancelledWithoutVerifying) {
  auto& asset = offer_archive("ffmpeg");
  kit_.serve(first(asset.asset), ::testing_support::file_bytes(kit_.folder() / "ffmpeg.tar.gz"),
             {{"mode", GetParam()}});
  // install blocks until the transfer ends, so it needs its own thread for the test to be able to
  // cancel it midway.
  auto running = std::async(std::launch::async, [this] { return install("ffmpeg"); });
  // Cancelling before the request has reached the server would test a transfer that never began.
  ASSERT_TRUE(testing::eventually([&] { return kit_.requests(first(asset.asset)) > 0; }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  desktop_.state<ToolState>().cancel_requested.store(true);
  // Thirty seconds is below the fixture's stall limit of 60, so an install that ended by stalling
  // and not by the cancel would miss it.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto outcome = running.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "cancelled");
  EXPECT_EQ(outcome.kind(), FailureKind::Cancelled);
  // A cancel ends the whole download: the fallback address must not be tried as it would be after
  // an ordinary failure.
  EXPECT_EQ(kit_.requests(second(asset.asset)), 0);
  const auto seen = phases();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "verifying"), 0);
  expect_nothing_left_over();
}

INSTANTIATE_TEST_SUITE_P(Modes, CancelledDownload, ::testing::Values("drip", "silence"));

TEST(AssetUrls, BesideTheCatalogueThenUnderTheFallback) {
  EXPECT_EQ(asset_urls("https://c.example/right-click/tools/manifest.json", "https://h.example/r/download///",
                       "tools-2026.11.0", "ffmpeg.tar.gz"),
            (std::vector<std::string>{"https://c.example/right-click/tools/tools-2026.11.0/ffmpeg.tar.gz",
                                      "https://h.example/r/download/tools-2026.11.0/ffmpeg.tar.gz"}));
  // Without a slash the catalogue has no folder, so the first address starts with "/"; a base
  // without trailing slashes is used as it is.
  EXPECT_EQ(asset_urls("manifest.json", "f", "b", "a"), (std::vector<std::string>{"/b/a", "f/b/a"}));
}

TEST(FreeSpace, AnswersForAFolderAndNoneForAPathThatCannotBeAsked) {
  EXPECT_GT(free_space("/tmp").value_or(0), 0u);
  EXPECT_FALSE(free_space("/no/such/folder/anywhere").has_value());
  // The explicit length keeps the zero byte and the "x" after it. Cut at the zero byte, the path
  // would be "/tmp" and get an answer, so this shows that the check comes before the system call.
  EXPECT_FALSE(free_space(std::string("/tmp\0x", 6)).has_value());
}

struct Attached {
  const char* label;
  std::vector<ImageEntity> entities;
  std::string outcome;  // "mount|device", or the sentence
};
void PrintTo(const Attached& attached, std::ostream* out) { *out << attached.label; }
class ImageAttachments : public ::testing::TestWithParam<Attached> {};

TEST_P(ImageAttachments, ChooseTheVolumeAndTheDeviceToLetGo) {
  const auto attached = image_attachment(GetParam().entities);
  // Folds both outcomes into one text, so a row can expect either a pair or an error sentence.
  EXPECT_EQ(attached ? attached->mount_point + "|" + attached->device : attached.error(), GetParam().outcome);
}

// The third row is the subtle one: the whole disk is found but names no device, so the partition's
// /dev/disk6s1 is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageAttachments,
    ::testing::Values(
        Attached{"WholeDiskThenPartition",
                 {{std::nullopt, "/dev/disk4", "GUID_partition_scheme"}, {"/Volumes/LibreOffice", "/dev/disk4s1", {}}},
                 "/Volumes/LibreOffice|/dev/disk4"},
        Attached{"OneEntity", {{"/Volumes/L", "/dev/disk5s1", std::nullopt}}, "/Volumes/L|/dev/disk5s1"},
        Attached{"WholeDiskWithoutDevice",
                 {{std::nullopt, std::nullopt, "GUID_partition_scheme"}, {"/Volumes/L", "/dev/disk6s1", {}}},
                 "/Volumes/L|/dev/disk6s1"},
        Attached{"NoMountPoint",
                 {{std::nullopt, "/dev/disk4", "GUID_partition_scheme"}},
                 "The disk image did not mount a volume"},
        Attached{
            "NoDevice", {{"/Volumes/L", std::nullopt, std::nullopt}}, "The disk image did not report its device"}));

// Covers two points of failure: an image without the wanted application, and a file that is no
// image at all.
TEST(ImageInstall, AFailedCopyLeavesTheDestinationAsItWas) {
  testing::ScopedHome home("mph-image");
  const fs::path work = home.folder("work");
  const fs::path destination = home.folder("Applications");
  // Planted under the hidden name the installer uses for its own copy, so the empty listing below
  // also proves that a leftover from an earlier run is cleared.
  home.file("Applications/.Missing.app.installing/stale", "left from before");
  const auto image = work / "Other.iso";
  // The temporary stream closes at the end of the statement, so the image is completely written
  // before the installer opens it.
  std::ofstream(image, std::ios::binary) << ::testing_support::office_image(work);
  const auto installed = install_app_from_image(image, "Missing.app", destination);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "Couldn't copy LibreOffice from its disk image");
  EXPECT_EQ(names_in(destination), std::vector<std::string>{});

  std::ofstream(work / "not-an-image", std::ios::binary) << "plain text";
  const auto unreadable = install_app_from_image(work / "not-an-image", "LibreOffice.app", destination);
  ASSERT_FALSE(unreadable.ok());
  // Compares the beginning alone, because the rest of the sentence is the unpacker's own error
  // text.
  EXPECT_TRUE(unreadable.error().starts_with("Couldn't open the LibreOffice disk image: ")) << unreadable.error();
  EXPECT_EQ(names_in(destination), std::vector<std::string>{});
}

}  // namespace
}  // namespace mph::tools
