/*
 * Builds small tar archives and folder trees in a temporary folder, then checks what unpacking,
 * swapping and start-up cleaning leave on disk. A list of entries becomes an archive, the
 * extractor unpacks it into a staging folder, and the tests compare the returned path or the exact
 * error text. The refusal cases share one parameterised test, which also checks that a
 * neighbouring folder stayed empty. The swap and cleaning tests build their folders by hand and
 * compare sorted listings, so a leftover backup or staging folder fails them as surely as a
 * missing tool.
 */
#include "core/tools/tool_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fakes/scoped_tmpdir.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;

// One archive member. A regular file with mode 0 is the marker for a hard link, whose target is
// then taken from `content`; a plain file in these tests therefore needs a nonzero mode.
struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  unsigned mode = 0644;
  std::string content = {};  // a file's bytes, a link's target
};

// Writes the entries as a tar archive, gzip-compressed unless `gzip` is false.
void write_archive(const fs::path& path, const std::vector<Entry>& entries, bool gzip = true) {
  archive* out = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(out);
  // Restricted pax writes plain tar headers and adds extended ones just for values that the plain
  // format cannot hold.
  archive_write_set_format_pax_restricted(out);
  archive_write_open_filename(out, path.c_str());
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, item.mode);
    if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.content.c_str());
    // Mode 0 turns the entry into a hard link: it gets a target but no size, and no data follows
    // its header.
    if (item.type == AE_IFREG && item.mode == 0) {
      archive_entry_set_hardlink(entry, item.content.c_str());
    } else if (item.type == AE_IFREG) {
      // The size has to be set before the header is written, because a tar header states how many
      // bytes follow it.
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
    }
    archive_write_header(out, entry);
    if (item.type == AE_IFREG && item.mode != 0) archive_write_data(out, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the compressor, so an empty list still gives
  // a well-formed archive without members, which the NoEntries case needs.
  archive_write_close(out);
  archive_write_free(out);
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Lays out `outside` and `tools` side by side under one temporary root. The staging folder is two
// levels below that root, and the link targets in the refusal cases count on this depth to reach
// `outside`. Staging itself isn't created here, so extraction has to manage without it.
class ToolArchive : public ::testing::Test {
 protected:
  ToolArchive() : tmp_("mph-archive") {
    fs::create_directories(outside());
    fs::create_directories(root() / "tools");
  }
  fs::path root() const { return tmp_.base(); }
  fs::path outside() const { return root() / "outside"; }
  fs::path staging() const { return root() / "tools/.ffmpeg.staging"; }
  fs::path archive_path() const { return root() / "ffmpeg.tar.gz"; }

  mph::testing::ScopedTmpdir tmp_;
};

// The second path has a doubled slash and a "." part, and no entry creates `bin` or `lib`: the
// extractor must tidy the name to ffmpeg/bin/ffmpeg and make the missing parents itself.
TEST_F(ToolArchive, UnpacksTheToolFolderWithItsModes) {
  write_archive(archive_path(), {{"ffmpeg", AE_IFDIR, 0755},
                                 {"ffmpeg//bin/./ffmpeg", AE_IFREG, 0755, "#!/bin/sh\n"},
                                 {"ffmpeg/lib/libx.so", AE_IFREG, 0640, "lib"},
                                 {"ffmpeg/lib/libx.so.1", AE_IFLNK, 0777, "libx.so"}});
  auto unpacked = extract_tool_archive(archive_path(), "ffmpeg", staging());
  ASSERT_TRUE(unpacked.ok()) << unpacked.error();
  // The answer is built on the resolved staging folder, so the expectation is resolved too;
  // otherwise a temporary folder reached through a link would fail the comparison.
  EXPECT_EQ(unpacked.value(), fs::canonical(staging()) / "ffmpeg");
  struct stat info {};
  ASSERT_EQ(::stat((staging() / "ffmpeg/bin/ffmpeg").c_str(), &info), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so an
  // unexpected special bit would fail the test as well.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((staging() / "ffmpeg/lib/libx.so").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(read(staging() / "ffmpeg/bin/ffmpeg"), "#!/bin/sh\n");
  EXPECT_EQ(fs::read_symlink(staging() / "ffmpeg/lib/libx.so.1"), "libx.so");
}

// One archive that must be refused, with the text expected for it. `label` becomes part of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct Refusal {
  const char* label;
  std::vector<Entry> entries;
  std::string error;  // "{S}" stands for the resolved staging folder, "{A}" for the archive
  // When true, `error` is just the beginning of the message, for cases that end in text from the
  // system or the archive library.
  bool prefix = false;
  bool gzip = true;
};

class RefusedArchive : public ToolArchive, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedArchive, StopsWithOneSentenceAndWritesNothingOutside) {
  write_archive(archive_path(), GetParam().entries, GetParam().gzip);
  auto unpacked = extract_tool_archive(archive_path(), "ffmpeg", staging());
  ASSERT_FALSE(unpacked.ok());
  std::string expected = GetParam().error;
  // The archive's path is known only once the fixture has made its folder, so it is filled in
  // here, replacing the three characters of the placeholder.
  if (const auto at = expected.find("{A}"); at != std::string::npos) expected.replace(at, 3, archive_path().string());
  if (GetParam().prefix) {
    EXPECT_TRUE(unpacked.error().starts_with(expected)) << unpacked.error();
  } else {
    EXPECT_EQ(unpacked.error(), expected);
  }
  // The message alone would not show that a write was stopped in time; an empty `outside` does.
  EXPECT_TRUE(fs::is_empty(outside()));
}

