/*
 * Checks how the file manager's menu is connected and reported, using real files laid out under a
 * ScopedHome. The fixture builds an installed copy with its module linked into the file manager's
 * folder, but no record or manifest, so a test that needs those writes them first. Tests then
 * break or change one part, through the disk or through env, call status,
 * set_enabled_with_approval or refresh, and read the JSON files back. The panel callback only
 * counts its calls, which shows when the user would have been sent to a management window.
 */
#include "core/quick/shell_menu.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/quick/menu_manifest.h"
#include "tests/fakes/scoped_home.h"

namespace mph::quick::shell_menu {
namespace {

using nlohmann::json;

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of passing unnoticed.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// There is no "enabled" key on purpose of the checks below: they can tell a menu written as given
// from one in which set_enabled_with_approval set the switch.
json page_menu() {
  return json::parse(R"({"version":1,"targets":{"png":[["jpg",""]]},"popular":{"png":["jpg"]},"compress":["png"],
    "labels":{"convertTo":"Convert to","compress":"Compress","open":"Open in Morphelio…",
    "balanced":"B","smallest":"S","needs":"needs {tool}"}})");
}

// A copy of the application as it is installed: its bundle with the extension's module, the file manager's
// extension folder holding the link to it, and the shared folder in the home.
class ShellMenu : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so home must stay first: the paths
  // after it, and env, are built from it.
  testing::ScopedHome home{"mph-shell-menu"};
  fs::path bundle = home.path() / "apps/Morphelio.app";
  fs::path extension = bundle / "Contents/PlugIns/MorphelioFinder.appex";
  fs::path shared = home.path() / ".local/share/io.morphelio.Morphelio/FinderSync";
  // may_write is left out and keeps its default, which asks the system about the real folder.
  Environment env{bundle / "Contents/MacOS/Morphelio", shared, home.path() / "nautilus/extension-4"};
  int panels = 0;
  ManagementInterface panel = [this] { ++panels; };

  void SetUp() override {
    home.file(bundle / "Contents/MacOS/Morphelio", "app");
    home.file(extension / "Contents/MacOS/MorphelioFinder", "module");
    home.folder(env.files_extensions);
    // status follows this link with stat, so the check passes only while the module it points to
    // exists as a regular file.
    fs::create_symlink(extension / "Contents/MacOS/MorphelioFinder", env.files_extensions / "libmorphelio-finder.so");
  }

  // A failed ASSERT in these helpers marks the test failed but returns only from the helper; the
  // test body goes on.
  void record(const fs::path& path, bool enabled) { ASSERT_EQ(shared::write_registration(shared, {path, enabled}), 0); }
  void manifest(const json& menu) { ASSERT_TRUE(write_menu_in(shared, menu)); }
  std::optional<std::string> reason() { return status(env).reason; }
};

