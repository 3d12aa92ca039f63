/*
 * Pins down the receipt's bytes on disk, the rules for reading one and the form of its time stamp.
 * The tests that touch files work in a scoped home folder, write through write_receipt and look at
 * the result both as raw bytes and through read_receipt. The parsing and time tests need no disk
 * at all. Failures are provoked by putting a folder or a file where the writer needs the other
 * kind.
 */
#include "core/tools/receipts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/fakes/scoped_home.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using testing::ScopedHome;

// The path and the checksum need not be real, as writing and reading treat each field as plain
// text.
const Receipt kFfmpeg{"ffmpeg",
                      "7.1",
                      "tools-2026.11.0",
                      "ffmpeg-7.1.tar.xz",
                      "0123abcd",
                      "/home/u/.morphelio/ffmpeg/bin/ffmpeg",
                      "2026-12-14T00:27:16+00:00"};

// Binary mode compares the bytes as they lie on disk. A file that cannot be opened gives an empty
// text, which then fails the comparison.
std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Receipts, WrittenByteExactThroughATemporaryNameAndRead) {
  ScopedHome home;
  EXPECT_EQ(receipts_dir(), home.tools() / "receipts");
  // Asking for the folder must not create it, and the write below has to make the missing parents
  // itself.
  ASSERT_FALSE(fs::exists(home.tools()));
  ASSERT_TRUE(write_receipt(kFfmpeg));

  const auto path = home.tools() / "receipts/ffmpeg.json";
  EXPECT_EQ(read(path),
            "{\n"
            "  \"tool\": \"ffmpeg\",\n"
            "  \"version\": \"7.1\",\n"
            "  \"bundle\": \"tools-2026.11.0\",\n"
            "  \"asset\": \"ffmpeg-7.1.tar.xz\",\n"
            "  \"sha256\": \"0123abcd\",\n"
            "  \"bin\": \"/home/u/.morphelio/ffmpeg/bin/ffmpeg\",\n"
            "  \"installedAt\": \"2026-12-14T00:27:16+00:00\"\n"
            "}");
  // The rename must leave nothing under the temporary name.
  EXPECT_FALSE(fs::exists(home.tools() / "receipts/ffmpeg.json.tmp"));
  EXPECT_EQ(read_receipt("ffmpeg"), kFfmpeg);
  EXPECT_EQ(read_receipt("pandoc"), std::nullopt);

  // Escapes are JSON's; other characters stay as they are.
  Receipt odd = kFfmpeg;
  odd.tool = "magick";
  odd.version = "quote \" back \\ tab \t bell \x07 caf\xC3\xA9";
  ASSERT_TRUE(write_receipt(odd));
  EXPECT_NE(read(home.tools() / "receipts/magick.json").find(R"("quote \" back \\ tab \t bell \u0007 café")"),
            std::string::npos);
  EXPECT_EQ(read_receipt("magick"), odd);
}

TEST(Receipts, ReadingRules) {
  const std::string fields =
      R"("tool": "tex", "version": "1", "bundle": "b", "asset": "a", "sha256": "s", "bin": "/x", "installedAt": "t")";
  // The flag says only whether the text is accepted. The third case nests a "tool" that is a
  // number under an unknown key, which must not disturb the real one. The refused ones cover text
  // after the receipt, a repeated or missing key, values that are not strings, arrays of six and
  // eight items, a bare string, empty input and a trailing comma.
  struct Case {
    std::string text;
    bool receipt;
  } cases[] = {
      {"{" + fields + "}", true},
      {"{" + fields + "}\n \t\r\n", true},
      {R"({"extra": {"deep": [1, null, {"tool": 5}]}, )" + fields + R"(, "more": null})", true},
      {R"(["tex", "1", "b", "a", "s", "/x", "t"])", true},
      {"{" + fields + "} x", false},
      {"{" + fields + "}{}", false},
      {"{" + fields + R"(, "bin": "/y"})", false},
      {R"({"tool": "tex", "version": "1", "bundle": "b", "asset": "a", "sha256": "s", "bin": "/x"})", false},
      {R"({"tool": "tex", "version": null, "bundle": "b", "asset": "a", "sha256": "s", "bin": "/x", "installedAt": "t"})",
       false},
      {R"({"tool": "tex", "version": 1, "bundle": "b", "asset": "a", "sha256": "s", "bin": "/x", "installedAt": "t"})",
       false},
      {R"({"tool": "tex", "version": ["1"], "bundle": "b", "asset": "a", "sha256": "s", "bin": "/x", "installedAt": "t"})",
       false},
      {R"(["tex", "1", "b", "a", "s", "/x"])", false},
      {R"(["tex", "1", "b", "a", "s", "/x", "t", "u"])", false},
      {R"(["tex", "1", "b", "a", "s", "/x", 7])", false},
      {R"("tex")", false},
      {"", false},
      {"{" + fields + ",}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_receipt(c.text).has_value(), c.receipt) << c.text;
  EXPECT_EQ(parse_receipt("{" + fields + "}")->bin, "/x");
}

TEST(Receipts, FailuresLeaveTheEarlierReceiptAndAnswerTheSystemText) {
  ScopedHome home;
  ASSERT_TRUE(write_receipt(kFfmpeg));
  // A folder in the way of the final name: the rename fails, the temporary file stays beside the receipt.
  Receipt blocked = kFfmpeg;
  blocked.tool = "tex";
  // The folder also holds another one, so it is not empty, and a file cannot be renamed over a
  // folder in any case.
  home.folder(".morphelio/receipts/tex.json/inside");
  auto renamed = write_receipt(blocked);
  ASSERT_FALSE(renamed);
  // Only the fixed part of the system text is compared, so the test does not depend on the error
  // number.
  EXPECT_NE(renamed.error().find("(os error "), std::string::npos) << renamed.error();
  EXPECT_TRUE(fs::exists(home.tools() / "receipts/tex.json.tmp"));
  EXPECT_EQ(read_receipt("ffmpeg"), kFfmpeg);

  // A receipts "folder" that is a file.
  fs::remove_all(home.tools() / "receipts");
  // With a file in the folder's place the write fails while creating folders, before a temporary
  // file is opened.
  home.file(".morphelio/receipts", "not a folder");
  auto blocked_folder = write_receipt(kFfmpeg);
  ASSERT_FALSE(blocked_folder);
  EXPECT_NE(blocked_folder.error().find("(os error "), std::string::npos);
  EXPECT_EQ(read_receipt("ffmpeg"), std::nullopt);
}

TEST(Receipts, InstalledAtShowsOnlyTheFractionItNeeds) {
  using namespace std::chrono;
  const auto whole = sys_days{2026y / 12 / 14} + 27min + 16s;
  EXPECT_EQ(installed_at_text(whole), "2026-12-14T00:27:16+00:00");
  EXPECT_EQ(installed_at_text(whole + 125ms), "2026-12-14T00:27:16.125+00:00");
  EXPECT_EQ(installed_at_text(whole + 125100us), "2026-12-14T00:27:16.125100+00:00");
  // Adding 1ns gives a time point in nanoseconds, which is cast to the clock's own unit because
  // the function takes only that.
  EXPECT_EQ(installed_at_text(time_point_cast<system_clock::duration>(whole + 1ns)),
            "2026-12-14T00:27:16.000000001+00:00");
}

}  // namespace
}  // namespace mph::tools
