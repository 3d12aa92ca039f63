/*
 * Checks tool_reach from both sides with tables of argument lists. In the first table nothing may
 * be refused and the paths must come out exactly. In the second the argument that stops the run
 * must come back unchanged. The first test needs real files in a fresh working folder, because
 * relative names and names ending in brackets are judged by which entries exist.
 */
#include "core/convert/tool_args.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/uuid.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;

TEST(ToolReach, NamesEveryPathAnArgumentListCanReach) {
  const fs::path work = fs::temp_directory_path() / ("mph-tool-args-" + new_uuid_v4());
  fs::create_directories(work);
  // The content is irrelevant, as the reader only asks whether an entry of that name exists.
  // "out.html" is not created, so the case that names it expects in.md alone.
  std::ofstream(work / "in.md") << "x";
  std::ofstream(work / "poster.png") << "x";
  std::ofstream(work / "scan[2].png") << "x";
  // The name ends in a bracket and the entry exists, so it is kept whole; without this file it
  // would be cut to "odd".
  std::ofstream(work / "odd[1]") << "x";
  struct Case {
    const char* what;
    std::string tool;
    std::vector<std::string> args;
    std::vector<fs::path> paths;
  };
  // Paths are compared in the order found. In "trunc(iw/2)" the slash follows a letter, not a
  // separator, so it starts no path. In "label:@/etc/passwd" the slash follows "@", so the path
  // runs from there to the end.
  const std::vector<Case> cases = {
      {"options and values name nothing",
       "ffmpeg",
       {"-c:v", "libx264", "-vf", "scale=trunc(iw/2)*2:-2", "-map", "0:a"},
       {}},
      {"a whole name, brackets and all",
       "ffmpeg",
       {"-i", "/home/a/Photos [2020]/b.mp4"},
       {"/home/a/Photos [2020]/b.mp4"}},
      {"a new output", "ffmpeg", {"-y", "/elsewhere/new.mp4"}, {"/elsewhere/new.mp4"}},
      {"an option's value", "pandoc", {"--include-in-header=/etc/shadow"}, {"/etc/shadow"}},
      {"a short option's attached value", "pandoc", {"-A/etc/shadow"}, {"/etc/shadow"}},
      {"a relative value climbing out",
       "pandoc",
       {"--include-in-header=../../x"},
       {(work / "../../x").lexically_normal()}},
      {"a name in the working folder", "pandoc", {"in.md", "-o", "out.html"}, {work / "in.md"}},
      {"a relative name climbing out",
       "cp",
       {"../../etc/shadow", "x"},
       {(work / "../../etc/shadow").lexically_normal()}},
      {"a filter graph's file", "ffmpeg", {"-vf", "subtitles=/home/a/s.srt:force_style='x'"}, {"/home/a/s.srt"}},
      {"a picture coder's list", "magick", {"label:@/etc/passwd", "@/tmp/list"}, {"/etc/passwd", "/tmp/list"}},
      {"a file address", "libreoffice", {"-env:UserInstallation=file:///tmp/a%20b/profile"}, {"/tmp/a b/profile"}},
      {"a pandoc variable with a colon", "pandoc", {"-V", "geometry:margin=1in"}, {}},
      {"a picture's frame is read from the picture",
       "magick",
       {(work / "poster.png[0]").string(), "/tmp/out.pcx"},
       {work / "poster.png", "/tmp/out.pcx"}},
      {"a size to read at, in a relative name", "magick", {"poster.png[64x64]"}, {work / "poster.png"}},
      {"a frame of a file outside still names that file", "magick", {"/etc/passwd[0]"}, {"/etc/passwd"}},
      {"brackets inside a name are the name's", "magick", {(work / "scan[2].png").string()}, {work / "scan[2].png"}},
      {"a file whose whole name ends in brackets", "magick", {(work / "odd[1]").string()}, {work / "odd[1]"}},
      {"other tools read brackets as part of the name", "ffmpeg", {"-i", "/home/a/b.mp4[0]"}, {"/home/a/b.mp4[0]"}},
  };
  for (const auto& c : cases) {
    const auto reach = tool_reach(c.tool, c.args, work);
    // A refusal ends the reading early and would leave the paths short, so it is ruled out first.
    EXPECT_EQ(reach.refused, std::nullopt) << c.what;
    EXPECT_EQ(reach.paths, c.paths) << c.what;
  }
  fs::remove_all(work);
}

TEST(ToolReach, RefusesWhatNoPathCheckCanMakeHarmless) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"ffmpeg", {"-i", "file:/etc/shadow"}, "file:/etc/shadow"},
      {"ffmpeg", {"-i", "subfile:,,start,0,end,0,,:/etc/shadow"}, "subfile:,,start,0,end,0,,:/etc/shadow"},
      {"ffmpeg", {"-i", "data:text/plain;base64,AA"}, "data:text/plain;base64,AA"},
      {"ffmpeg", {"-i", "concat:/a|/b"}, "concat:/a|/b"},
      {"ffmpeg", {"-f", "concat", "-i", "/tmp/list.txt"}, "concat"},
      {"ffmpeg", {"-filter_complex", "amovie=/etc/shadow[a]"}, "amovie=/etc/shadow[a]"},
      {"ffmpeg", {"-f", "lavfi", "-i", "MOVIE=/x"}, "MOVIE=/x"},
      {"ffmpeg", {"-i", "http://127.0.0.1:9/a"}, "http://127.0.0.1:9/a"},
      {"pandoc", {"--metadata=url:https://example.com/x"}, "--metadata=url:https://example.com/x"},
      {"libreoffice", {"-env:UserInstallation=file://server/share"}, "-env:UserInstallation=file://server/share"},
      {"cp", {std::string("/tmp/a\0b", 8), "/tmp/c"}, std::string("/tmp/a\0b", 8)},
  };
  for (const auto& c : cases) {
    // The working folder has no influence on these results: only the refusal is compared, and
    // paths gathered before it are ignored.
    const auto reach = tool_reach(c.tool, c.args, "/tmp");
    EXPECT_EQ(reach.refused, c.refused) << c.args.back();
  }
}

}  // namespace
}  // namespace mph::convert
