/*
 * Checks the two halves of drop handling separately. A table of list texts goes through the parser
 * alone, and the whole result is compared, order included, so the paths in it need not exist.
 * Admission needs real files: it gets a small tree in a temporary folder, and a fresh scope is
 * then asked what it contains.
 */
#include "platform/desktop/drop.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/config/capabilities.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::desktop {
namespace {

namespace fs = std::filesystem;

struct UriListCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  std::string list;
  // Empty means that every line of the list is left out.
  std::vector<std::string> paths;
};

class DroppedPaths : public ::testing::TestWithParam<UriListCase> {};

TEST_P(DroppedPaths, NamesTheLocalFilesOfTheList) { EXPECT_EQ(dropped_paths(GetParam().list), GetParam().paths); }

// The broken escapes each fail differently: "%2." has a second character that is no hex digit,
// "%zz" has none at all, "%00" decodes to NUL, and the last "%" has nothing after it.
INSTANTIATE_TEST_SUITE_P(
    UriLists, DroppedPaths,
    ::testing::Values(
        UriListCase{"CrlfLines",
                    "file:///home/a/one.wav\r\nfile:///home/a/two.png\r\n",
                    {"/home/a/one.wav", "/home/a/two.png"}},
        UriListCase{"LfLinesWithoutTheLastBreak", "file:///a.wav\nfile:///b.wav", {"/a.wav", "/b.wav"}},
        UriListCase{"Escapes",
                    "file:///home/a/My%20Song%23%25.wav\r\nfile:///home/a/Caf%C3%A9.flac\r\n",
                    {"/home/a/My Song#%.wav", "/home/a/Caf\xC3\xA9.flac"}},
        UriListCase{
            "CommentsAndBlankLines", "# from the file manager\r\n\r\nfile:///x.wav\r\n#file:///y.wav\r\n", {"/x.wav"}},
        UriListCase{"LocalhostAndNoHost",
                    "file://localhost/srv/a.wav\r\nfile:/srv/b.wav\r\nFILE:///srv/c.wav\r\n",
                    {"/srv/a.wav", "/srv/b.wav", "/srv/c.wav"}},
        UriListCase{"OtherHostsAndSchemes",
                    "file://otherhost/srv/a.wav\r\nhttps://example.org/b.wav\r\nsmb://nas/c.wav\r\ntrash:///d.wav\r\n",
                    {}},
        UriListCase{"BrokenOrDangerousEscapes",
                    "file:///a%2.wav\r\nfile:///b%zz.wav\r\nfile:///c%00.wav\r\nfile:///d%\r\n",
                    {}},
        UriListCase{"RelativeOrHostOnly", "file:a.wav\r\nfile://localhost\r\n", {}},
        UriListCase{
            "QueryAndFragmentAreNoPartOfTheName", "file:///a.wav?x=1\r\nfile:///b.wav#frag\r\n", {"/a.wav", "/b.wav"}},
        UriListCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdmitDropped, AFolderBringsEverythingBelowItAndAFileOnlyItself) {
  testing::ScopedTmpdir tmp("mph-drop");
  const fs::path base = tmp.base();
  fs::create_directories(base / "album" / "disc 2");
  fs::create_directories(base / "loose");
  for (const auto& file :
       {base / "album" / "disc 2" / "track.flac", base / "loose" / "a.wav", base / "loose" / "b.wav"}) {
    std::ofstream(file) << "x";
  }

  config::FsScope scope;
  // The third path is never created, so it must be missing from both the result and the scope.
  const std::vector<std::string> dropped = {(base / "album").string(), (base / "loose" / "a.wav").string(),
                                            (base / "gone.wav").string()};
  EXPECT_EQ(admit_dropped(scope, dropped), (std::vector<std::string>{dropped[0], dropped[1]}));

  EXPECT_TRUE(scope.contains(base / "album"));
  // Two levels below the dropped folder, so this holds only if the whole tree was admitted.
  EXPECT_TRUE(scope.contains(base / "album" / "disc 2" / "track.flac"));
  EXPECT_TRUE(scope.contains(base / "loose" / "a.wav"));
  EXPECT_FALSE(scope.contains(base / "loose" / "b.wav"));
  // Admitting one file must not widen the scope to its folder or its neighbour.
  EXPECT_FALSE(scope.contains(base / "loose"));
  EXPECT_FALSE(scope.contains(base / "gone.wav"));
}

}  // namespace
}  // namespace mph::desktop