TEST(ShellMenuBundle, IsTheFolderHoldingContents) {
  struct Case {
    std::optional<fs::path> executable;
    std::optional<fs::path> bundle;
  };
  for (const auto& [executable, bundle] : {
           // Only the folder two levels above the executable is compared with "Contents". That is
           // why "Contents/Other" passes, while "/src/build/app/morphelio" fails on "build" and
           // lower-case "contents" fails on its spelling. A bare "Morphelio" has no parent folder
           // to look at.
           Case{"/opt/Morphelio.app/Contents/MacOS/Morphelio", "/opt/Morphelio.app"},
           Case{"/opt/Morphelio.app/Contents/Other/Morphelio", "/opt/Morphelio.app"},
           Case{"/src/build/app/morphelio", std::nullopt},
           Case{"/opt/Morphelio.app/contents/MacOS/Morphelio", std::nullopt},
           Case{"Morphelio", std::nullopt},
           Case{std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(running_from_bundle(executable), bundle) << executable.value_or("none");
  }
}

// Each case breaks one thing more than the working copy; the first reason in order wins.
TEST_F(ShellMenu, EveryReasonInOrder) {
  const fs::path other = home.path() / "old/Morphelio.app/Contents/PlugIns/MorphelioFinder.appex";
  // The other copy's folder really exists, so both paths resolve and are compared in canonical
  // form; the lexical fallback is not what tells them apart.
  home.folder(other);
  const fs::path linked = home.path() / "linked.appex";
  fs::create_symlink(extension, linked);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> reason;
  };
  // The cases follow the order of the checks in status. The lambdas capture by reference and run
  // later, after the loop has put the working copy back.
  const std::vector<Case> cases = {
      {"working", [] {}, std::nullopt},
      {"recorded through a link to this copy", [&] { record(linked, true); }, std::nullopt},
      {"outside a bundle", [&] { env.executable = home.path() / "build/app/morphelio"; }, "extension_missing"},
      {"no executable path", [&] { env.executable.reset(); }, "extension_missing"},
      {"module missing from the bundle", [&] { fs::remove(extension / "Contents/MacOS/MorphelioFinder"); },
       "extension_missing"},
      {"module not in the file manager's folder", [&] { fs::remove(env.files_extensions / "libmorphelio-finder.so"); },
       "not_in_files"},
      {"the file manager's link left where the copy was",
       [&] {
         fs::remove(env.files_extensions / "libmorphelio-finder.so");
         // The link itself exists but leads nowhere, so stat fails on it just as on a missing
         // file.
         fs::create_symlink(home.path() /
                                "moved/Morphelio.app/Contents/PlugIns/MorphelioFinder.appex/Contents/MacOS/"
                                "MorphelioFinder",
                            env.files_extensions / "libmorphelio-finder.so");
       },
       "not_in_files"},
      {"no record", [&] { fs::remove(shared / "registration.json"); }, "not_registered"},
      {"unreadable record", [&] { home.file(shared / "registration.json", "{\"enabled\":true"); }, "not_registered"},
      {"no home folder", [&] { env.shared.reset(); }, "not_registered"},
      {"another copy", [&] { record(other, true); }, "wrong_application"},
      {"turned off, manifest broken too",
       [&] {
         // Two things are broken here: the record's switch is looked at before the manifest, so
         // "approval_needed" hides the missing menu.
         record(extension, false);
         fs::remove(shared / "menu.json");
       },
       "approval_needed"},
      {"no manifest", [&] { fs::remove(shared / "menu.json"); }, "menu_unavailable"},
      {"manifest switched off",
       [&] {
         auto menu = page_menu();
         menu["enabled"] = false;
         manifest(menu);
       },
       "menu_unavailable"},
      {"manifest is a folder",
       [&] {
         fs::remove(shared / "menu.json");
         home.folder(shared / "menu.json");
       },
       "menu_unavailable"},
      {"requests is a file",
       [&] {
         fs::remove_all(shared / "requests");
         home.file(shared / "requests");
       },
       "menu_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may have changed the shared folder, env, the module or the link, so all four are put
    // back before the next one. Dropping one of these steps would let a case fail for its
    // predecessor's reason.
    fs::remove_all(shared);
    env = Environment{bundle / "Contents/MacOS/Morphelio", shared, home.path() / "nautilus/extension-4"};
    home.file(extension / "Contents/MacOS/MorphelioFinder", "module");
    // remove takes away the link, not the module behind it, and must come first because
    // create_symlink fails on a name already in use.
    fs::remove(env.files_extensions / "libmorphelio-finder.so");
    {
      fs::create_symlink(extension / "Contents/MacOS/MorphelioFinder", env.files_extensions / "libmorphelio-finder.so");
    }
    manifest(page_menu());
    record(extension, true);
    c.arrange();
    const Status found = status(env);
    EXPECT_EQ(found.reason, c.reason);
    // The menu counts as enabled exactly when no reason is given.
    EXPECT_EQ(found.enabled, !c.reason.has_value());
  }
}

TEST_F(ShellMenu, StatusJsonKeepsItsOrder) {
  // The dumped text is compared, not parsed values, since a parsed json object would no longer
  // show the order of the keys. Neither status has a command, so "command" and "administrator"
  // must be absent too.
  EXPECT_EQ(Status{}.to_json().dump(), R"({"platform":"linux","supported":true,"enabled":false,"reason":null})");
  EXPECT_EQ((Status{false, "not_registered"}).to_json().dump(),
            R"({"platform":"linux","supported":true,"enabled":false,"reason":"not_registered"})");
}

TEST_F(ShellMenu, EnablingRegistersElectsAndForcesTheSwitches) {
  auto given = page_menu();
  given["compressEnabled"] = false;
  auto menu = built_in_menu(given);
  ASSERT_TRUE(menu);
  // No record exists yet, so it is written twice: register_bundle stores it with enabled false,
  // then elect turns it on. The status read after both finds the menu working.
  auto answer = set_enabled_with_approval(env, true, *menu, false, panel);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->enabled);
  EXPECT_EQ(json::parse(read(shared / "menu.json"))["compressEnabled"], true);
  EXPECT_EQ(json::parse(read(shared / "menu.json"))["enabled"], true);
  // Comparing the whole text pins the order of the keys and the form without spaces, which a
  // parsed comparison would miss.
  EXPECT_EQ(read(shared / "registration.json"), R"({"identifier":"io.morphelio.Morphelio.FinderSync","path":")" +
                                                    extension.string() + R"(","enabled":true})");
  struct stat info {};
  ASSERT_EQ(::stat((shared / "registration.json").c_str(), &info), 0);
  // The mask drops the file-type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(shared)) {
    // rfind from position 0 can match only at the start of the name, so this rejects names
    // beginning with ".tmp": a temporary file that was never renamed or removed.
    EXPECT_NE(entry.path().filename().string().rfind(".tmp", 0), 0u) << entry.path();
  }
  EXPECT_EQ(panels, 0);
}

