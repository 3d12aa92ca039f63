/*
 * Exercises check_path and open_checked on real files and links in a folder made afresh for each
 * test. A table first pairs paths with reaches and the expected verdict; later tests look at the
 * two resolved paths and at what happens when the file changes between check and use. The
 * fixture's fake application carries the run-time additions, while the plugin grants come from the
 * application's own configuration and capabilities. The last tests also pass a checked target to
 * the conversion code's commit and copy steps, which have to refuse a link as open_checked does.
 */
#include "core/scope/path_access.h"

#include <fcntl.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/config/context.h"
#include "core/convert/output_commit.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::scope {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// TMPDIR inside a folder of the test's own, a chosen folder "Pics" the run-time additions cover, a
// neighbour "Pics2" they do not, and a secret outside everything.
class PathAccess : public ::testing::Test {
 protected:
  // The folders and files must exist before the links and scope entries that name them. Each test
  // gets its own copy, so a test may replace files without disturbing another.
  void SetUp() override {
    folder_.emplace("mph-path-access");
    base_ = folder_->base();
    temp_ = folder_->temp();
    for (const char* folder : {"Pics", "Pics2", "outside"}) fs::create_directories(base_ / folder);
    put(base_ / "Pics" / "a.png", "png");
    put(base_ / "Pics2" / "b.png", "png");
    put(base_ / "outside" / "secret.txt", "secret");
    put(base_ / "chosen.txt", "chosen");
    put(temp_ / "quorvex-temp-1.png", "owned");
    put(temp_ / "other.png", "other");
    fs::create_directories(temp_ / "nested");
    put(temp_ / "nested" / "quorvex-temp-2.png", "nested");
    fs::create_symlink(base_ / "outside" / "secret.txt", base_ / "Pics" / "to-secret.txt");
    // The name carries the owned prefix and the link lies directly in the temporary folder, so
    // only the test on the resolved target can refuse it.
    fs::create_symlink(base_ / "outside" / "secret.txt", temp_ / "quorvex-temp-link.png");
    app_.context_ = &context_;
    app_.fs_scope().allow_directory(base_ / "Pics");
    app_.fs_scope().allow_file(base_ / "chosen.txt");
  }

  void TearDown() override { folder_.reset(); }

  // Reduces check_path to its verdict. The label defaults to "main", and it matters only to a
  // reach with a plugin command, since the other reaches ignore the window.
  bool admits(const std::string& path, const Reach& reach, const std::string& label = "main") {
    return check_path(app_, label, path, reach).has_value();
  }

  fs::path base_, temp_;
  // Optional because the folder is made in SetUp, not with the fixture, and TearDown can then drop
  // it at a fixed moment.
  std::optional<testing::ScopedTmpdir> folder_;
  testing::FakeDesktop app_;
  config::Context context_{&config::app_config(), &config::capabilities(), nullptr};
};

// Each constant switches on just the reach under test, so an admitted path cannot have come in by
// another route. kConversion joins two, which makes its refusals stronger: neither route admits
// the path.
constexpr Reach kRuntime{.runtime = true};
constexpr Reach kTemp{.temp = true};
constexpr Reach kOwned{.owned_temp = true};
constexpr Reach kConversion{.runtime = true, .temp = true};
constexpr Reach kReadFile{.plugin_command = "plugin:fs|read_file"};

TEST_F(PathAccess, WhatEachReachAdmits) {
  struct Case {
    std::string path;  // below base_ unless it starts with "$TEMP" or "/"
    Reach reach;
    bool admitted;
    const char* why;
  };
  // Two refusals traced: "$TEMP/missing/x.png" resolves inside the folder, but neither it nor its
  // parent exists, so exists_or_has_folder fails. "$TEMP/nested/quorvex-temp-2.png" has the owned
  // name, but its entry's parent is "nested" and not the temporary folder.
  const Case cases[] = {
      {"Pics/a.png", kRuntime, true, "a file in a chosen folder"},
      {"Pics", kRuntime, true, "the chosen folder itself"},
      {"Pics/new.png", kRuntime, true, "a file still to be made in a chosen folder"},
      {"chosen.txt", kRuntime, true, "a chosen file"},
      {"Pics2/b.png", kRuntime, false, "a neighbour sharing the name's start is not inside"},
      {"Pics/../outside/secret.txt", kRuntime, false, "\"..\" is resolved before the test"},
      {"Pics/../Pics/a.png", kRuntime, true, "\"..\" leading back in"},
      {"Pics/to-secret.txt", kRuntime, false, "a link in scope leading outside"},
      {"outside/secret.txt", kConversion, false, "outside every reach"},
      {"relative/a.png", kConversion, false, "a relative path"},
      {"", kConversion, false, "nothing"},
      {"$TEMP/other.png", kTemp, true, "anything in the temporary folder"},
      {"$TEMP/not-yet.png", kTemp, true, "a missing file is judged by its folder"},
      {"$TEMP/missing/x.png", kTemp, false, "whose folder must exist"},
      {"$TEMP/../x.png", kTemp, false, "\"..\" out of the temporary folder"},
      {"$TEMP/other.png", kRuntime, false, "the temporary folder is not a run-time addition"},
      {"Pics/a.png", kTemp, false, "nor is a chosen folder in the temporary folder"},
      {"$TEMP/quorvex-temp-1.png", kOwned, true, "a converter-owned file"},
      {"$TEMP/other.png", kOwned, false, "an unowned name"},
      {"$TEMP/nested/quorvex-temp-2.png", kOwned, false, "owned files lie directly in the folder"},
      {"$TEMP/quorvex-temp-link.png", kOwned, false, "an owned name that links outside"},
      {"$TEMP/other.png", kReadFile, true, "the window's grant for the temporary folder"},
      {"$TEMP/nested/quorvex-temp-2.png", kReadFile, false, "the grant covers one level"},
      {"Pics/a.png", kReadFile, true, "the grant includes the run-time additions"},
      {"outside/secret.txt", kReadFile, false, "nothing else"},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    if (path.starts_with("$TEMP")) {
      // Drops the five characters of "$TEMP", so "$TEMP/other.png" becomes the temporary folder
      // followed by "/other.png". Plain text is joined so that ".." reaches check_path unresolved.
      path = temp_.string() + path.substr(5);
    } else if (!path.empty() && !path.starts_with("relative")) {
      // The empty and the relative case skip this step; joined to base_ they would become absolute
      // and no longer test the refusal.
      path = (base_ / path).string();
    }
    EXPECT_EQ(admits(path, c.reach), c.admitted) << c.why << ": " << path;
  }
  // Grants belong to windows: one without the fs grant reaches nothing through it.
  EXPECT_FALSE(admits((temp_ / "other.png").string(), kReadFile, "settings"));
}