// Bad names, a hard link leaving the tool, a write through a link, a special file, missing tool
// folders and an uncompressed archive. In ThroughALinkMadeEarlier the link sits in staging/ffmpeg,
// so "../../../outside" climbs through staging and tools to the root and lands in `outside`; the
// link is accepted and the write of ffmpeg/lib/x behind it fails. A file or link named just
// "ffmpeg" counts as no tool folder, hence the "empty" message.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedArchive,
    ::testing::Values(
        Refusal{"LeadingDot", {{"./ffmpeg/bin/ffmpeg"}}, "Unexpected entry ./ffmpeg/bin/ffmpeg in the ffmpeg archive"},
        Refusal{"NoTopFolder", {{"bin/ffmpeg"}}, "Unexpected entry bin/ffmpeg in the ffmpeg archive"},
        Refusal{"Absolute", {{"/ffmpeg/bin/ffmpeg"}}, "Unexpected entry /ffmpeg/bin/ffmpeg in the ffmpeg archive"},
        Refusal{"Parent", {{"ffmpeg/../x"}}, "Unexpected entry ffmpeg/../x in the ffmpeg archive"},
        Refusal{
            "OtherTopFolder", {{"ffmpeg-7/bin/ffmpeg"}}, "Unexpected entry ffmpeg-7/bin/ffmpeg in the ffmpeg archive"},
        Refusal{"HardLinkOutOfTheTool",
                {{"ffmpeg", AE_IFDIR, 0755}, {"ffmpeg/h", AE_IFREG, 0, "../outside/x"}},
                "Unexpected entry ffmpeg/h in the ffmpeg archive"},
        Refusal{"ThroughALinkMadeEarlier",
                {{"ffmpeg", AE_IFDIR, 0755},
                 {"ffmpeg/lib", AE_IFLNK, 0777, "../../../outside"},
                 {"ffmpeg/lib/x", AE_IFREG, 0644, "x"}},
                "Couldn't unpack ffmpeg/lib/x: ",
                true},
        Refusal{"ADeviceNode",
                {{"ffmpeg", AE_IFDIR, 0755}, {"ffmpeg/pipe", AE_IFIFO, 0644}},
                "Refused to unpack ffmpeg/pipe"},
        Refusal{"NoEntries", {}, "The ffmpeg archive was empty"},
        Refusal{"OnlyAFileNamedAfterTheTool", {{"ffmpeg", AE_IFREG, 0755, "x"}}, "The ffmpeg archive was empty"},
        Refusal{
            "ALinkNamedAfterTheTool", {{"ffmpeg", AE_IFLNK, 0777, "../../outside"}}, "The ffmpeg archive was empty"},
        Refusal{"NotCompressed", {{"ffmpeg", AE_IFDIR, 0755}}, "Couldn't read {A}: ", true, false}),
    [](const auto& info) { return info.param.label; });

