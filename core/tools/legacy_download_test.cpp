/*
 * Checks the older ZIP download at three depths: unpacking alone, file modes alone, then the whole
 * command against a loopback HTTPS server. The archives are real ones, built through the shell by
 * zip or Python, so both programs must be installed. A command test builds an archive, publishes
 * it under a freshly signed catalogue, and then calls the command with the address it got back or
 * with an unlisted one. Refusals are matched by their exact sentence, so a message changed in the
 * code must be changed here too.
 */
#include "core/tools/legacy_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/tools/tool_state.h"
#include "platform/desktop/runtime.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_home.h"
#include "tests/fakes/shell_output.h"
#include "tests/fakes/signing_key.h"
#include "tests/kit/https_kit.h"
#include "tests/kit/tool_fixtures.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::run_shell;
using testing_support::shell_quoted;

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits, so an unexpected one breaks a comparison; a missing path gives 0, which
// matches none of the modes expected here.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A ZIP archive made by Debian's zip from a folder of the test's own, entries named as given.
fs::path zip_of(const fs::path& folder, const fs::path& archive) {
  // Zipping "." from within the folder stores names relative to it: src/pkg/lib/libx.dylib becomes
  // pkg/lib/libx.dylib, with pkg as the top folder to be dropped.
  const auto [text, ok] =
      run_shell("cd " + shell_quoted(folder.string()) + " && zip -qr " + shell_quoted(archive.string()) + " . 2>&1");
  // ADD_FAILURE marks the test failed and goes on; the ASSERT macros cannot be used in a function
  // that returns a value.
  if (!ok) ADD_FAILURE() << text;
  return archive;
}

// An archive holding one entry under exactly this name, which zip itself would not store.
fs::path zip_with_name(const fs::path& archive, const std::string& name) {
  const auto [text, ok] = run_shell("/usr/bin/python3 -c " +
                                    shell_quoted("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                 "    z.writestr(sys.argv[2], 'x')\n") +
                                    " " + shell_quoted(archive.string()) + " " + shell_quoted(name) + " 2>&1");
  if (!ok) ADD_FAILURE() << text;
  return archive;
}

class LegacyZip : public ::testing::TestWithParam<std::string> {
 protected:
  testing::ScopedHome home_{"mph-legacy-zip"};
};

TEST_P(LegacyZip, RefusesANameThatCouldLeaveTheTarget) {
  const auto archive = zip_with_name(home_.path() / "deps.zip", GetParam());
  const auto target = home_.folder("target");
  const auto unpacked = extract_zip(archive, target);
  ASSERT_FALSE(unpacked.ok());
  EXPECT_EQ(unpacked.error(), "Invalid file path in zip: " + GetParam());
  // Joined to the target, "../x" would land here, beside the target folder; so would "pkg/../x"
  // once its first component is dropped.
  EXPECT_FALSE(fs::exists(home_.path() / "x"));
}
INSTANTIATE_TEST_SUITE_P(Names, LegacyZip, ::testing::Values("../x", "/x", "pkg/../../x", "pkg/../x"));

TEST(LegacyZipUnpack, DropsTheTopFolderAndKeepsWhatMustStay) {
  testing::ScopedHome home("mph-legacy-unpack");
  const auto target = home.folder("target/");
  // The archive's top folder is called pkg too, and the unpack is expected to clear away this
  // older folder of the same name.
  home.file("target/pkg/stale", "from before");
  home.file("target/receipts/ffmpeg.json", "{}");
  home.file("src/pkg/ffmpeg/ffmpeg", "#!/bin/sh\n");
  home.file("src/pkg/lib/libx.dylib", "lib");
  const auto archive = zip_of(home.path() / "src", home.path() / "deps.zip");
  ASSERT_TRUE(extract_zip(archive, target).ok());
  EXPECT_TRUE(fs::is_regular_file(target / "ffmpeg/ffmpeg"));
  EXPECT_TRUE(fs::is_regular_file(target / "lib/libx.dylib"));
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(target / "pkg"));

  // A top folder that is the receipts (or a tool's own, or hidden) is never removed.
  const auto receipts = zip_with_name(home.path() / "r.zip", "receipts/new");
  ASSERT_TRUE(extract_zip(receipts, target).ok());
  EXPECT_TRUE(fs::exists(target / "receipts/ffmpeg.json"));
  // With its first component dropped, "receipts/new" is written as plain "new" in the target.
  EXPECT_TRUE(fs::exists(target / "new"));
}

// The starting modes are set with chmod and not left to creation, so the umask of the test run
// cannot change the outcome.
TEST(LegacyModes, FoldersBecomeTraversableAndKnownProgramsExecutable) {
  testing::ScopedHome home("mph-legacy-modes");
  const auto root = home.folder("tools");
  const auto closed = home.folder("tools/closed");
  const auto open = home.folder("tools/open");
  ::chmod(closed.c_str(), 0700);
  ::chmod(open.c_str(), 0777);
  const auto program = home.file("tools/ffmpeg/ffmpeg", "x");
  ::chmod(program.c_str(), 0777);
  const auto library = home.file("tools/lib/libfoo.dylib", "x");
  const auto backup = home.file("tools/lib/libfoo.dylib.bak", "x");
  const auto upper = home.file("tools/lib/libfoo.DYLIB", "x");
  for (const auto& file : {library, backup, upper}) ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(mark_files_as_executable(root).ok());
  // Folders gain bits and lose none: 0700 with 0755 added is 0755, while 0777 stays 0777.
  EXPECT_EQ(mode_of(closed), 0755u);
  EXPECT_EQ(mode_of(open), 0777u);
  // Known files get exactly 0755 instead, so the write bits that 0777 gives group and others are
  // taken away.
  EXPECT_EQ(mode_of(program), 0755u);
  EXPECT_EQ(mode_of(library), 0755u);
  // The library ending must close the name and match in case, so neither ".dylib.bak" nor ".DYLIB"
  // counts and both keep 0600.
  EXPECT_EQ(mode_of(backup), 0600u);
  EXPECT_EQ(mode_of(upper), 0600u);
}

