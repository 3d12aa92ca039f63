/*
 * Pins down where tool programs and their folders are found, and which environment ImageMagick is
 * run with. Most tests build a ScopedHome, lay scripts, plain files, folders and links in it, and
 * compare the lookups' answers with the paths just made; home.tools() is the .morphelio folder
 * under that home. Several tests change the tree between calls, so the order of their statements
 * matters. The working directory and MAGICK_CONFIGURE_PATH belong to the whole process, so the
 * tests that change them put them back at the end.
 */
#include "core/tools/locations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/tools/receipts.h"
#include "tests/fakes/scoped_home.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using testing::ScopedHome;

// The tests vary only the program path, and in one case the tool name, so a changed answer comes
// from those and not from the other fields.
Receipt tex_receipt(const fs::path& bin) {
  return Receipt{"tex", "2023", "tools-2026.11.0", "tex.tar.gz", "ab", bin.string(), "2026-12-14T00:27:16+00:00"};
}

TEST(ExecutableLocation, AbsoluteProgramsMustBeExecutableFiles) {
  ScopedHome home;
  const auto tool = home.script("bin/tool", "exit 0");
  const auto plain = home.file("bin/plain", "data");
  fs::create_symlink(tool, home.path() / "link");
  const std::string search = (home.path() / "bin").string();

  // The search text is empty here, so an absolute path has to be judged by itself, without a
  // search.
  EXPECT_EQ(executable_location(tool, ""), tool);
  EXPECT_EQ(executable_location(home.path() / "link", ""), home.path() / "link");  // the link, not its target
  EXPECT_EQ(executable_location(home.path() / "bin", search), std::nullopt);       // a folder
  EXPECT_EQ(executable_location(plain, search), std::nullopt);                     // no execute bit
  EXPECT_EQ(executable_location(home.path() / "missing", search), std::nullopt);
}

TEST(ExecutableLocation, SearchesOnlyAbsoluteEntriesInOrder) {
  ScopedHome home;
  home.script("relative/tool", "exit 0");
  // The next two entries carry the right name but cannot be run: one lacks the execute bit, the
  // other is a folder. The search has to pass over both and go on.
  home.file("plain/tool", "not executable");
  home.folder("folder/tool");
  const auto first = home.script("first/tool", "exit 0");
  home.script("second/tool", "exit 0");
  // Kept so that the last line can restore it. The checks in between are EXPECT, not ASSERT, so a
  // failed one still reaches the restore.
  const fs::path previous = fs::current_path();
  fs::current_path(home.path());  // so that "relative" would be found if relative entries counted

  // The doubled colon makes an empty entry, which shells read as the current folder; here it must
  // not count. Of the two folders that would do, "first" is listed earlier and wins.
  const std::string search = "relative::" + (home.path() / "plain").string() + ":" + (home.path() / "folder").string() +
                             ":" + (home.path() / "first").string() + ":" + (home.path() / "second").string();
  EXPECT_EQ(executable_location("tool", search), first);
  EXPECT_EQ(executable_location("tool", "relative:"), std::nullopt);
  EXPECT_EQ(executable_location("tool", ""), std::nullopt);
  fs::current_path(previous);
}

TEST(ManagedPlaces, FfmpegAndLibreOfficeAreLookedUpAfreshEachCall) {
  ScopedHome home;
  // With nothing installed, ffmpeg falls back to its bare name while LibreOffice gives no answer
  // at all.
  EXPECT_EQ(default_ffmpeg_executable(), "ffmpeg");
  EXPECT_EQ(bundled_libreoffice(), std::nullopt);

  const auto in_bin = home.script(".morphelio/ffmpeg/bin/ffmpeg", "exit 0");
  EXPECT_EQ(default_ffmpeg_executable(), in_bin.string());
  // The first place wins whatever it is, a folder included.
  home.folder(".morphelio/ffmpeg/ffmpeg");
  EXPECT_EQ(default_ffmpeg_executable(), (home.tools() / "ffmpeg/ffmpeg").string());
  // Removing the tree must bring back the bare name, which an answer remembered from the calls
  // above would not do.
  fs::remove_all(home.tools());
  EXPECT_EQ(default_ffmpeg_executable(), "ffmpeg");

  const auto soffice = home.file("Applications/LibreOffice.app/program/soffice");  // no execute bit needed
  EXPECT_EQ(bundled_libreoffice(), soffice);
  fs::remove(soffice);
  EXPECT_EQ(bundled_libreoffice(), std::nullopt);
}