TEST_F(ShellMenu, EnablingReconnectsAnotherCopy) {
  // The old copy is recorded as off. register_bundle changes the path but carries that false over,
  // so the menu comes on only because elect runs after it.
  record(home.path() / "old/Morphelio.app/Contents/PlugIns/MorphelioFinder.appex", false);
  manifest(page_menu());
  EXPECT_EQ(reason(), "wrong_application");
  auto answer = set_enabled_with_approval(env, true, page_menu(), false, panel);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->enabled);
  EXPECT_EQ(registration(env)->path, extension);
}

// Files has no approval of its own: only a menu that still cannot be used stays off.
TEST_F(ShellMenu, AnInteractiveEnableThatStaysOffShowsThePanelOncePerCall) {
  auto unusable = page_menu();
  // With no targets the menu is still written and the copy registered and elected; the status that
  // follows is what finds the manifest unusable.
  unusable["targets"] = json::object();
  for (bool interactive : {false, true, true}) {
    auto answer = set_enabled_with_approval(env, true, unusable, interactive, panel);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->reason, "menu_unavailable");
  }
  // One call without interaction and two with it give 0 + 1 + 1 panels.
  EXPECT_EQ(panels, 2);
}

// The call returns on "extension_missing" before the menu or the record is touched, for enabling
// and disabling alike. It also returns before the panel is considered, so the count stays 0
// although the calls are interactive.
TEST_F(ShellMenu, AMissingExtensionWritesNothing) {
  fs::remove(extension / "Contents/MacOS/MorphelioFinder");
  for (bool enabled : {true, false}) {
    auto answer = set_enabled_with_approval(env, enabled, page_menu(), true, panel);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->reason, "extension_missing");
  }
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_EQ(panels, 0);
}

