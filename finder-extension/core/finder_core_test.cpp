/*
 * Checks the extension's logic step by step: decoding a manifest, caching it, working out offers,
 * titles and menu, and writing and handing on a request. Most tests are tables whose rows start
 * from one minimal manifest and change only what the row is about. The cache runs on an in-memory
 * folder that counts calls, while the request tests use real files in a temporary folder so that
 * modes and leftovers can be seen. Launching, text widths, clock and ids are replaced by fixed or
 * recording versions, which keeps the expected values exact. Tests that alter process-wide state,
 * the locale or the environment, set it again before they end.
 */
#include "finder-extension/core/finder_core.h"

#include <sys/stat.h>
#include <unicode/uloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/paths.h"

namespace mph::finder {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds the required keys and no optional one, so taking any of them away or changing its type
// must make decoding fail. Its single conversion, png to jpg, is what the request tests rely on.
json minimal_manifest() {
  return json::parse(R"({"version":1,
    "labels":{"convertTo":"Convert to","compress":"Compress","open":"Open in Morphelio…","balanced":"B",
              "smallest":"S","needs":"needs {tool}"},
    "popular":{},"targets":{"png":[["jpg"]]},"compress":[]})");
}

// ---- decoding ---------------------------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  // Edits a document made afresh for each case, so no change carries over to another.
  std::function<void(json&)> change;
  bool decodes;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, AcceptsOnlyWholeManifestsOfTheRightTypes) {
  auto document = minimal_manifest();
  GetParam().change(document);
  // The document is turned back into text first, because decoding starts from the bytes of the
  // file.
  EXPECT_EQ(decode_manifest(document.dump()).has_value(), GetParam().decodes);
}