TEST(ManagedPlaces, TexFolderComesFromAContainedReceiptOrTheFixedFolder) {
  ScopedHome home;
  EXPECT_EQ(bundled_tex_bin_dir(), std::nullopt);
  const auto fixed = home.folder(".morphelio/tex/bin/" + texlive_platform());
  // There is no receipt yet, so the folder named after the platform is enough.
  EXPECT_EQ(bundled_tex_bin_dir(), fixed);

  // A receipt inside the TeX folder names the folder, as written (a link inside to a file inside counts).
  const auto real = home.script(".morphelio/tex/texlive/2023/bin/pdflatex", "exit 0");
  home.folder(".morphelio/tex/links");
  fs::create_symlink(real, home.tools() / "tex/links/pdflatex");
  ASSERT_TRUE(write_receipt(tex_receipt(home.tools() / "tex/links/pdflatex")));
  // The answer is the folder of the link, tex/links, not texlive/2023/bin where its target lies.
  EXPECT_EQ(bundled_tex_bin_dir(), home.tools() / "tex/links");
  // Writing a second receipt for the same tool replaces the first, so the answer moves to the real
  // program's folder.
  ASSERT_TRUE(write_receipt(tex_receipt(real)));
  EXPECT_EQ(bundled_tex_bin_dir(), real.parent_path());

  // Receipts that lead outside the TeX folder, name another tool, or a relative or missing program fall back.
  const auto outside = home.script("elsewhere/pdflatex", "exit 0");
  // The link itself lies inside the TeX folder, so only following it shows that the program is
  // outside.
  fs::create_symlink(outside, home.tools() / "tex/links/escape");
  Receipt other_tool = tex_receipt(real);
  other_tool.tool = "ffmpeg";
  for (const auto& receipt : {tex_receipt(outside), tex_receipt(home.tools() / "tex/links/escape"), other_tool,
                              tex_receipt("tex/texlive/2023/bin/pdflatex"), tex_receipt(home.tools() / "tex/gone")}) {
    ASSERT_TRUE(write_receipt(receipt));
    EXPECT_EQ(bundled_tex_bin_dir(), fixed) << receipt.bin;
  }
}