// A module the file manager's folder lacks: the status gives the one command that puts it there, with
// "sudo" where the folder takes an administrator, quoted so a folder name with spaces or quotes survives.
// Connecting meanwhile writes the menu and the record, so the menu works once the module is in place.
TEST_F(ShellMenu, AModuleTheFileManagerLacksGetsTheCommandThatPutsItThere) {
  const fs::path odd = home.path() / "my apps/Mor'phelio.app";
  home.file(odd / "Contents/MacOS/Morphelio", "app");
  home.file(odd / "Contents/PlugIns/MorphelioFinder.appex/Contents/MacOS/MorphelioFinder", "module");
  env.executable = odd / "Contents/MacOS/Morphelio";
  fs::remove(env.files_extensions / "libmorphelio-finder.so");
  // Inside single quotes a quote must be closed, escaped and reopened, so Mor'phelio becomes
  // Mor'\''phelio; the space needs nothing more.
  const std::string link = "ln -sf '" + home.path().string() +
                           "/my apps/Mor'\\''phelio.app/Contents/PlugIns/MorphelioFinder.appex/Contents/MacOS/"
                           "MorphelioFinder' '" +
                           env.files_extensions.string() + "/libmorphelio-finder.so'";
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "a folder the user may write" : "the system's folder");
    // Replacing may_write gives both answers whatever rights the test runs with. It says yes only
    // for the extension folder, so a question about another folder would wrongly produce "sudo"
    // and fail the check.
    env.may_write = [writable, extensions = env.files_extensions](const fs::path& folder) {
      return writable && folder == extensions;
    };
    const Status answer = status(env);
    EXPECT_EQ(answer.reason, "not_in_files");
    EXPECT_EQ(answer.command, (writable ? "" : "sudo ") + link);
    EXPECT_EQ(answer.to_json()["administrator"], !writable);
  }

  auto connected = set_enabled_with_approval(env, true, page_menu(), true, panel);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->reason, "not_in_files");
  EXPECT_TRUE(fs::exists(shared / "menu.json"));
  const auto recorded = shared::read_registration(shared);
  ASSERT_TRUE(recorded);
  // The record is already on although the status is not: the missing link does not hold back
  // registering and electing.
  EXPECT_TRUE(recorded->enabled);

  // The link is made by hand as the command would make it. Nothing else is written, so the next
  // status turns on only because it reads the disk again.
  fs::create_symlink(odd / "Contents/PlugIns/MorphelioFinder.appex/Contents/MacOS/MorphelioFinder",
                     env.files_extensions / "libmorphelio-finder.so");
  EXPECT_TRUE(status(env).enabled);
  EXPECT_FALSE(status(env).to_json().contains("command"));
}

TEST_F(ShellMenu, DisablingWritesTheMenuOffAndIgnoresEvenWhenAlreadyOff) {
  // Disabling changes an existing record and never creates one; without this line the answer would
  // be "not_registered".
  record(extension, true);
  for (int round = 0; round < 2; ++round) {
    auto answer = set_enabled_with_approval(env, false, page_menu(), true, panel);
    ASSERT_TRUE(answer);
    // The manifest is switched off as well, but the record's switch is checked first. In the
    // second round the menu starts from this same state, and both files are still written.
    EXPECT_EQ(answer->reason, "approval_needed");
    EXPECT_EQ(json::parse(read(shared / "menu.json"))["enabled"], false);
    EXPECT_FALSE(registration(env)->enabled);
  }
}

TEST_F(ShellMenu, AFailedWriteLeavesTheRecordAsItWas) {
  // The record has to be written before "requests" becomes a file, because writing it creates that
  // folder and would fail afterwards.
  record(home.path() / "old/Morphelio.app/Contents/PlugIns/MorphelioFinder.appex", false);
  const std::string before = read(shared / "registration.json");
  fs::remove_all(shared / "requests");
  home.file(shared / "requests");
  auto answer = set_enabled_with_approval(env, true, page_menu(), true, panel);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("(os error "), std::string::npos) << answer.error();
  // The menu is written before the record is touched, so its failure returns with the old record
  // byte for byte in place.
  EXPECT_EQ(read(shared / "registration.json"), before);
  EXPECT_FALSE(fs::exists(shared / "menu.json"));
}