// Covers two reading failures: a file whose bytes are no archive, which must name the path before
// the library's text, and a file that doesn't exist.
TEST_F(ToolArchive, DataThatIsNoArchiveGivesTheReadersText) {
  std::ofstream(archive_path(), std::ios::binary) << "not gzip data at all, just text";
  auto unpacked = extract_tool_archive(archive_path(), "ffmpeg", staging());
  ASSERT_FALSE(unpacked.ok());
  EXPECT_TRUE(unpacked.error().starts_with("Couldn't read " + archive_path().string() + ": ")) << unpacked.error();
  EXPECT_FALSE(extract_tool_archive(root() / "missing.tar.gz", "ffmpeg", staging()).ok());
}

// Names directly inside the folder, hidden ones included. Directory order is unspecified, so they
// are sorted to compare with a fixed list; "." sorts before letters, which puts hidden names
// first.
std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ToolArchive, SwapReplacesTheOldCopyAndLeavesNoBackup) {
  const fs::path tools = root() / "tools";
  fs::create_directories(tools / "ffmpeg/bin");
  std::ofstream(tools / "ffmpeg/bin/old") << "old";
  fs::create_directories(tools / ".staging/ffmpeg/bin");
  std::ofstream(tools / ".staging/ffmpeg/bin/new") << "new";
  ASSERT_TRUE(swap_into_place(tools / ".staging/ffmpeg", tools / "ffmpeg").ok());
  EXPECT_EQ(listing(tools / "ffmpeg/bin"), std::vector<fs::path>{"new"});
  // A backup left behind would show up here as an extra hidden name beginning with
  // ".ffmpeg-previous-".
  EXPECT_EQ(listing(tools), (std::vector<fs::path>{".staging", "ffmpeg"}));
  // The new copy was moved, not copied, so its source is gone while the staging folder itself
  // remains for the caller.
  EXPECT_TRUE(fs::is_empty(tools / ".staging"));

  // A first install: moved in, no backup made.
  fs::create_directories(tools / ".staging/pandoc");
  ASSERT_TRUE(swap_into_place(tools / ".staging/pandoc", tools / "pandoc").ok());
  EXPECT_EQ(listing(tools), (std::vector<fs::path>{".staging", "ffmpeg", "pandoc"}));
}

// Forces the second rename of a swap to fail: setting the old copy aside stays within one file
// system, but moving the new one in from /dev/shm crosses to another, which rename refuses with
// EXDEV.
TEST_F(ToolArchive, ASwapAcrossFileSystemsPutsTheOldCopyBack) {
  const fs::path tools = root() / "tools";
  fs::create_directories(tools / "ffmpeg");
  std::ofstream(tools / "ffmpeg/old") << "old";
  struct stat here {
  }, there{};
  ASSERT_EQ(::stat(tools.c_str(), &here), 0);
  ASSERT_EQ(::stat("/dev/shm", &there), 0);
  // Equal device numbers mean that the rename would succeed, so there would be no failure to
  // observe.
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";
  std::string pattern = "/dev/shm/mph-staging-XXXXXX";
  // mkdtemp replaces the X characters inside the string's own buffer, so `pattern` holds the real
  // folder name from here on.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path fresh = fs::path(pattern) / "ffmpeg";
  fs::create_directories(fresh);
  std::ofstream(fresh / "new") << "new";

  const auto swapped = swap_into_place(fresh, tools / "ffmpeg");
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error(), "Couldn't install into " + (tools / "ffmpeg").string() + ": " + os_error_text(EXDEV));
  EXPECT_EQ(read(tools / "ffmpeg/old"), "old");
  EXPECT_EQ(listing(tools), std::vector<fs::path>{"ffmpeg"});  // no backup left beside it
  // This folder lies outside the fixture's temporary root and has to be removed by hand.
  fs::remove_all(pattern);
}

