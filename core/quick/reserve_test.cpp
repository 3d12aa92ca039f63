#include "core/quick/reserve.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/instance_records.h"
#include "core/jobs/output_names.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::quick {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string name;
  std::string source;                // inside the test's folder
  std::vector<std::string> present;  // files already there; a trailing "/" makes a folder
  std::string extension;
  bool compress;
  bool folder;
  std::string expected;  // the reserved name, or the failure
};

class ReserveNames : public ::testing::TestWithParam<NameCase> {
 protected:
  void TearDown() override { output_names::release_window("quick"); }
  testing::ScopedDataHome data_{"mph-reserve"};
};

TEST_P(ReserveNames, FreeNameBesideTheSource) {
  const auto& c = GetParam();
  const fs::path folder = data_.base() / "in";
  fs::create_directories(folder);
  std::ofstream(folder / c.source) << "data";
  for (const auto& name : c.present) {
    if (name.ends_with("/")) {
      fs::create_directories(folder / name);
    } else {
      std::ofstream(folder / name) << "x";
    }
  }
  auto reserved = reserve_beside("quick", (folder / c.source).string(), c.extension, c.compress, c.folder);
  if (!reserved) {
    EXPECT_EQ(reserved.error(), c.expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(1 + c.present.size()))
        << "a failure creates nothing";
    return;
  }
  EXPECT_EQ(fs::path(reserved->path).filename().string(), c.expected);
  EXPECT_EQ(fs::path(reserved->path).parent_path(), folder);
  EXPECT_EQ(reserved->folder, c.folder);
  EXPECT_EQ(fs::is_directory(reserved->path), c.folder);
  if (!c.folder) {
    EXPECT_EQ(fs::file_size(reserved->path), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReserveNames,
    ::testing::Values(
        NameCase{"convert", "photo.heic", {}, "jpg", false, false, "photo.jpg"},
        NameCase{"taken", "photo.heic", {"photo.jpg"}, "jpg", false, false, "photo (2).jpg"},
        NameCase{"extension_trimmed", "photo.heic", {}, " .JPG ", false, false, "photo.jpg"},
        NameCase{"dots", "photo.heic", {}, "..webp", false, false, "photo.webp"},
        NameCase{"unicode_lower", "photo.heic", {}, "\xC3\x89X", false, false, "Unsupported output format"},
        NameCase{"kelvin_sign", "photo.heic", {}, "\xE2\x84\xAA", false, false, "photo.k"},
        NameCase{"two_dots", "photo.heic", {}, "tar.gz", false, false, "Unsupported output format"},
        NameCase{"empty", "photo.heic", {}, "", false, false, "Unsupported output format"},
        NameCase{"lone_dot", "photo.heic", {}, ".", false, false, "Unsupported output format"},
        NameCase{"space", "photo.heic", {}, "jp g", false, false, "Unsupported output format"},
        NameCase{"same_format", "photo.png", {}, "png", false, false, "photo (2).png"},
        NameCase{"same_name_other_case", "photo.png", {}, "PNG", false, false, "photo (2).png"},
        NameCase{"no_extension", "README", {}, "txt", false, false, "README.txt"},
        NameCase{"dot_file", ".profile", {}, "txt", false, false, ".profile.txt"},
        NameCase{"compress", "clip.mp4", {}, "mp4", true, false, "clip (compressed).mp4"},
        NameCase{
            "compress_taken", "clip.mp4", {"clip (compressed).mp4"}, "mp4", true, false, "clip (compressed) (2).mp4"},
        NameCase{"folder", "report.pdf", {}, "png", false, true, "report"},
        NameCase{"folder_over_file", "report.pdf", {"report"}, "png", false, true, "report (2)"},
        NameCase{"file_over_folder", "report.pdf", {"report.png/"}, "png", false, false, "report (2).png"},
        NameCase{"folder_bad_extension", "report.pdf", {}, "a b", false, true, "Unsupported output format"}),
    [](const auto& info) { return info.param.name; });

// A converter save that is writing "song.mp3" holds the name before the file is there: a right-click job on
// the same source takes the next one. Each name is held for the window that reserved it, until it lets go.
TEST(Reserve, NamesAnotherWindowHoldsArePassedOver) {
  testing::ScopedDataHome data("mph-reserve-held");
  const fs::path source = data.base() / "song.wav";
  std::ofstream(source) << "x";
  const fs::path saving = data.base() / "song.mp3";
  ASSERT_TRUE(output_names::hold_first(
      "main", "", [&](std::uint32_t n) { return n == 0 ? std::optional(saving) : std::nullopt; },
      [](const fs::path&) { return 0; }, "taken"));

  auto first = reserve_beside("quick", source.string(), "mp3", false, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::path(first->path).filename(), "song (2).mp3");
  EXPECT_FALSE(fs::exists(saving)) << "the held name is left alone";
  EXPECT_TRUE(output_names::holds("quick", first->path));
  EXPECT_FALSE(output_names::holds("quick-2", first->path));
  EXPECT_EQ(output_names::made_from(source.string()), std::vector<fs::path>{first->path});

  // Another window cannot let it go; its own can, and then the name is free for the next save.
  EXPECT_FALSE(output_names::release("main", first->path));
  EXPECT_TRUE(output_names::release("quick", first->path));
  EXPECT_TRUE(output_names::release("main", saving));
  fs::remove(first->path);
  auto again = reserve_beside("quick", source.string(), "mp3", false, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(fs::path(again->path).filename(), "song.mp3");
  EXPECT_EQ(output_names::release_window("quick"), std::vector<fs::path>{again->path});
}

// An instance that died mid-job leaves its placeholders recorded: the next start removes the empty ones
// (file and folder) and keeps one a result was written into, and one whose name now has another file.
TEST(Reserve, AStartRemovesTheEmptyPlaceholdersADeadInstanceLeft) {
  testing::ScopedDataHome data("mph-reserve-dead");
  const fs::path records = data.base() / "records";
  instance_records::use_root(records);
  const fs::path source = data.base() / "report.docx";
  std::ofstream(source) << "x";
  auto file = reserve_beside("quick", source.string(), "pdf", false, false);
  auto folder = reserve_beside("quick", source.string(), "md", false, true);
  auto written = reserve_beside("quick", source.string(), "txt", false, false);
  auto replaced = reserve_beside("quick", source.string(), "odt", false, false);
  ASSERT_TRUE(file && folder && written && replaced);
  std::ofstream(written->path) << "the result";
  // The user's own empty file put in its place (made while the placeholder still was, so not the same file).
  std::ofstream(data.base() / "mine.odt") << "";
  fs::rename(data.base() / "mine.odt", replaced->path);

  // A placeholder let go of is no longer recorded.
  auto let_go = reserve_beside("quick", source.string(), "rtf", false, false);
  ASSERT_TRUE(let_go);
  ASSERT_TRUE(output_names::release("quick", let_go->path));
  const auto own = *fs::directory_iterator(records);
  EXPECT_EQ(std::distance(fs::directory_iterator(own.path()), fs::directory_iterator()), 4);

  // The instance dies: its records now belong to a process that is gone.
  fs::rename(own.path(), records / "999999999.1");
  output_names::remove_stale_placeholders();
  EXPECT_FALSE(fs::exists(file->path));
  EXPECT_FALSE(fs::exists(folder->path));
  EXPECT_TRUE(fs::exists(written->path));
  EXPECT_TRUE(fs::exists(replaced->path));
  EXPECT_FALSE(fs::exists(records / "999999999.1"));
  output_names::release_window("quick");
}

TEST(Reserve, SourcesWithoutAFolder) {
  for (const char* source : {"", "/"}) {
    auto reserved = reserve_beside("quick", source, "png", false, false);
    ASSERT_FALSE(reserved) << source;
    EXPECT_EQ(reserved.error(), "The original file has no folder");
  }
}

TEST(Reserve, AllNamesTakenCreatesNothing) {
  testing::ScopedDataHome data("mph-reserve-full");
  std::ofstream(data.base() / "a.txt") << "x";
  std::ofstream(data.base() / "a.png") << "x";
  for (int i = 2; i <= 9999; ++i) std::ofstream(data.base() / ("a (" + std::to_string(i) + ").png")) << "x";
  auto reserved = reserve_beside("quick", (data.base() / "a.txt").string(), "png", false, false);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), "Couldn't find a free name for the converted file");
}

TEST(Reserve, OtherCreationFailuresEndAtOnce) {
  // A parent that is a file refuses every name the same way, whoever runs the test.
  testing::ScopedDataHome data("mph-reserve-refused");
  std::ofstream(data.base() / "plain") << "x";
  auto reserved = reserve_beside("quick", (data.base() / "plain" / "photo.png").string(), "jpg", false, false);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), "Not a directory (os error 20)");
  EXPECT_EQ(reserved.kind(), FailureKind::Io);
}

}  // namespace
}  // namespace mph::quick