TEST_F(ShellMenu, ARecordThatCannotBeWrittenFailsTheRegistration) {
  // A folder at the record's path reads as no record, which leads to registering, and a file
  // cannot be renamed over it. The failure thus comes from register_bundle, which returns it, not
  // from elect, which only logs.
  fs::create_directories(shared / "registration.json/blocked");
  auto answer = set_enabled_with_approval(env, true, page_menu(), false, panel);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("Couldn't register the file-manager extension: ", 0), 0u) << answer.error();
}

TEST_F(ShellMenu, RefreshWritesAsGivenAndRegistersOnlyWithoutARecord) {
  auto answer = refresh(env, page_menu());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(json::parse(read(shared / "menu.json")).contains("enabled"));
  ASSERT_TRUE(registration(env));
  EXPECT_EQ(registration(env)->path, extension);
  // Registering without a known record starts with the menu off; refresh never elects.
  EXPECT_FALSE(registration(env)->enabled);

  const fs::path other = home.path() / "old/Morphelio.app/Contents/PlugIns/MorphelioFinder.appex";
  record(other, true);
  // A record naming another copy still counts as a record, so refresh leaves its path alone. The
  // array shows that the menu is stored without being reshaped.
  ASSERT_TRUE(refresh(env, json::array({1, 2})));
  EXPECT_EQ(registration(env)->path, other);
  EXPECT_EQ(read(shared / "menu.json"), "[1,2]");

  // Outside a bundle it writes and registers nothing.
  fs::remove(shared / "registration.json");
  env.executable = home.path() / "build/app/morphelio";
  // The menu is written before the bundle is looked for; only the registration is skipped, and
  // that counts as success.
  ASSERT_TRUE(refresh(env, page_menu()));
  EXPECT_FALSE(registration(env));
}

// The converter and the tool-setup window both connect the menu as they open, while the converter's check
// reads the status: once it reads the menu on, it never reads it off again.
TEST_F(ShellMenu, WindowsConnectingAtOnceNeverShowTheMenuOffOnceOn) {
  // How the threads interleave differs from run to run, so the race is tried 30 times, each from
  // an empty shared folder.
  for (int round = 0; round < 30; ++round) {
    fs::remove_all(shared);
    // Both elements exist before any thread starts, because the threads keep references to them
    // and a growing vector would move them.
    std::vector<Result<Status>> answers(2, Result<Status>(Status{}));
    std::atomic<bool> connecting{true};
    std::vector<std::optional<std::string>> seen;
    std::thread check([&] {
      while (connecting.load()) seen.push_back(status(env).reason);
    });
    std::vector<std::thread> windows;
    for (auto& answer : answers) {
      // The calls are not interactive, so the panel's plain counter is not touched from two
      // threads.
      windows.emplace_back([&] { answer = set_enabled_with_approval(env, true, page_menu(), false, panel); });
    }
    for (auto& window : windows) window.join();
    // The reader is stopped only after both windows are done, so it watches the whole connection.
    // Joining it before seen is examined keeps the vector from being read while it grows.
    connecting.store(false);
    check.join();
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer);
      EXPECT_TRUE(answer->enabled) << "round " << round << ": " << answer->reason.value_or("");
    }
    // An empty reason means the menu is on. Reasons such as "not_registered", none, none pass,
    // while none followed by "approval_needed" fails. If the reader never saw it on, the range is
    // empty and passes; the last check still requires the menu to be on.
    const auto on = std::find(seen.begin(), seen.end(), std::nullopt);
    EXPECT_TRUE(std::all_of(on, seen.end(), [](const auto& reason) { return !reason; })) << "round " << round;
    EXPECT_TRUE(status(env).enabled);
  }
}

TEST_F(ShellMenu, NoHomeFolderFailsTheWrites) {
  // The module is still in place, so the first status is "not_registered" and not
  // "extension_missing". The call therefore goes on to write the menu, and it is that write which
  // fails.
  env.shared.reset();
  EXPECT_EQ(refresh(env, page_menu()).error(), "No home folder");
  EXPECT_EQ(set_enabled_with_approval(env, true, page_menu(), false, panel).error(), "No home folder");
}

}  // namespace
}  // namespace mph::quick::shell_menu