TEST(MagickVersionKey, ReadsEachDottedPieceAsANumber) {
  // A piece that is not wholly a number counts 0, so "1-29" gives 0, as do an empty piece and "x".
  // One leading "+" is accepted and two are not. 4294967295 is the largest 32-bit value; one more
  // gives 0. The prefix is removed even when it is repeated.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> key;
  } cases[] = {
      {"ImageMagick-7.1.1-29", {7, 1, 0}},
      {"ImageMagick-7.10", {7, 10}},
      {"ImageMagick-7", {7}},
      {"ImageMagick-7.0", {7, 0}},
      {"ImageMagick-ImageMagick-7.2", {7, 2}},
      {"ImageMagick-+7.+1", {7, 1}},
      {"ImageMagick-++7", {0}},
      {"ImageMagick-4294967295.4294967296", {4294967295u, 0}},
      {"ImageMagick-7..x", {7, 0, 0}},
      {"ImageMagick-", {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(magick_version_key(c.name), c.key) << c.name;
  // Keys compare piece by piece: {7,1,0} is below {7,1,2}, and {7,9} is below {7,10} although
  // "7.9" sorts after "7.10" as text. When one key is the start of the other, the shorter is
  // lower, so {7} is below {7,0}.
  EXPECT_LT(magick_version_key("ImageMagick-7.1.1-29"), magick_version_key("ImageMagick-7.1.2"));
  EXPECT_LT(magick_version_key("ImageMagick-7.9"), magick_version_key("ImageMagick-7.10"));
  EXPECT_LT(magick_version_key("ImageMagick-7"), magick_version_key("ImageMagick-7.0"));
}

TEST(MagickEnvironment, AManagedInstallGetsItsFourVariablesInOrder) {
  ScopedHome home;
  const auto program = home.script(".morphelio/magick/bin/magick", "exit 0");
  const auto root = home.tools() / "magick";
  home.folder(".morphelio/magick/lib/ImageMagick-7.1.1/modules-Q16HDRI/coders");
  // The configuration folder is never created in this test, so its variable is set without the
  // folder having to exist. It ends in "ImageMagick-7", while the coder path carries the full
  // version.
  const Environment expected = {
      {"LD_LIBRARY_PATH", (root / "lib").string()},
      {"MAGICK_HOME", root.string()},
      {"MAGICK_CODER_MODULE_PATH", (root / "lib/ImageMagick-7.1.1/modules-Q16HDRI/coders").string()},
      {"MAGICK_CONFIGURE_PATH", (root / "etc/ImageMagick-7").string()},
  };
  EXPECT_EQ(bundled_magick_environment(program), expected);

  // The newest version with a coders folder wins, and within it the greatest modules path.
  home.folder(".morphelio/magick/lib/ImageMagick-7.1.2/modules-Q16");  // no coders folder
  // "modules-Q16" is the beginning of "modules-Q16HDRI" and so sorts below it; the expected path
  // stays the same.
  home.folder(".morphelio/magick/lib/ImageMagick-7.1.1/modules-Q16/coders");
  home.folder(".morphelio/magick/lib/ImageMagick-7.1.1-30/modules-Q8/coders");  // key 7.1.0
  EXPECT_EQ(bundled_magick_environment(program), expected);
  // The key {7,1,10} is above {7,1,1}, where a comparison as text would rank "7.1.10" below
  // "7.1.2".
  home.folder(".morphelio/magick/lib/ImageMagick-7.1.10/modules-Q16/coders");
  EXPECT_EQ(bundled_magick_environment(program)[2].second,
            (root / "lib/ImageMagick-7.1.10/modules-Q16/coders").string());
}

TEST(MagickEnvironment, OnlyManagedProgramsInABinFolderGetOne) {
  ScopedHome home;
  home.folder(".morphelio/magick/lib/ImageMagick-7.1.1/modules-Q16/coders");
  home.folder("brew/lib/ImageMagick-7.1.1/modules-Q16/coders");
  // This tree has both a bin folder and a coders folder, so only its place can be the reason for
  // the empty answer below.
  const auto brew = home.script("brew/bin/magick", "exit 0");
  EXPECT_TRUE(bundled_magick_environment(brew).empty());  // neither .xcpkg nor a .morphelio folder above
  EXPECT_TRUE(bundled_magick_environment(home.tools() / "magick/magick").empty());  // not in "bin"
  EXPECT_TRUE(bundled_magick_environment("magick").empty());
  EXPECT_TRUE(bundled_magick_environment("/usr/bin/convert-im6.q16").empty());

  // An .xcpkg root is managed wherever it is, and adds its dependencies' libraries.
  home.folder("brew/.xcpkg/dependencies/lib");
  const auto environment = bundled_magick_environment(brew);
  // ASSERT stops the test here, since indexing an empty environment on the next line would be
  // undefined.
  ASSERT_EQ(environment.size(), 4u);
  EXPECT_EQ(environment[0],
            (Environment::value_type{"LD_LIBRARY_PATH", (home.path() / "brew/lib").string() + ":" +
                                                            (home.path() / "brew/.xcpkg/dependencies/lib").string()}));
}

TEST(MagickEnvironment, TheLibraryWalkFollowsNoLinksAndNeedsACodersFolder) {
  ScopedHome home;
  const auto program = home.script(".morphelio/magick/bin/magick", "exit 0");
  home.folder("real/ImageMagick-7.2.0/modules-Q16/coders");
  home.folder(".morphelio/magick/lib");
  fs::create_directory_symlink(home.path() / "real/ImageMagick-7.2.0", home.tools() / "magick/lib/ImageMagick-7.2.0");
  // The linked folder is the only candidate. Without a coders folder the whole environment is
  // empty, not just the coder variable.
  EXPECT_TRUE(bundled_magick_environment(program).empty());
  home.file(".morphelio/magick/lib/ImageMagick-7.1.0/modules-Q16/coders");  // a file, not a folder
  EXPECT_TRUE(bundled_magick_environment(program).empty());
  // The file has to go first, because a folder cannot be made under a name that is taken.
  fs::remove(home.tools() / "magick/lib/ImageMagick-7.1.0/modules-Q16/coders");
  home.folder(".morphelio/magick/lib/ImageMagick-7.1.0/modules-Q16/coders");
  EXPECT_EQ(bundled_magick_environment(program).size(), 4u);
}

TEST(MagickEnvironment, TheSystemsImageMagickReadsOurConfigurationFirst) {
  ScopedHome home;
  const auto program = home.script(".morphelio/magick/bin/magick", "exit 0");
  home.folder(".morphelio/magick/lib/ImageMagick-7.1.1/modules-Q16/coders");
  const fs::path ours = "/app/Contents/Resources/magick";
  // A managed ImageMagick keeps its own folders.
  EXPECT_EQ(magick_run_environment(program, ours), bundled_magick_environment(program));

  const char* before = std::getenv("MAGICK_CONFIGURE_PATH");
  // Copied into a string because the pointer from getenv may no longer hold the old value after
  // the setenv and unsetenv calls below.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  unsetenv("MAGICK_CONFIGURE_PATH");
  // With no earlier value, our folder stands alone, without a trailing colon.
  EXPECT_EQ(magick_run_environment("/usr/bin/convert-im6.q16", ours),
            (Environment{{"MAGICK_CONFIGURE_PATH", ours.string()}}));
  setenv("MAGICK_CONFIGURE_PATH", "/home/u/.magick", 1);
  EXPECT_EQ(magick_run_environment("/usr/bin/convert-im6.q16", ours),
            (Environment{{"MAGICK_CONFIGURE_PATH", ours.string() + ":/home/u/.magick"}}));
  // The variable is still set from the step above, yet without a folder of ours nothing is added.
  EXPECT_TRUE(magick_run_environment("/usr/bin/convert-im6.q16", std::nullopt).empty());
  // Unset and empty are different states, so a variable that was absent is removed again rather
  // than set to "".
  if (saved) {
    setenv("MAGICK_CONFIGURE_PATH", saved->c_str(), 1);
  } else {
    unsetenv("MAGICK_CONFIGURE_PATH");
  }
}

TEST(TexSearchFolders, TwentyFiveFoldersNewestYearFirst) {
  const auto folders = tex_search_folders();
  // One fixed folder plus one for each year from 2023 down to 2000: 1 + 24 = 25.
  ASSERT_EQ(folders.size(), 25u);
  EXPECT_EQ(folders.front(), "/Library/TeX/texbin");
  EXPECT_EQ(folders[1], "/usr/local/texlive/2023/bin/" + texlive_platform());
  EXPECT_EQ(folders.back(), "/usr/local/texlive/2000/bin/" + texlive_platform());
}

}  // namespace
}  // namespace mph::tools