INSTANTIATE_TEST_SUITE_P(
    Manifest, Decode,
    testing::Values(DecodeCase{"Minimal", [](json&) {}, true},
                    DecodeCase{"UnknownKeysIgnored",
                               [](json& d) {
                                 // A key the decoder does not know is ignored, so a newer
                                 // application can add keys without emptying an older extension's
                                 // menu.
                                 d["extra"] = {1, 2};
                               },
                               true},
                    DecodeCase{"OptionalNull",
                               [](json& d) {
                                 // For an optional key null means the same as leaving it out,
                                 // while a value of another type, as in the cases further down,
                                 // rejects the whole manifest.
                                 d["crop"] = nullptr;
                                 d["enabled"] = nullptr;
                               },
                               true},
                    DecodeCase{"EmptyListsAndLabels",
                               [](json& d) {
                                 // Empty is not missing: an object without entries and a label
                                 // without text still have the right types.
                                 d["targets"] = json::object();
                                 d["labels"]["open"] = "";
                               },
                               true},
                    DecodeCase{"VersionAsString", [](json& d) { d["version"] = "1"; }, false},
                    DecodeCase{"VersionAsFraction", [](json& d) { d["version"] = 1.5; }, false},
                    DecodeCase{"NoLabels", [](json& d) { d.erase("labels"); }, false},
                    DecodeCase{"LabelsWithoutNeeds", [](json& d) { d["labels"].erase("needs"); }, false},
                    DecodeCase{"OptionalLabelOfOtherType", [](json& d) { d["labels"]["crop"] = 3; }, false},
                    DecodeCase{"NoCompress", [](json& d) { d.erase("compress"); }, false},
                    DecodeCase{"CropAsString", [](json& d) { d["crop"] = "png"; }, false},
                    DecodeCase{"EnabledAsNumber", [](json& d) { d["enabled"] = 0; }, false},
                    DecodeCase{"RowNotAnArrayOfStrings",
                               [](json& d) {
                                 d["targets"]["png"] = {{"jpg", 2}};
                               },
                               false},
                    DecodeCase{"RowsAsString", [](json& d) { d["targets"]["png"] = "jpg"; }, false},
                    DecodeCase{"PopularOfNumbers", [](json& d) { d["popular"]["png"] = {1}; }, false},
                    DecodeCase{"NotAnObject", [](json& d) { d = json::array({1}); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Text cut off in the middle must give no value. An exception from the JSON parser would fail this
// test.
TEST(Decode, NotJsonIsNoManifest) { EXPECT_FALSE(decode_manifest("{\"version\":1,").has_value()); }

// ---- the cache --------------------------------------------------------------------------------------------

// An in-memory folder that counts what the cache asks of it.
class MemoryFiles final : public FileLayer {
 public:
  // An entry stands for an existing file and holds its modification time and its bytes.
  std::map<fs::path, std::pair<Stamp, std::string>> files;
  // Only `modified` and `read` are counted, the two calls whose cost the cache is meant to limit.
  int stats = 0, reads = 0;
  bool throws = false;

  // Overwrites an earlier entry. Two writes with the same second get equal stamps, which is how a
  // change within the clock's resolution is imitated.
  void put(const fs::path& path, const std::string& bytes, std::int64_t second) { files[path] = {{second, 0}, bytes}; }

  std::optional<Stamp> modified(const fs::path& path) override {
    if (throws) throw std::runtime_error("broken");
    ++stats;
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second.first;
  }
  std::optional<std::string> read(const fs::path& path) override {
    ++reads;
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second.second;
  }
  bool is_regular_file(const fs::path& path) override { return files.contains(path); }
  Error make_folders(const fs::path&) override { return std::nullopt; }
  Error write_new(const fs::path& path, std::string_view bytes) override {
    put(path, std::string(bytes), 0);
    return std::nullopt;
  }
  Error rename(const fs::path&, const fs::path&) override { return "Read-only file system"; }
  void remove(const fs::path& path) override { files.erase(path); }
};

// The "open" label serves as a fingerprint: reading it from a loaded manifest tells which text
// that manifest was decoded from.
std::string manifest_opening_as(const std::string& open) {
  auto document = minimal_manifest();
  document["labels"]["open"] = open;
  return document.dump();
}

// Each step changes "menu.json" or the fallback, then loads; the expectation is whose "open" label is in use.
struct CacheStep {
  enum class Change { None = 1, Write, Delete, BreakFallback } change;
  // Used by Write as the file and by BreakFallback as the new fallback text. The time below
  // matters only to Write.
  std::string bytes;
  std::int64_t second;
  // None means that `load` must return null.
  std::optional<std::string> expect_open;
};

struct CacheCase {
  const char* name;
  std::vector<CacheStep> steps;
};

class Cache : public testing::TestWithParam<CacheCase> {};

// One cache lives through all the steps of a case, since what it remembers from earlier loads is
// the thing under test.
TEST_P(Cache, FollowsTheFileByItsModificationTime) {
  MemoryFiles files;
  const fs::path folder = "/shared";
  std::optional<std::string> fallback = manifest_opening_as("fallback");
  // Captured by reference, so a later BreakFallback step changes what the cache gets from then on.
  ManifestCache cache(files, folder, [&] { return fallback; });
  int step = 0;
  for (const auto& s : GetParam().steps) {
    // Adds the step's index, counted from 0, to a failure message. The steps share the assertions
    // below, so the failing line alone would not tell them apart.
    SCOPED_TRACE("step " + std::to_string(step++));
    switch (s.change) {
      case CacheStep::Change::None: break;
      case CacheStep::Change::Write: files.put(folder / "menu.json", s.bytes, s.second); break;
      case CacheStep::Change::Delete: files.files.erase(folder / "menu.json"); break;
      case CacheStep::Change::BreakFallback: fallback = s.bytes; break;
    }
    auto loaded = cache.load();
    // Stops the case on a mismatch, so neither the manifest nor the expected label is dereferenced
    // when absent.
    ASSERT_EQ(loaded != nullptr, s.expect_open.has_value());
    if (loaded) {
      EXPECT_EQ(loaded->labels.open, *s.expect_open);
    }
  }
}

using C = CacheStep::Change;
// With "one" loaded at second 5, "two" written at the same second goes unnoticed, and "three" at
// second 6 is picked up. In the last case an invalid file at second 6 leaves "one" in use, yet
// "fixed" at that same second is read: the cache must not remember the time of a file that failed
// to decode. A fallback that does not decode replaces nothing, so the last manifest survives the
// deletion of its file.
INSTANTIATE_TEST_SUITE_P(
    Manifest, Cache,
    testing::Values(CacheCase{"FallbackUntilTheApplicationWrites",
                              {{C::None, "", 0, "fallback"}, {C::Write, manifest_opening_as("one"), 5, "one"}}},
                    CacheCase{"NewTimeIsPickedUpSameTimeIsNot",
                              {{C::Write, manifest_opening_as("one"), 5, "one"},
                               {C::Write, manifest_opening_as("two"), 5, "one"},
                               {C::Write, manifest_opening_as("three"), 6, "three"}}},
                    CacheCase{"DeletedFileGoesBackToTheFallback",
                              {{C::Write, manifest_opening_as("one"), 5, "one"}, {C::Delete, "", 0, "fallback"}}},
                    CacheCase{"DeletedFileWithBrokenFallbackKeepsTheLastManifest",
                              {{C::Write, manifest_opening_as("one"), 5, "one"},
                               {C::BreakFallback, "{", 0, "one"},
                               {C::Delete, "", 0, "one"}}},
                    CacheCase{"InvalidFileOnAFreshStartNeverFallsBack",
                              {{C::Write, R"({"version":"1"})", 5, std::nullopt}}},
                    CacheCase{"InvalidFileKeepsThePreviousAndIsReadAgain",
                              {{C::Write, manifest_opening_as("one"), 5, "one"},
                               {C::Write, R"({"version":"1"})", 6, "one"},
                               {C::Write, manifest_opening_as("fixed"), 6, "fixed"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cache, UnchangedFileCostsOneStatAndNoRead) {
  MemoryFiles files;
  files.put("/shared/menu.json", manifest_opening_as("one"), 5);
  ManifestCache cache(files, "/shared", [] { return std::nullopt; });
  ASSERT_TRUE(cache.load());
  // The first load has to read the file. Resetting here leaves only the cost of the second load to
  // be checked.
  files.stats = files.reads = 0;
  ASSERT_TRUE(cache.load());
  EXPECT_EQ(files.stats, 1);
  EXPECT_EQ(files.reads, 0);
}

// ---- offers, titles and the menu --------------------------------------------------------------------------

MenuManifest manifest_from(const std::string& text) {
  // `update` replaces whole top-level keys and does not merge inside them. A case that gives
  // "labels" must therefore repeat all the required ones, and a case that gives "targets" loses
  // the png row.
  auto document = minimal_manifest();
  document.update(json::parse(text));
  auto decoded = decode_manifest(document.dump());
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. The empty
  // manifest below lets the test carry on after the failure is reported.
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded.value_or(MenuManifest{});
}

struct OfferCase {
  const char* name;
  std::string manifest;
  std::vector<fs::path> selection;
  std::vector<Offer> popular, all;
  bool compress, crop, trim;
};

class Offers : public testing::TestWithParam<OfferCase> {};

// The selection may mix types: a format is offered only when each known type in it reaches that
// format, and the compress, crop and trim flags follow the same rule.
TEST_P(Offers, AreWhatEverySelectedTypeReaches) {
  const auto& c = GetParam();
  auto got = choices(c.selection, manifest_from(c.manifest));
  EXPECT_EQ(got.popular, c.popular);
  EXPECT_EQ(got.all, c.all);
  EXPECT_EQ(got.compress, c.compress);
  EXPECT_EQ(got.crop, c.crop);
  EXPECT_EQ(got.trim, c.trim);
}

// The rows are deliberately out of order so that sorting shows. Both types reach webp and gif, jpg
// needs a tool only when coming from png, and crop is listed for png alone.
const std::string kTwoTypes =
    R"({"targets":{"png":[["webp"],["jpg","ImageMagick"],["gif"]],"jpg":[["png"],["webp"],["gif"]]},
  "popular":{"jpg":["webp","png","gif"],"png":["gif"]},"compress":["jpg","png"],"crop":["png"],"trim":["jpg","png"]})";

// For a png and a jpg the sorted keys are jpg, png, so jpg's popular list webp, png, gif is used.
// It loses png, which a png file does not reach, and leaves webp, gif. Tool texts join in key
// order: T1, nothing, T2, T1 give "T1 + T2 + T1", while T and T give just "T". A later row for the
// same format replaces an earlier one, even to say that no tool is missing. Twelve popular formats
// are cut to eight, but the full list keeps all twelve.
INSTANTIATE_TEST_SUITE_P(
    Menu, Offers,
    testing::Values(
        OfferCase{"NothingSelected", kTwoTypes, {}, {}, {}, false, false, false},
        OfferCase{"CaseFoldedKeysAreOne",
                  kTwoTypes,
                  {"/a/photo.PNG", "/b/scan.png"},
                  {{"gif", ""}},
                  {{"gif", ""}, {"jpg", "ImageMagick"}, {"webp", ""}},
                  true,
                  true,
                  true},
        OfferCase{"FirstSortedKeyGivesThePopularList",
                  kTwoTypes,
                  {"/a/x.png", "/a/y.jpg"},
                  {{"webp", ""}, {"gif", ""}},
                  {{"gif", ""}, {"webp", ""}},
                  true,
                  false,
                  true},
        OfferCase{"LastExtensionCounts",
                  R"({"targets":{"gz":[["zip"]]}})",
                  {"/a/archive.tar.gz"},
                  {},
                  {{"zip", ""}},
                  false,
                  false,
                  false},
        OfferCase{"AFileOfAnUnknownTypeTakesNoPart",
                  kTwoTypes,
                  {"/a/x.png", "/a/README", "/a/bell.oga"},
                  {{"gif", ""}},
                  {{"gif", ""}, {"jpg", "ImageMagick"}, {"webp", ""}},
                  true,
                  true,
                  true},
        OfferCase{"OnlyUnknownTypesOfferNothing", kTwoTypes, {"/a/README", "/a/bell.oga"}, {}, {}, false, false, false},
        OfferCase{"DisjointTargetsKeepTheFlags",
                  R"({"targets":{"a":[["x"]],"b":[["y"]]},"compress":["a","b"],"crop":["a","b"]})",
                  {"/f.a", "/f.b"},
                  {},
                  {},
                  true,
                  true,
                  false},
        OfferCase{"MissingToolTextsMerge",
                  R"({"targets":{"a":[["x","T1"]],"b":[["x",""]],"c":[["x","T2"]],"d":[["x","T1"]]}})",
                  {"/f.a", "/f.b", "/f.c", "/f.d"},
                  {},
                  {{"x", "T1 + T2 + T1"}},
                  false,
                  false,
                  false},
        OfferCase{"SameTextOnce",
                  R"({"targets":{"a":[["x","T"]],"b":[["x","T"]]}})",
                  {"/f.a", "/f.b"},
                  {},
                  {{"x", "T"}},
                  false,
                  false,
                  false},
        OfferCase{"LaterRowWinsAndEmptyRowIgnored",
                  R"({"targets":{"a":[["x","T"],[],["x"]]}})",
                  {"/f.a"},
                  {},
                  {{"x", ""}},
                  false,
                  false,
                  false},
        OfferCase{"CompressSwitchedOff",
                  R"({"compress":["png"],"compressEnabled":false})",
                  {"/f.png"},
                  {},
                  {{"jpg", ""}},
                  false,
                  false,
                  false},
        OfferCase{
            "TwelvePopularCutToEight",
            R"({"targets":{"a":[["a1"],["a2"],["a3"],["a4"],["a5"],["a6"],["a7"],["a8"],["a9"],["b1"],["b2"],["b3"]]},
                      "popular":{"a":["b3","b2","b1","a9","a8","a7","a6","a5","a4","a3","a2","a1"]}})",
            {"/f.a"},
            {{"b3", ""}, {"b2", ""}, {"b1", ""}, {"a9", ""}, {"a8", ""}, {"a7", ""}, {"a6", ""}, {"a5", ""}},
            {{"a1", ""},
             {"a2", ""},
             {"a3", ""},
             {"a4", ""},
             {"a5", ""},
             {"a6", ""},
             {"a7", ""},
             {"a8", ""},
             {"a9", ""},
             {"b1", ""},
             {"b2", ""},
             {"b3", ""}},
            false,
            false,
            false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TitleCase {
  Offer offer;
  std::string needs, title;
};

class Titles : public testing::TestWithParam<TitleCase> {};

TEST_P(Titles, UpperCaseTheFormatAndNameTheMissingTool) {
  // A Turkish default locale would dot the capital of "i"; titles use the root locale whatever is set.
  UErrorCode status = U_ZERO_ERROR;
  // Sets the default for the whole process, not just for this call, so it has to be set back
  // before the test ends.
  uloc_setDefault("tr_TR", &status);
  MenuLabels labels;
  labels.needs = GetParam().needs;
  EXPECT_EQ(format_title(GetParam().offer, labels), GetParam().title);
  // Puts back an ordinary locale so that later tests do not run under Turkish rules.
  uloc_setDefault("en_US", &status);
}

// "tiff" and "heic" hold the letter that Turkish rules would turn into "İ", and "ß" shows that a
// title can grow longer than its format. Each "{tool}" in the pattern is replaced, but "{Tool}" is
// left as it is because the match is case-sensitive. Without a missing tool the pattern is not
// used at all.
INSTANTIATE_TEST_SUITE_P(Menu, Titles,
                         testing::Values(TitleCase{{"png", ""}, "needs {tool}", "PNG"},
                                         TitleCase{{"straße", ""}, "needs {tool}", "STRASSE"},
                                         TitleCase{{"tiff", ""}, "", "TIFF"}, TitleCase{{"heic", ""}, "", "HEIC"},
                                         TitleCase{{"mp4", "FFmpeg"}, "needs {tool}", "MP4 (needs FFmpeg)"},
                                         TitleCase{{"pdf", "TeX"}, "{tool} or {tool}", "PDF (TeX or TeX)"},
                                         TitleCase{{"pdf", "TeX"}, "{Tool} missing", "PDF ({Tool} missing)"}));

class WidthByBytes final : public TextMeasurer {
 public:
  double width(std::string_view text) override {
    // One line character is 10 wide and other text is 4 per byte, so "PNG" is 12 wide. Fixed
    // widths make the expected lengths independent of installed fonts.
    return text == "\u2500" ? 10.0 : 4.0 * static_cast<double>(text.size());
  }
};

struct DividerCase {
  std::vector<std::string> titles;
  int length;
};

class Dividers : public testing::TestWithParam<DividerCase> {};

TEST_P(Dividers, SpanTheWidestTitleWithinBounds) {
  WidthByBytes measurer;
  EXPECT_EQ(divider_length(GetParam().titles, measurer), GetParam().length);
}

// "PNG" would need 2 lines and is raised to the minimum of 8. Twenty-six letters are 104 wide,
// which is 10.4 lines and rounds up to 11. A thousand letters would need 400 and stop at 60. With
// no titles to measure the length is 10.
INSTANTIATE_TEST_SUITE_P(Menu, Dividers,
                         testing::Values(DividerCase{{"PNG"}, 8}, DividerCase{{}, 10},
                                         DividerCase{{"PNG", std::string(26, 'x')}, 11},
                                         DividerCase{{std::string(1000, 'x')}, 60}));

// One row of a menu tree laid flat, so that a whole menu can be compared with a plain table.
struct Shape {
  std::string name, title;
  int tag;
  std::string format;
  bool operator==(const Shape&) const = default;
};

// Lists each node before its children. Kind, icon and divider length are left out of the rows.
std::vector<Shape> flatten(const std::vector<MenuNode>& menu) {
  std::vector<Shape> out;
  for (const auto& node : menu) {
    // A divider's real title depends on the measurer, so a fixed mark stands in and the length is
    // checked in a test of its own.
    auto title = node.kind == MenuNode::Kind::Divider ? std::string("-") : node.title;
    out.push_back({node.name, title, node.tag, node.format});
    // Each level of the recursion puts two more spaces before the name, which shows the nesting
    // without a depth argument.
    for (const auto& child : flatten(node.children))
      out.push_back({"  " + child.name, child.title, child.tag, child.format});
  }
  return out;
}

struct TreeCase {
  const char* name;
  std::string manifest;
  std::vector<fs::path> selection;
  std::vector<Shape> shape;
};

class Tree : public testing::TestWithParam<TreeCase> {};

// The order of the rows is part of the expectation: trim comes before crop although its tag is the
// higher one.
TEST_P(Tree, ListsConversionsThenCompressTrimCrop) {
  WidthByBytes measurer;
  EXPECT_EQ(flatten(build_menu(GetParam().selection, manifest_from(GetParam().manifest), measurer)), GetParam().shape);
}

// In the first case gif is popular, so it comes before a divider of its own, and the numbering
// runs on across that divider: 1000, then 1001 and 1002. Without popular formats the first group
// and its divider disappear. The minimal labels name neither crop nor trim, so the titles "Crop"
// and "Trim" come from built-in defaults. When the selected types share no format the whole
// conversion submenu is left out, and with it the item that opens the application.
INSTANTIATE_TEST_SUITE_P(
    Menu, Tree,
    testing::Values(
        TreeCase{"PopularThenTheRest",
                 kTwoTypes,
                 {"/a/x.png"},
                 {{"Morphelio::convert", "Convert to", 0, ""},
                  {"  Morphelio::format-0", "GIF", 1000, "gif"},
                  {"  Morphelio::divider-1", "-", 0, ""},
                  {"  Morphelio::format-1", "JPG (needs ImageMagick)", 1001, "jpg"},
                  {"  Morphelio::format-2", "WEBP", 1002, "webp"},
                  {"  Morphelio::divider-2", "-", 0, ""},
                  {"  Morphelio::open", "Open in Morphelio…", 2, ""},
                  {"Morphelio::compress", "Compress", 12, ""},
                  {"Morphelio::trim", "Trim", 14, ""},
                  {"Morphelio::crop", "Crop", 13, ""}}},
        TreeCase{"NoPopularOneDivider",
                 R"({"labels":{"convertTo":"C","compress":"Z","open":"O","balanced":"",
                   "smallest":"","needs":"","crop":"Rogner"},"targets":{"png":[["jpg"]]}})",
                 {"/x.png"},
                 {{"Morphelio::convert", "C", 0, ""},
                  {"  Morphelio::format-0", "JPG", 1000, "jpg"},
                  {"  Morphelio::divider-1", "-", 0, ""},
                  {"  Morphelio::open", "O", 2, ""}}},
        TreeCase{"OnlyEditsWhenNoFormatIsShared",
                 R"({"targets":{"a":[["x"]],"b":[["y"]]},"crop":["a","b"],"labels":{"convertTo":"C","compress":"Z",
                   "open":"O","balanced":"","smallest":"","needs":"","crop":"Rogner"}})",
                 {"/f.a", "/f.b"},
                 {{"Morphelio::crop", "Rogner", 13, ""}}},
        TreeCase{"Disabled", R"({"enabled":false})", {"/x.png"}, {}}, TreeCase{"NothingToOffer", "{}", {"/x.txt"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tree, DividersShareOneLengthOfLines) {
  WidthByBytes measurer;
  auto menu = build_menu({"/a/x.png"}, manifest_from(kTwoTypes), measurer);
  // The conversion submenu is read as the first item below, which would be out of bounds in an
  // empty menu.
  ASSERT_FALSE(menu.empty());
  std::vector<std::string> lines;
  for (const auto& child : menu[0].children) {
    if (child.kind == MenuNode::Kind::Divider) lines.push_back(child.title);
  }
  // "JPG (needs ImageMagick)" is 23 bytes, 92 wide: ten lines of 10.
  std::string expected;
  // The line character takes three bytes in UTF-8, so it is appended as a string. The constructor
  // that repeats a single char could not build this.
  for (int i = 0; i < 10; ++i) expected += "\u2500";
  EXPECT_EQ(lines, (std::vector<std::string>{expected, expected}));
}

// ---- requests ---------------------------------------------------------------------------------------------

struct ActionCase {
  int tag;
  std::string format;
  // None means that the tag asks for nothing and no request may be written.
  std::optional<std::string> action;
};

class Actions : public testing::TestWithParam<ActionCase> {};

TEST_P(Actions, FollowTheTagTable) {
  // A format's tag is 1000 plus its position here, so gif is 1000 and jpg is 1001.
  std::vector<Offer> submenu{{"gif", ""}, {"jpg", "ImageMagick"}};
  EXPECT_EQ(action_json(GetParam().tag, GetParam().format, submenu), GetParam().action);
}

// Without a format, 1001 falls back to position 1, jpg, and 1002 lies past the end. With a format
// the position is ignored: 1000 with "jpg" still converts to jpg although gif is now first, and
// 1001 with "webp" gives nothing because webp is no longer offered. The results are compared as
// text, so key order and the absence of spaces count too.
INSTANTIATE_TEST_SUITE_P(Requests, Actions,
                         testing::Values(ActionCase{2, "", R"({"action":"open"})"},
                                         ActionCase{10, "", R"({"action":"compress","preset":"balanced"})"},
                                         ActionCase{11, "", R"({"action":"compress","preset":"smallest"})"},
                                         ActionCase{12, "", R"({"action":"compress","preset":"adjust"})"},
                                         ActionCase{13, "", R"({"action":"crop"})"},
                                         ActionCase{14, "", R"({"action":"trim"})"},
                                         ActionCase{1001, "", R"({"action":"convert","format":"jpg"})"},
                                         ActionCase{1002, "", std::nullopt},
                                         // The item's own format decides, wherever the current list now has it.
                                         ActionCase{1000, "jpg", R"({"action":"convert","format":"jpg"})"},
                                         ActionCase{1001, "webp", std::nullopt}, ActionCase{0, "", std::nullopt},
                                         ActionCase{3, "", std::nullopt}, ActionCase{999, "", std::nullopt}));

// Keeps what it was asked to do and answers with the errors a test has set. Left unset, they mean
// success.
class RecordingLauncher final : public Launcher {
 public:
  Error start_error, open_error;
  std::vector<std::string> started, opened;
  Error start(const fs::path& executable, const std::string& url) override {
    // Executable and URL are joined into one string so that a single comparison checks both.
    started.push_back(executable.string() + " " + url);
    return start_error;
  }
  Error open_uri(const std::string& url) override {
    opened.push_back(url);
    return open_error;
  }
  std::vector<std::string> told;
  void tell(const std::string& title, const std::string& body) override { told.push_back(title + ": " + body); }
};

// The real file layer with a move that can be made to fail.
class FailingMove final : public FileLayer {
 public:
  std::unique_ptr<FileLayer> real = posix_files();
  bool fail_rename = false;
  std::optional<Stamp> modified(const fs::path& p) override { return real->modified(p); }
  std::optional<std::string> read(const fs::path& p) override { return real->read(p); }
  bool is_regular_file(const fs::path& p) override { return real->is_regular_file(p); }
  Error make_folders(const fs::path& p) override { return real->make_folders(p); }
  Error write_new(const fs::path& p, std::string_view b) override { return real->write_new(p, b); }
  Error rename(const fs::path& f, const fs::path& t) override {
    // The failing path leaves the source file where it is, as a real failed move would, so
    // removing it is up to the caller.
    return fail_rename ? Error("Input/output error") : real->rename(f, t);
  }
  void remove(const fs::path& p) override { real->remove(p); }
};

class Requests : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mph-finder-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // Two levels below "share", so that a test can remove the parent as well and see both folders
    // made again.
    folder_ = root_ / "share" / "io.morphelio.Morphelio" / "FinderSync";
    photo_ = root_ / "photo.png";
    std::ofstream(photo_) << "png";
    fs::create_directories(folder_);
    // The folder has to exist first, since opening a stream does not create it.
    std::ofstream(folder_ / "menu.json") << minimal_manifest().dump();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Makes one choice with fixed outside values. An empty selection stands for the photo, so this
  // helper cannot be used to choose with no files at all.
  std::optional<std::string> choose_with(int tag, std::vector<fs::path> selection = {}) {
    if (selection.empty()) selection = {photo_};
    // The quarter second has an exact binary form, so the time can be compared after its trip
    // through JSON. The lambda for the log holds `this`, and the environment refers to the
    // fixture's members, so it must not outlive the test.
    Environment env{files_, [] { return 1765000000.25; },
                    [] { return std::string("0A1B2C3D-0000-4000-8000-00000000ABCD"); }, launcher_,
                    [this](const std::string& line) { log_.push_back(line); }};
    // A new cache for each choice means that nothing is remembered from an earlier one. The
    // fallback offers the same as the file, so a choice still works after the shared folder has
    // been removed.
    ManifestCache cache(files_, folder_, [] { return std::optional(minimal_manifest().dump()); });
    // With an empty format the tag alone picks the conversion, so 1000 means jpg. An executable is
    // given, so starting it is tried before the scheme's handler.
    return choose(env, cache, folder_, selection, tag, "", fs::path("/app/Morphelio"));
  }

  std::vector<std::string> request_names() {
    std::vector<std::string> names;
    // With an error code a missing folder, or a plain file in its place, yields an empty list
    // instead of an exception.
    std::error_code error;
    // The iteration also returns names that start with a dot, so a forgotten temporary file would
    // show up in the list.
    for (const auto& entry : fs::directory_iterator(folder_ / "requests", error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path root_, folder_, photo_;
  FailingMove files_;
  RecordingLauncher launcher_;
  std::vector<std::string> log_;
};

TEST_F(Requests, OneFileOfFourMembersThenTheApplicationStarts) {
  // The first choice after installation finds no shared folder: the fallback menu stands in, and the folders
  // are made with their parents.
  fs::remove_all(folder_.parent_path());
  // A file that is gone and one of a type the application does not take are left out.
  std::ofstream(root_ / "bell.oga") << "OggS";
  // Of the three files only the photo both exists and has a type the manifest knows.
  auto id = choose_with(1000, {photo_, root_ / "gone.png", root_ / "bell.oga"});
  // The id source gives capital letters, but the id is used in lower case for the answer, the file
  // name, the request's content and the URL.
  ASSERT_EQ(id, "0a1b2c3d-0000-4000-8000-00000000abcd");
  // Exactly one name, so the hidden file was moved into place and not copied.
  EXPECT_EQ(request_names(), std::vector<std::string>{*id + ".json"});
  auto path = folder_ / "requests" / (*id + ".json");
  auto text = *files_.read(path);
  // The request is written without spacing. The check works because the temporary path has no
  // space in it either.
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto request = json::parse(text);
  // The photo's path is pasted straight into the JSON text, which works because a path under this
  // temporary folder has no character that needs escaping.
  EXPECT_EQ(request, json::parse(R"({"id":"0a1b2c3d-0000-4000-8000-00000000abcd","createdAt":1765000000.25,
    "action":{"action":"convert","format":"jpg"},"files":[")" +
                                 photo_.string() + R"("]})"));
  // Equality between JSON numbers does not look at their type, so the type is checked separately.
  EXPECT_TRUE(request["createdAt"].is_number_float());

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: readable and writable by the
  // owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // All three were missing before the choice, so each mode comes from the code under test. "share"
  // is left out because SetUp made it.
  for (const auto& made : {folder_.parent_path(), folder_, folder_ / "requests"}) {
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }

  // The URL carries only the id. The files and the action stay in the request file.
  EXPECT_EQ(launcher_.started, std::vector<std::string>{"/app/Morphelio morphelio://quick?id=" + *id});
  // A successful start must not be followed by a second attempt through the handler.
  EXPECT_TRUE(launcher_.opened.empty());
  EXPECT_TRUE(log_.empty());
}

TEST_F(Requests, NothingWhenNoSelectedFileIsLeft) {
  // Tag 2 is a valid choice, so the missing file is the only reason for getting nothing.
  EXPECT_EQ(choose_with(2, {root_ / "gone.png"}), std::nullopt);
  EXPECT_TRUE(request_names().empty());
  EXPECT_TRUE(launcher_.started.empty());
}

TEST_F(Requests, UnwritableSharedFolderLogsOneLineAndLaunchesNothing) {
  // A plain file where "requests" belongs holds even for root, which may write anywhere.
  std::ofstream(folder_ / "requests") << "";
  // The requests folder cannot be made where a file already has its name, so the choice ends
  // before anything is written.
  EXPECT_EQ(choose_with(2), std::nullopt);
  ASSERT_EQ(log_.size(), 1u);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test. The rest of the line is the system's wording and is not fixed here.
  EXPECT_EQ(log_[0].rfind("Morphelio: couldn't write the request: ", 0), 0u) << log_[0];
  // Without a request file there is nothing for the application to pick up, so neither way of
  // starting it may be tried.
  EXPECT_TRUE(launcher_.started.empty());
  EXPECT_TRUE(launcher_.opened.empty());
}

TEST_F(Requests, FailedMoveLeavesNoTemporaryFile) {
  files_.fail_rename = true;
  EXPECT_EQ(choose_with(2), std::nullopt);
  // The write itself succeeded, so an empty folder shows that the hidden file was removed after
  // the move failed.
  EXPECT_TRUE(request_names().empty());
  // The whole line can be compared here, because the error text comes from the test's own file
  // layer.
  EXPECT_EQ(log_, std::vector<std::string>{"Morphelio: couldn't write the request: Input/output error"});
  EXPECT_TRUE(launcher_.started.empty());
}

struct LaunchCase {
  const char* name;
  Error start_error, open_error;
  // How often the scheme's handler is asked: not at all when the executable starts, once when it
  // does not.
  std::size_t opened;
  std::vector<std::string> log;
  // True when the choice must answer an id and leave its request in the folder.
  bool handed_on;
};

class Launching : public Requests, public testing::WithParamInterface<LaunchCase> {};

TEST_P(Launching, FallsBackToTheSchemeHandler) {
  launcher_.start_error = GetParam().start_error;
  launcher_.open_error = GetParam().open_error;
  // The manifest lists no type for trimming, yet the request is written: the file only has to be
  // of a known type, and the tag alone decides the action.
  auto id = choose_with(14);
  EXPECT_EQ(id.has_value(), GetParam().handed_on);
  EXPECT_EQ(launcher_.opened.size(), GetParam().opened);
  EXPECT_EQ(log_, GetParam().log);
  // A request nobody took is taken back, so it cannot run at the next start, and the user hears of it.
  EXPECT_EQ(request_names().size(), GetParam().handed_on ? 1u : 0u);
  EXPECT_EQ(launcher_.told, GetParam().handed_on ? std::vector<std::string>{}
                                                 : std::vector<std::string>{std::string(kUnreachableTitle) + ": " +
                                                                            std::string(kUnreachableBody)});
}

// A failed start alone is not logged, since the handler then takes over and the choice still
// succeeds. When both fail there is one log line, and it carries the handler's error and not the
// one from starting the executable.
INSTANTIATE_TEST_SUITE_P(Requests, Launching,
                         testing::Values(LaunchCase{"Started", std::nullopt, std::nullopt, 0, {}, true},
                                         LaunchCase{"HandlerTakesOver", "No such file", std::nullopt, 1, {}, true},
                                         LaunchCase{"BothFail",
                                                    "No such file",
                                                    "No handler",
                                                    1,
                                                    {"Morphelio: couldn't open the background worker: No handler"},
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- where the two sides meet -----------------------------------------------------------------------------

class ScopedEnv {
 public:
  // No value removes the variable, while an empty string sets it to empty. The tests need both,
  // because code can treat the two differently.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change below, which may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A variable that did not exist before is removed again and not left empty.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. The string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

class SharedFolder : public testing::TestWithParam<std::optional<std::string>> {};

TEST_P(SharedFolder, IsTheApplicationsOwn) {
  // Both variables are pinned before either side works out its folder, so the result does not
  // depend on the account that runs the tests.
  ScopedEnv xdg("XDG_DATA_HOME", GetParam());
  ScopedEnv home("HOME", "/home/u");
  auto application = paths::data_dir();
  ASSERT_TRUE(application);
  // Compared with the application's own function and not with a written path, so the test fails as
  // soon as the two rules differ.
  EXPECT_EQ(shared_folder(), *application / "FinderSync");
}

// Unset, empty and relative values all lead to the folder under HOME. Only "/x/data" is absolute
// and is used.
INSTANTIATE_TEST_SUITE_P(Finder, SharedFolder, testing::Values(std::nullopt, "", "relative/data", "/x/data"));

struct RegistrationCase {
  std::string text;
  // None covers both a record that does not decode and one that is disabled, since neither gives a
  // menu.
  std::optional<std::string> application;
};

class Registrations : public testing::TestWithParam<RegistrationCase> {};

TEST_P(Registrations, NameTheBundleThreeLevelsUp) {
  auto record = quick::shared::decode_registration(GetParam().text);
  std::optional<std::string> application;
  // The flag is checked before the path is used, so a disabled record names no application even
  // when its path is well formed.
  if (record && record->enabled) application = application_bundle(record->path).string();
  EXPECT_EQ(application, GetParam().application);
}

// Ends with a comma so that it can be placed between the opening brace and the remaining keys.
constexpr const char* kId = R"("identifier":"io.morphelio.Morphelio.FinderSync",)";

// The second path ends in a slash. For std::filesystem that adds an empty last component, so
// simply taking the parent three times would stop at "Contents", yet the same bundle is expected.
// The others must give nothing: a disabled record, a flag that is text, a missing path, another
// identifier and an empty file.
INSTANTIATE_TEST_SUITE_P(
    Finder, Registrations,
    testing::Values(
        RegistrationCase{std::string("{") + kId +
                             R"("path":"/o/Morphelio.app/Contents/PlugIns/MorphelioFinder.appex","enabled":true})",
                         "/o/Morphelio.app"},
        RegistrationCase{std::string("{") + kId +
                             R"("path":"/o/Morphelio.app/Contents/PlugIns/MorphelioFinder.appex/","enabled":true})",
                         "/o/Morphelio.app"},
        RegistrationCase{std::string("{") + kId + R"("path":"/o/M.app/Contents/PlugIns/F.appex","enabled":false})",
                         std::nullopt},
        RegistrationCase{std::string("{") + kId + R"("path":"/o","enabled":"yes"})", std::nullopt},
        RegistrationCase{std::string("{") + kId + R"("enabled":true})", std::nullopt},
        RegistrationCase{
            R"({"identifier":"io.morphelio.Other","path":"/o/M.app/Contents/PlugIns/F.appex","enabled":true})",
            std::nullopt},
        RegistrationCase{"", std::nullopt}));

}  // namespace
}  // namespace mph::finder
