/*
 * Builds small RAR 4 and RAR 5 archives with the fixture writer, repacks them, and reads the
 * results back with unzip, zipinfo and bsdtar, so the output is judged by other programs than the
 * one that wrote it. The order of names is tested directly; the repacking tests cover page choice
 * and numbering, each limit at its edge, unreadable input, an input exchanged between the two
 * passes, and the ZIP details of storage, time stamps and Zip64. Each archive lives in a temporary
 * folder of its own that goes when the test ends.
 */
#include "core/convert/comic_archive.h"
#include "tests/fakes/shell_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "tests/fixtures/rar_writer.h"

namespace mph::convert::comic_archive {
namespace {

namespace fs = std::filesystem;
using fixtures::RarEntry;
using fixtures::RarVersion;

// The random name keeps runs apart. Joining gives a plain string, as repack and the fixture writer
// take their paths.
struct Folder {
  Folder() : path(fs::temp_directory_path() / ("mph-comic-" + new_uuid_v4())) { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  fs::path path;
};

// A newline at the end adds no empty line, so the count equals the number of listed names.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Enough for the temporary paths used here; a path holding a single quote would end the quoting
// early.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The default data makes an entry one byte long, which counts toward the size limits if it is a
// page.
RarEntry file(std::string name, std::string data = "x") {
  return RarEntry{.name = std::move(name), .data = std::move(data)};
}

TEST(ComicNaturalOrder, ComparesLikeAReader) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  // The rows that expect equal matter for repacking: such pages keep their archive order. In
  // "p9.jpg" against "pa.jpg" just one side has a digit, so plain code points decide, and '9'
  // comes before 'a'.
  const Case cases[] = {
      {"page1.jpg", "page2.jpg", std::strong_ordering::less},
      {"page2.jpg", "page10.jpg", std::strong_ordering::less},
      {"Page02.PNG", "page2.png", std::strong_ordering::equal},
      {"p01.jpg", "p1.jpg", std::strong_ordering::equal},
      {"vol1/9.jpg", "vol1/10.jpg", std::strong_ordering::less},
      {"007", "7", std::strong_ordering::equal},
      {"00", "", std::strong_ordering::greater},
      {"a", "ab", std::strong_ordering::less},
      {"b", "a", std::strong_ordering::greater},
      {"p9.jpg", "pa.jpg", std::strong_ordering::less},
      // Past any machine integer the digits still compare by value.
      {"p99999999999999999999", "p100000000000000000000", std::strong_ordering::less},
      {"ÉTÉ 2.jpg", "été 10.jpg", std::strong_ordering::less},
      {"ÄB", "äb", std::strong_ordering::equal},
      // Full lower-casing: capital I with a dot becomes i and a combining dot above.
      {"\xC4\xB0", "i\xCC\x87", std::strong_ordering::equal},
      {"z", "\xC3\xA9", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(natural_cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

// GoogleTest builds a new fixture for each test and parameter, so no two runs share a folder.
class ComicRepack : public testing::TestWithParam<std::tuple<RarVersion, std::string>> {
 protected:
  RarVersion version() const { return std::get<0>(GetParam()); }
  const std::string& format() const { return std::get<1>(GetParam()); }
  Folder folder;
};

// Name in the output, in output order, to the data it holds.
std::vector<std::pair<std::string, std::string>> read_back(const std::string& path, const std::string& format) {
  // Keeps the order of the listing, which lets a test check the order of entries as well as their
  // names.
  std::vector<std::pair<std::string, std::string>> out;
  const auto [listing, listed] =
      testing_support::run_shell(format == "cbz" ? "unzip -Z1 " + quoted(path) : "bsdtar -tf " + quoted(path));
  EXPECT_TRUE(listed) << listing;
  for (const auto& name : lines(listing)) {
    // The name goes to the shell unquoted, which works because repack makes names of digits, a dot
    // and a known extension.
    const auto [data, read] =
        testing_support::run_shell((format == "cbz" ? "unzip -p " : "bsdtar -xOf ") + quoted(path) + " " + name);
    EXPECT_TRUE(read) << name;
    out.emplace_back(name, data);
  }
  return out;
}

TEST_P(ComicRepack, KeepsOnlyPagesInReadingOrder) {
  // The attribute values probe the file-type mask 0x7000. 0x3020 has bits inside it and stays a
  // page only because the host is Windows. On Unix, octal 0120777 (0xA1FF) leaves 0x2000, so the
  // link is dropped, while octal 0100644 (0x81A4) leaves 0 and passes.
  const std::vector<RarEntry> entries{
      file("page10.jpg", "ten"),
      file("page1.jpg", "one"),
      file("Page02.PNG", "two-upper"),
      file("page2.png", "two"),
      file("p1.jpg", "p-one"),
      file("p01.jpg", "p-zero-one"),
      RarEntry{.name = "vol1", .data = "", .directory = true},
      file(version() == RarVersion::Rar4 ? "vol1\\10.jpg" : "vol1/10.jpg", "vol-ten"),
      file("vol1/9.jpg", "vol-nine"),
      file("Cover", "no dot"),
      file("notes.txt", "not a page"),
      file("png", "whole name"),
      RarEntry{.name = "folder.jpg", .data = "", .directory = true},
      // Offline and not indexed, on Windows: still a page.
      RarEntry{.name = "offline.jpg", .data = "offline", .attributes = 0x3020},
      RarEntry{.name = "link.jpg", .data = "page1.jpg", .unix_host = true, .attributes = 0120777},
      RarEntry{.name = "regular.JPEG", .data = "regular", .unix_host = true, .attributes = 0100644},
  };
  const std::string input = folder / "in.cbr";
  const std::string output = folder / ("out." + format());
  ASSERT_TRUE(fixtures::write_rar(input, version(), entries));

  const auto pages = repack(input, output, format());
  ASSERT_TRUE(pages) << pages.error();
  // Of 16 entries five fall away: the two directories, the link, "Cover" and "notes.txt".
  EXPECT_EQ(pages.value(), 11u);
  // Archive order, each under the name of its place in reading order.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"0007.jpg", "ten"},        {"0004.jpg", "one"},        {"0005.png", "two-upper"}, {"0006.png", "two"},
      {"0002.jpg", "p-one"},      {"0003.jpg", "p-zero-one"}, {"0011.jpg", "vol-ten"},   {"0010.jpg", "vol-nine"},
      {"0008.png", "whole name"}, {"0001.jpg", "offline"},    {"0009.jpeg", "regular"},
  };
  // The numbers follow the sorted keys: offline, p1, p01, page1, page02, page2, page10, png,
  // regular, vol1/9, vol1/10. The equal pairs p1/p01 and page02/page2 show the stable sort, as
  // each keeps its archive order. The entries themselves are written in archive order, so 0007
  // comes first.
  EXPECT_EQ(read_back(output, format()), expected);

  if (format() == "cbt") {
    const auto [verbose, ok] = testing_support::run_shell("bsdtar -tvf " + quoted(output));
    ASSERT_TRUE(ok);
    // The first ten characters are the type and mode: each page must be a regular file with mode
    // 644, whatever attributes it had in the RAR.
    for (const auto& line : lines(verbose)) EXPECT_EQ(line.substr(0, 10), "-rw-r--r--") << line;
  } else {
    // Has unzip check each entry's CRC; its error output is merged in so that a failure shows the
    // reason.
    const auto [tested, ok] = testing_support::run_shell("unzip -tq " + quoted(output) + " 2>&1");
    EXPECT_TRUE(ok) << tested;
  }
}

// Two archive versions by two outputs, so each test runs four times.
INSTANTIATE_TEST_SUITE_P(Formats, ComicRepack,
                         testing::Combine(testing::Values(RarVersion::Rar4, RarVersion::Rar5),
                                          testing::Values(std::string("cbz"), std::string("cbt"))));

// One row of the table below. format comes last with a default, so just the rows about the format
// need to name it.
struct Refusal {
  const char* what;
  std::vector<RarEntry> entries;
  fixtures::RarOptions options;
  Limits limits;
  const char* message;  // empty: the listing passes
  std::string format = "cbz";
};

// With declared set, the header claims the size but no data is stored. That lets the table try
// sizes up to 16 GiB with tiny archives.
std::vector<RarEntry> pages_of(std::vector<std::uint64_t> sizes, bool declared = false) {
  std::vector<RarEntry> out;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    RarEntry entry = file("p" + std::to_string(i) + ".jpg", declared ? "" : std::string(sizes[i], 'x'));
    if (declared) entry.declared_size = sizes[i];
    out.push_back(std::move(entry));
  }
  return out;
}

// Takes the entries by value, so the caller's list is not changed.
std::vector<RarEntry> with(std::vector<RarEntry> entries, RarEntry last) {
  entries.push_back(std::move(last));
  return entries;
}

TEST(ComicRepackLimits, RefusedBeforeAnyOutput) {
  // The default page limit. 128 such pages make exactly the default total: 128 × 134,217,728 =
  // 17,179,869,184.
  constexpr std::uint64_t kPage = 134'217'728;
  // Small limits let the edges be tested with real data. The messages are fixed text and name the
  // default sizes even when these limits apply.
  const Limits small{.entries = 3, .page_bytes = 10, .total_page_bytes = 20};
  RarEntry encrypted_text = file("notes.txt");
  encrypted_text.encrypted = true;
  RarEntry before = file("a.jpg");
  before.split_before = true;
  RarEntry after = file("a.jpg");
  after.split_after = true;
  // Most limits get a pair of rows, one exactly at the edge and one just past it. In the 10, 10,
  // 0, 1 row the empty page still fits a full total and the last byte does not; that row allows
  // four entries, as otherwise the entry limit would answer first.
  const std::vector<Refusal> cases{
      {"entries at the limit", pages_of({1, 1, 1}), {}, small, ""},
      {"one entry past the limit",
       with(pages_of({1, 1, 1}), file("x.txt")),
       {},
       small,
       "The comic contains too many entries"},
      {"a page at the limit", pages_of({10}), {}, small, ""},
      {"a page one byte over", pages_of({11}), {}, small, "A comic page exceeds the 128 MiB per-page limit"},
      {"pages at the total", pages_of({10, 10}), {}, small, ""},
      {"pages one byte over the total",
       pages_of({10, 10, 0, 1}),
       {},
       Limits{.entries = 4, .page_bytes = 10, .total_page_bytes = 20},
       "The comic exceeds the 16 GiB expanded-size limit"},
      {"128 MiB declared", pages_of({kPage}, true), {}, {}, ""},
      {"128 MiB and a byte declared",
       pages_of({kPage + 1}, true),
       {},
       {},
       "A comic page exceeds the 128 MiB per-page limit"},
      {"16 GiB declared", pages_of(std::vector<std::uint64_t>(128, kPage), true), {}, {}, ""},
      {"16 GiB and a byte declared",
       with(pages_of(std::vector<std::uint64_t>(128, kPage), true), RarEntry{.name = "z.png", .declared_size = 1}),
       {},
       {},
       "The comic exceeds the 16 GiB expanded-size limit"},
      {"an encrypted text entry",
       with(pages_of({1}), encrypted_text),
       {},
       {},
       "Password-protected comics are not supported"},
      {"encrypted headers",
       pages_of({1}),
       {.encrypted_headers = true},
       {},
       "Password-protected comics are not supported"},
      {"a page continued from a volume",
       {before},
       {},
       {},
       "Multi-volume comics are not supported; combine the volumes first"},
      {"a page continued in a volume",
       {after},
       {},
       {},
       "Multi-volume comics are not supported; combine the volumes first"},
      {"only text",
       {file("a.txt"), file("Cover"), RarEntry{.name = "b.jpg", .directory = true}},
       {},
       {},
       "No images found in comic archive"},
      {"upper-case format", pages_of({1}), {}, {}, "Unsupported native comic output", "CBZ"},
      {"another format", pages_of({1}), {}, {}, "Unsupported native comic output", "zip"},
  };
  for (const auto version : {RarVersion::Rar4, RarVersion::Rar5}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (version == RarVersion::Rar4 ? " (RAR 4)" : " (RAR 5)"));
      Folder folder;
      const std::string input = folder / "in.cbr";
      const std::string output = folder / "out.cbz";
      ASSERT_TRUE(fixtures::write_rar(input, version, c.entries, c.options));
      const auto pages = repack(input, output, c.format, RepackOptions{.limits = c.limits});
      if (std::string(c.message).empty()) {
        // Declared sizes without their data pass the listing and fail when the pages are read.
        EXPECT_TRUE(pages || fs::exists(output)) << pages.error();
      } else {
        ASSERT_FALSE(pages);
        EXPECT_EQ(pages.error(), c.message);
        // The refusal came in the first pass, before the writer was created.
        EXPECT_FALSE(fs::exists(output));
      }
    }
  }
}

// Uses the default limit with 100,001 entries, so the one at index 100,000 is refused. The page at
// the front means the comic would be repacked if that last entry were let through.
TEST(ComicRepackLimits, TheEntryPastOneHundredThousandFails) {
  Folder folder;
  std::vector<RarEntry> entries(100'000, RarEntry{.name = "a.txt"});
  entries.front() = file("a.jpg");
  entries.push_back(RarEntry{.name = "b.txt"});
  ASSERT_TRUE(fixtures::write_rar(folder / "in.cbr", RarVersion::Rar5, entries));
  const auto pages = repack(folder / "in.cbr", folder / "out.cbz", "cbz");
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), "The comic contains too many entries");
  EXPECT_FALSE(fs::exists(folder / "out.cbz"));
}

TEST(ComicRepack, UnreadableInputs) {
  Folder folder;
  std::ofstream(folder / "text.cbr") << "Not an archive at all";
  // A path that does not exist and a file that is no archive both fail at the first open, so they
  // share one message prefix and leave no output.
  for (const auto& input : {folder / "missing.cbr", folder / "text.cbr"}) {
    const auto pages = repack(input, folder / "out.cbz", "cbz");
    ASSERT_FALSE(pages);
    EXPECT_TRUE(pages.error().starts_with("Could not open CBR: ")) << pages.error();
    EXPECT_FALSE(fs::exists(folder / "out.cbz"));
  }
}

// Different checks catch these swaps. A new name or size fails the comparison with the listing,
// for text entries as well as pages. The added entry arrives at index 3 of a three-entry listing.
// The removed one shows only after the loop, when two entries were read and three expected.
TEST(ComicRepack, AnArchiveSwappedBetweenThePassesIsRefused) {
  const std::vector<RarEntry> original{file("1.jpg", "one"), file("notes.txt", "n"), file("2.jpg", "two")};
  const std::vector<std::pair<const char*, std::vector<RarEntry>>> swaps{
      {"a page renamed", {file("1.jpg", "one"), file("notes.txt", "n"), file("3.jpg", "two")}},
      {"a page resized", {file("1.jpg", "one"), file("notes.txt", "n"), file("2.jpg", "twos")}},
      {"a text entry renamed", {file("1.jpg", "one"), file("readme.txt", "n"), file("2.jpg", "two")}},
      {"an entry more", {file("1.jpg", "one"), file("notes.txt", "n"), file("2.jpg", "two"), file("4.jpg")}},
      {"an entry fewer", {file("1.jpg", "one"), file("notes.txt", "n")}},
  };
  for (const auto version : {RarVersion::Rar4, RarVersion::Rar5}) {
    for (const auto& swap : swaps) {
      SCOPED_TRACE(swap.first);
      const auto& swapped = swap.second;
      Folder folder;
      const std::string input = folder / "in.cbr";
      ASSERT_TRUE(fixtures::write_rar(input, version, original));
      RepackOptions options;
      // Runs after the listing is closed and before the second open, so the second pass sees the
      // new archive. A failed assertion in here leaves just the lambda, not the test.
      options.between_passes = [&] { ASSERT_TRUE(fixtures::write_rar(input, version, swapped)); };
      const auto pages = repack(input, folder / "out.cbz", "cbz", options);
      ASSERT_FALSE(pages);
      EXPECT_EQ(pages.error(), "The comic changed during conversion; please retry");
    }
  }
}

// A POSIX zone needs no zone files: nine hours east of UTC for the conversion, five west for the reader.
TEST(ComicRepack, ZipEntriesAreStoredAndStampedInUtc) {
  Folder folder;
  ASSERT_TRUE(fixtures::write_rar(folder / "in.cbr", RarVersion::Rar5, {file("1.jpg", "one"), file("2.jpg", "two")}));
  const char* previous = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text that getenv points to. The pointer is used
  // later just to tell an unset variable from an empty one.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("TZ", "MPH-9", 1);
  ::tzset();
  // The two clock readings bracket the conversion; the stamps must fall between them.
  const std::time_t before = std::time(nullptr);
  const auto pages = repack(folder / "in.cbr", folder / "out.cbz", "cbz");
  const std::time_t after = std::time(nullptr);
  // Restored before the first assertion, since a failing one returns at once and would leave the
  // changed zone to later tests.
  if (previous != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(pages) << pages.error();

  // POSIX zone signs run backwards: "MPH-9" is nine hours east and "MPH+5" five hours west. A
  // stamp shifted by either zone would miss the window by hours.
  const auto [listing, ok] = testing_support::run_shell("TZ=MPH+5 zipinfo -T " + quoted(folder / "out.cbz"));
  ASSERT_TRUE(ok) << listing;
  int shown = 0;
  for (const auto& line : lines(listing)) {
    std::istringstream fields(line);
    std::string mode, version, system, size, kind, method, stamp, name;
    // Skips the heading and summary lines, which have too few fields or do not end in a page name.
    if (!(fields >> mode >> version >> system >> size >> kind >> method >> stamp >> name) || !name.ends_with(".jpg")) {
      continue;
    }
    ++shown;
    EXPECT_EQ(method, "stor") << line;
    std::tm utc{};
    ASSERT_EQ(std::sscanf(stamp.c_str(), "%4d%2d%2d.%2d%2d%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                          &utc.tm_min, &utc.tm_sec),
              6)
        << line;
    // tm counts years from 1900 and months from 0. timegm then reads the fields as UTC, whatever
    // zone the process is in.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t stamped = ::timegm(&utc);
    // DOS times count in two-second steps.
    EXPECT_GE(stamped, before - 2) << line;
    EXPECT_LE(stamped, after) << line;
  }
  // Without this the loop could skip each line and the test would pass having checked nothing.
  EXPECT_EQ(shown, 2) << listing;
}

// The classic end record counts entries in 16 bits, so 65,535 is the largest count it can hold.
// The pair checks both sides: no Zip64 record at that count, and one from the next entry on.
TEST(ComicRepack, Zip64TakesOverPastTheClassicEntryCount) {
  for (const std::size_t count : {std::size_t{65'535}, std::size_t{65'536}}) {
    SCOPED_TRACE(count);
    Folder folder;
    std::vector<RarEntry> entries;
    entries.reserve(count);
    // The names are numbers from 0 up, so archive order is reading order, and the first and last
    // output names can be predicted.
    for (std::size_t i = 0; i < count; ++i) entries.push_back(RarEntry{.name = std::to_string(i) + ".png"});
    ASSERT_TRUE(fixtures::write_rar(folder / "in.cbr", RarVersion::Rar5, entries));
    const auto pages = repack(folder / "in.cbr", folder / "out.cbz", "cbz", RepackOptions{});
    ASSERT_TRUE(pages) << pages.error();
    const auto [names, ok] = testing_support::run_shell("zipinfo -1 " + quoted(folder / "out.cbz"));
    ASSERT_TRUE(ok);
    const auto listed = lines(names);
    ASSERT_EQ(listed.size(), count);
    // Entry 0 becomes page 1, padded to four digits; the last page number is the count itself,
    // with five digits.
    EXPECT_EQ(listed.front(), "0001.png");
    EXPECT_EQ(listed.back(), count == 65'535 ? "65535.png" : "65536.png");
    std::ifstream in(folder / "out.cbz", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // These four bytes are the signature of the Zip64 end of central directory record.
    EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos, count > 65'535);
  }
}

}  // namespace
}  // namespace mph::convert::comic_archive