TEST_F(PathAccess, CheckedPathsAreCanonical) {
  fs::create_symlink(base_ / "Pics", base_ / "Pics-link");
  fs::create_symlink(base_ / "Pics" / "a.png", base_ / "Pics" / "link.png");
  auto through_folder = check_path(app_, "main", (base_ / "Pics-link" / "a.png").string(), kRuntime);
  ASSERT_TRUE(through_folder);
  // Compares whole paths, so base_ must itself be free of links, or the canonical target would
  // differ from it.
  EXPECT_EQ(through_folder->target, base_ / "Pics" / "a.png");
  // The link and its target both lie in the chosen folder. That is why this one is admitted, while
  // "to-secret.txt" in the same folder is not.
  auto link = check_path(app_, "main", (base_ / "Pics" / "link.png").string(), kRuntime);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, base_ / "Pics" / "a.png") << "content work reaches the link's target";
  EXPECT_EQ(link->entry, base_ / "Pics" / "link.png") << "remove and rename reach the link itself";
}

// A file checked, then replaced by a link to outside before it is used: the use must refuse.
TEST_F(PathAccess, LinkSwappedInAfterTheCheckIsRefused) {
  const fs::path victim = base_ / "Pics" / "swap.png";
  put(victim, "mine");
  // The result holds path names and no open file, so whatever stands at that name later is what
  // the use meets. The swap below relies on this.
  auto checked = check_path(app_, "main", victim.string(), kRuntime);
  ASSERT_TRUE(checked);
  fs::remove(victim);
  fs::create_symlink(base_ / "outside" / "secret.txt", victim);

  Fd fd;
  EXPECT_NE(open_checked(*checked, O_RDONLY, fd), 0) << "the open follows no link";
  EXPECT_FALSE(fd.valid());

  const fs::path destination = base_ / "Pics" / "copy.png";
  // The commit takes a bare path, so the refusal has to come from its own staging step. The
  // missing destination shows that a failed commit leaves nothing behind.
  auto committed = convert::commit_completed_file("main", std::nullopt, checked->target, destination);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "Could not stage converted file");
  EXPECT_EQ(committed.kind(), FailureKind::Io);
  EXPECT_FALSE(fs::exists(destination));

  // The copy is a separate route to the same file and reports its own error, so it is tried on the
  // same swapped link.
  auto copied = convert::copy_file_preserving_resources_blocking(checked->target, destination);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().starts_with("cp command failed: ")) << copied.error();
  EXPECT_EQ(copied.kind(), FailureKind::Io);
  EXPECT_FALSE(fs::exists(destination));
  // The link's target must also be unchanged: a refused use may neither read through the link nor
  // write through it.
  EXPECT_EQ(slurp(base_ / "outside" / "secret.txt"), "secret");
}

// The counterpart of the swap test: the same open and commit succeed on an untouched file, so the
// refusals above are due to the link and not to calls that fail regardless.
TEST_F(PathAccess, CheckedFilesOpenAndCopyWhenLeftAlone) {
  auto checked = check_path(app_, "main", (base_ / "Pics" / "a.png").string(), kRuntime);
  ASSERT_TRUE(checked);
  Fd fd;
  ASSERT_EQ(open_checked(*checked, O_RDONLY, fd), 0);
  const fs::path destination = base_ / "Pics" / "committed.png";
  ASSERT_TRUE(convert::commit_completed_file("main", std::nullopt, checked->target, destination));
  EXPECT_EQ(slurp(destination), "png");
}

}  // namespace
}  // namespace mph::scope