// An instance killed mid-installation leaves its download, its unpacked copy or the old tool moved aside;
// the next start clears them, and a tool that was moved aside for a new copy that never came is put back.
TEST_F(ToolArchive, AStartClearsWhatAKilledInstallationLeft) {
  const fs::path tools = root() / "tools";
  fs::create_directories(tools / ".downloads");
  std::ofstream(tools / ".downloads/ffmpeg-linux.tar.gz.partial") << "half";
  fs::create_directories(tools / ".staging-pandoc-1b4e28ba-2fa1-11d2-883f-0016d3cca427/pandoc/bin");
  std::ofstream(tools / ".staging-pandoc-1b4e28ba-2fa1-11d2-883f-0016d3cca427/pandoc/bin/pandoc") << "new";
  // Killed between the two renames of a swap: the old ffmpeg is aside and no new one arrived.
  fs::create_directories(tools / ".ffmpeg-previous-6fa459ea-ee8a-3ca4-894e-db77e160355e/bin");
  std::ofstream(tools / ".ffmpeg-previous-6fa459ea-ee8a-3ca4-894e-db77e160355e/bin/ffmpeg") << "old";
  // Killed after the new magick moved in, before its old copy was removed.
  fs::create_directories(tools / "magick");
  std::ofstream(tools / "magick/new") << "new";
  // Because a `magick` folder is in place, this backup is surplus and must go; for ffmpeg above no
  // such folder exists, so its backup is renamed back.
  fs::create_directories(tools / ".magick-previous-9a0364b9-e99b-4d7a-a2f1-0c6f8d2d7e11");
  // What the folder keeps: tools, receipts, a finished download's name without the ending.
  fs::create_directories(tools / "receipts");
  std::ofstream(tools / ".downloads/keep.tar.gz") << "whole";

  remove_stale_install_files(tools);
  // `.downloads` itself stays, as does the finished download in it; just the name ending in
  // ".partial" is removed.
  EXPECT_EQ(listing(tools), (std::vector<fs::path>{".downloads", "ffmpeg", "magick", "receipts"}));
  EXPECT_EQ(listing(tools / ".downloads"), std::vector<fs::path>{"keep.tar.gz"});
  EXPECT_EQ(read(tools / "ffmpeg/bin/ffmpeg"), "old");
  EXPECT_EQ(listing(tools / "magick"), std::vector<fs::path>{"new"});

  // Nothing there at all is no failure.
  remove_stale_install_files(root() / "none");
}

// The same for an application installed from its image into the user's Applications: killed between the
// two moves of its swap, the old LibreOffice comes back; the copy on its way in and the unpacked image go;
// the user's own entries, hidden ones included, stay.
TEST_F(ToolArchive, AStartClearsWhatAKilledApplicationInstallationLeft) {
  const fs::path applications = root() / "Applications";
  fs::create_directories(applications / ".LibreOffice.app-previous-6fa459ea-ee8a-3ca4-894e-db77e160355e/program");
  std::ofstream(applications / ".LibreOffice.app-previous-6fa459ea-ee8a-3ca4-894e-db77e160355e/program/soffice")
      << "old";
  fs::create_directories(applications / ".LibreOffice.app.installing/program");
  fs::create_directories(applications / ".image-Ab12Cd/LibreOffice.app");
  fs::create_directories(applications / "Other.app");
  // Looks like a backup but ends in "draft" instead of a uuid, so the cleaner must not take it for
  // one and rename it to "notes".
  fs::create_directories(applications / ".notes-previous-draft");
  std::ofstream(applications / ".hidden") << "mine";

  remove_stale_app_install_files(applications);
  EXPECT_EQ(listing(applications),
            (std::vector<fs::path>{".hidden", ".notes-previous-draft", "LibreOffice.app", "Other.app"}));
  // The content shows that the whole old application came back, not merely a folder with its name.
  EXPECT_EQ(read(applications / "LibreOffice.app/program/soffice"), "old");
  remove_stale_app_install_files(root() / "none");
}

}  // namespace
}  // namespace mph::tools