// The command through a loopback server: only the catalogue's own addresses, under its checks.
class LegacyDownload : public ::testing::Test {
 protected:
  LegacyDownload() {
    desktop_.manage(typeid(ToolState), std::make_shared<ToolState>());
    // The public key belongs to the key that signs in publish(), and the CA file comes from the
    // kit that serves the files, so signature and certificate can be checked against test
    // material.
    source_.catalogue.config = BundleConfig{kit_.url("/right-click/tools/manifest.json"),
                                            kit_.url("/releases/download"), "tools-2026.11.0", key_.public_base64()};
    source_.catalogue.http.ca_file = kit_.ca_file();
    source_.catalogue.budget = std::chrono::seconds(4);
  }
  // A destructor's body runs before the members are destroyed, so work drained here can still use
  // the desktop, the server and the source.
  ~LegacyDownload() override { desktop::runtime::drain(); }

  // Publishes a catalogue whose ffmpeg asset is `bytes`, served beside the catalogue; its address.
  std::string publish(const std::string& bytes, std::uint64_t size) {
    // The size is declared apart from the real length, while the digest is taken from the real
    // bytes, so a test can break the size check alone.
    const json catalogue = {{"schema", 1},
                            {"bundle", "tools-2026.11.0"},
                            {"tools",
                             {{"ffmpeg",
                               {{"name", "FFmpeg"},
                                {"license", "L"},
                                {"homepage", "https://h.example"},
                                {"platforms",
                                 {{std::string(platform_key()),
                                   {{"version", "1"},
                                    {"asset", "deps.zip"},
                                    {"sha256", ::testing_support::sha256_hex(bytes)},
                                    {"size", size},
                                    {"format", "zip"},
                                    {"bin", "ffmpeg/ffmpeg"}}}}}}}}}};
    // Serialised once: the signature covers these exact bytes, so the same string must be both
    // served and signed.
    const std::string text = catalogue.dump();
    kit_.serve("/right-click/tools/manifest.json", text);
    kit_.serve("/right-click/tools/manifest.json.sig", key_.signature_base64(text));
    kit_.serve("/right-click/tools/tools-2026.11.0/deps.zip", bytes);
    return kit_.url("/right-click/tools/tools-2026.11.0/deps.zip");
  }
  std::string archive_bytes() {
    ::testing_support::write_wrapper(home_.path() / "src/pkg/ffmpeg/ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
    ::testing_support::write_wrapper(home_.path() / "src/pkg/pandoc/pandoc", "exec /usr/bin/pandoc \"$@\"");
    // Bytes that do not compress, so the archive is well over the size check's 1,024 bytes of slack.
    home_.file("src/pkg/ffmpeg/padding", ::testing_support::incompressible(4096));
    // The archive is written beside src, not in it, so zip does not pick up its own output.
    return ::testing_support::file_bytes(zip_of(home_.path() / "src", home_.path() / "built.zip"));
  }

  testing::ScopedHome home_{"mph-legacy-download"};
  testing::ScopedPath path_{"/usr/bin:/bin"};
  testing::FakeDesktop desktop_;
  ::testing_support::HttpsKit kit_;
  ::testing_support::SigningKey key_;
  InstallerSource source_;
};

TEST_F(LegacyDownload, InstallsAListedArchiveAndRunsTheCheck) {
  const auto bytes = archive_bytes();
  const auto address = publish(bytes, bytes.size());
  const auto answer = download_dependencies_now(desktop_, source_, address);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer.value().starts_with("FFmpeg: ffmpeg version")) << answer.value();
  // The unpack does not apply stored modes, so 0755 here shows that the marking step ran on the
  // installed tool.
  EXPECT_EQ(mode_of(home_.tools() / "ffmpeg/ffmpeg"), 0755u);
  EXPECT_FALSE(fs::exists(home_.tools() / "deps.zip"));
  bool progressed = false;
  for (const auto& event : desktop_.emitted_events()) progressed |= event.event == "download_progress";
  // A progress event is demanded only from 16,384 bytes up; a smaller archive may finish without
  // one.
  EXPECT_TRUE(progressed || bytes.size() < 16'384);
}

TEST_F(LegacyDownload, RefusesWhatTheCatalogueDoesNotListOrDoesNotMatch) {
  const auto bytes = archive_bytes();
  // One byte past the slack: an archive of 5,000 bytes would be declared as 3,975, which allows
  // 4,999.
  const auto address = publish(bytes, bytes.size() - 1025);
  // One address is on the right server under another path, the other has the right file name on
  // another host; neither likeness is enough.
  for (const auto& other : {kit_.url("/elsewhere/deps.zip"), std::string("https://example.org/deps.zip")}) {
    const auto refused = download_dependencies_now(desktop_, source_, other);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Only downloads listed in the signed tool catalogue can be installed");
  }
  const auto oversized = download_dependencies_now(desktop_, source_, address);
  ASSERT_FALSE(oversized.ok());
  EXPECT_EQ(oversized.error(), "The download is larger than expected");
  // A refused download leaves neither its archive nor a tool folder behind.
  EXPECT_FALSE(fs::exists(home_.tools() / "deps.zip"));
  EXPECT_FALSE(fs::exists(home_.tools() / "ffmpeg"));
}

}  // namespace
}  // namespace mph::tools
