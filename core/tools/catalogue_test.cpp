/*
 * Checks how a tool catalogue is read, written in canonical form and checked for vendor
 * installers, along with the bundle configuration and the platform key. Small builders nest JSON
 * text from asset to entry to manifest, so a case states just the part it varies. Tables of cases
 * feed parameterised tests: one pins the error text of refused documents, one inspects what
 * accepted ones hold, one compares two documents by their canonical forms, and one alters a valid
 * installer before validating it. Parsed values are reached after an assertion that the parse
 * succeeded, since that assertion ends the test otherwise.
 */
#include "core/tools/catalogue.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <functional>
#include <string>

namespace mph::tools {
namespace {

// Sixty-four lower-case hex digits, the shape of a SHA-256 digest. The vendor cases show that
// shape matters: 63 digits, or 63 digits plus an upper-case one, are refused.
const std::string kDigest(64, 'a');

// Splices size in as raw text, not as a number, so a case can pass 1.5, -1 or a quoted "10" and
// reach the reader with it unchanged. The extra text lands after the last fixed member and must
// therefore bring its own leading comma, as in ,"installTo":null.
std::string asset_json(const std::string& extra = "", const std::string& size = "10") {
  return R"({"version":"7.1","asset":"ffmpeg.tar.gz","sha256":")" + kDigest + R"(","size":)" + size +
         R"(,"format":"tar.gz","bin":"bin/ffmpeg")" + extra + "}";
}

// The platforms argument is a complete JSON object, "{}" at the least, while extra is a run of
// members placed before it and starting with a comma.
std::string entry_json(const std::string& platforms, const std::string& extra = "") {
  return R"({"name":"FFmpeg","license":"LGPL","homepage":"https://ffmpeg.example")" + extra + R"(,"platforms":)" +
         platforms + "}";
}

// Fixes schema at 1, so cases about the schema number write their whole document by hand. Here
// extra adds members at the top level, beside bundle, and needs a leading comma too.
std::string manifest_json(const std::string& tools, const std::string& extra = "") {
  return R"({"schema":1,"bundle":"tools-2026.11.0")" + extra + R"(,"tools":)" + tools + "}";
}

// Wraps one asset under the tool ffmpeg and the platform linux_x86_64; checks that look the asset
// up again must use these two keys. Both arguments are handed to asset_json, so extra adds members
// to the asset and not to the entry or the manifest.
std::string one_asset(const std::string& extra, const std::string& size = "10") {
  return manifest_json(R"({"ffmpeg":)" + entry_json(R"({"linux_x86_64":)" + asset_json(extra, size) + "}") + "}");
}

// The label becomes the test name's suffix, so it must be unique within its table and hold just
// letters, digits and underscores, as GoogleTest requires. Leaving out the last member keeps whole
// at true, which compares the full message.
struct Refused {
  const char* label;
  std::string text;
  std::string error;
  bool whole = true;  // false: the reader's syntax message, of which only a part is pinned
};

class RefusedCatalogue : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedCatalogue, FailsWholeWithTheReadersText) {
  auto read = parse_manifest(GetParam().text);
  // Ends the test if the document was accepted, because the comparisons below need an error to
  // read.
  ASSERT_FALSE(read.ok());
  if (GetParam().whole) {
    EXPECT_EQ(read.error(), GetParam().error);
  } else {
    // A failed search would print nothing but two equal positions, so the actual message is
    // streamed as well.
    EXPECT_NE(read.error().find(GetParam().error), std::string::npos) << read.error();
  }
}

// Where several fields are missing, the first in a fixed order is named: a document with just
// bundle lacks schema and tools, and schema is reported. A repeated key is refused before its
// value is looked at, so a second size of 1.5 gives the duplicate error, not the type error.
// Number limits sit one past the range: 18446744073709551616 is 2^64 and is reported as floating
// point, whereas 4294967296 is 2^32, still an integer but too large for u32. An exponent makes 1e0
// floating point despite its whole value.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCatalogue,
    ::testing::Values(
        Refused{"NoTools", R"({"schema":1,"bundle":"b"})", "missing field `tools`"},
        Refused{"FirstMissingInTableOrder", R"({"bundle":"b"})", "missing field `schema`"},
        Refused{"EntryMissingNameAndPlatforms", manifest_json(R"({"x":{"license":"l","homepage":"h"}})"),
                "missing field `name`"},
        Refused{
            "AssetMissingDigestAndSize",
            manifest_json(R"({"x":)" + entry_json(R"({"k":{"version":"1","asset":"a","format":"f","bin":"b"}})") + "}"),
            "missing field `sha256`"},
        Refused{"RepeatedListedKey", R"({"schema":1,"bundle":"a","bundle":"b","tools":{}})",
                "duplicate field `bundle`"},
        Refused{"RepeatedNullableKey", one_asset(R"(,"installTo":null,"installTo":null)"),
                "duplicate field `installTo`"},
        Refused{"RepeatedSizeBeforeItsType", one_asset(R"(,"size":1.5)"), "duplicate field `size`"},
        Refused{"FractionalSize", one_asset("", "1.5"), "invalid type: floating point `1.5`, expected u64"},
        Refused{"NegativeSize", one_asset("", "-1"), "invalid value: integer `-1`, expected u64"},
        Refused{"SizeAsText", one_asset("", "\"10\""), "invalid type: string \"10\", expected u64"},
        Refused{"SizeBeyond64Bits", one_asset("", "18446744073709551616"),
                "invalid type: floating point `18446744073709551616`, expected u64"},
        Refused{"SchemaBeyond32Bits", R"({"schema":4294967296,"bundle":"b","tools":{}})",
                "invalid value: integer `4294967296`, expected u32"},
        Refused{"SchemaWithExponent", R"({"schema":1e0,"bundle":"b","tools":{}})",
                "invalid type: floating point `1e0`, expected u32"},
        Refused{"NullNotes", manifest_json(R"({"x":)" + entry_json("{}", R"(,"notes":null)") + "}"),
                "invalid type: null, expected a string"},
        Refused{"NullReleaseAddress", manifest_json("{}", R"(,"releaseUrl":null)"),
                "invalid type: null, expected a string"},
        Refused{"NumberInVerifyArgs", manifest_json(R"({"x":)" + entry_json("{}", R"(,"verifyArgs":["-v",1])") + "}"),
                "invalid type: integer `1`, expected a string"},
        Refused{"EntryNotAnObject", manifest_json(R"({"x":"ffmpeg"})"),
                "invalid type: string \"ffmpeg\", expected struct ToolEntry"},
        Refused{"AssetAnArray", manifest_json(R"({"x":)" + entry_json(R"({"k":[]})") + "}"),
                "invalid type: sequence, expected struct PlatformAsset"},
        Refused{"ToolsAnArray", manifest_json("[]"), "invalid type: sequence, expected a map of struct ToolEntry"},
        Refused{"DocumentAnArray", "[]", "invalid type: sequence, expected struct Manifest"},
        Refused{"DocumentANumber", "1", "invalid type: integer `1`, expected struct Manifest"},
        Refused{"TextAfterTheDocument", manifest_json("{}") + " x", "syntax error", false},
        Refused{"SecondDocument", manifest_json("{}") + "{}", "syntax error", false},
        Refused{"BadUtf8", manifest_json("{}", ",\"releaseUrl\":\"\xff\""), "ill-formed UTF-8", false},
        Refused{"Empty", "", "unexpected end of input", false}),
    [](const auto& info) { return info.param.label; });

// Pairs a document that must parse with a callback that inspects the result. The callbacks capture
// nothing, so a case depends on its own text alone.
struct Reads {
  const char* label;
  std::string text;
  std::function<void(const Manifest&)> check;
};

class ReadCatalogue : public ::testing::TestWithParam<Reads> {};

TEST_P(ReadCatalogue, Reads) {
  auto read = parse_manifest(GetParam().text);
  // The streamed error() is evaluated only if the assertion fails, so it is not called on a
  // successful result. Passing here is also what makes the dereference below valid.
  ASSERT_TRUE(read.ok()) << read.error();
  GetParam().check(*read);
}

// Holds the accepted side of the limits refused above: 2^64 - 1 for size and 2^32 - 1 for schema.
// Repeated tool and platform names are allowed, unlike repeated fields, and the later object
// replaces the earlier one without merging: the first platform "k" sets app, the second does not,
// and app ends up as nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCatalogue,
    ::testing::Values(
        Reads{"OptionalAddressesEmpty", manifest_json("{}"),
              [](const Manifest& m) {
                // An absent address reads as an empty string. Writing null instead is an error, as
                // the NullReleaseAddress case shows.
                EXPECT_EQ(m.releaseUrl, "");
                EXPECT_EQ(m.sourcesUrl, "");
                EXPECT_TRUE(m.tools.empty());
              }},
        Reads{"RepeatedToolKeepsTheLast",
              manifest_json(R"({"ffmpeg":)" + entry_json("{}") +
                            R"(,"ffmpeg":{"name":"Second","license":"l",)"
                            R"("homepage":"h","platforms":{}}})"),
              [](const Manifest& m) {
                // A failed ASSERT inside a lambda returns from the lambda, not from the test. That
                // is enough here, since it skips the lookups that follow and the test body does
                // nothing after the callback.
                ASSERT_EQ(m.tools.size(), 1u);
                EXPECT_EQ(m.tools.at("ffmpeg").name, "Second");
                // The first entry carries the license LGPL from entry_json, so "l" shows that the
                // whole entry was replaced and not the name alone.
                EXPECT_EQ(m.tools.at("ffmpeg").license, "l");
              }},
        Reads{"RepeatedPlatformKeepsTheLast",
              manifest_json(R"({"ffmpeg":)" +
                            entry_json(R"({"k":)" + asset_json(R"(,"app":"A.app")") + R"(,"k":)" + asset_json() + "}") +
                            "}"),
              [](const Manifest& m) { EXPECT_EQ(m.tools.at("ffmpeg").platforms.at("k").app, std::nullopt); }},
        Reads{"EmptyPlatforms", manifest_json(R"({"ffmpeg":)" + entry_json("{}") + "}"),
              [](const Manifest& m) {
                // Nothing but the required members was given, so this pins the defaults: an empty
                // list for verifyArgs and empty strings for notes and severity.
                const auto& entry = m.tools.at("ffmpeg");
                EXPECT_TRUE(entry.platforms.empty());
                EXPECT_TRUE(entry.verifyArgs.empty());
                EXPECT_EQ(entry.notes, "");
                EXPECT_EQ(entry.severity, "");
              }},
        Reads{"ZeroSize", one_asset("", "0"),
              [](const Manifest& m) { EXPECT_EQ(m.tools.at("ffmpeg").platforms.at("linux_x86_64").size, 0u); }},
        Reads{"LargestSize", one_asset("", "18446744073709551615"),
              [](const Manifest& m) {
                // This value has no exact double. A reader that passed sizes through floating
                // point would round it up to 2^64, so equality here shows that the integer is kept
                // exactly.
                EXPECT_EQ(m.tools.at("ffmpeg").platforms.at("linux_x86_64").size, 18446744073709551615u);
              }},
        Reads{"SchemaTwoIsReadHere", R"({"schema":2,"bundle":"b","tools":{}})",
              [](const Manifest& m) { EXPECT_EQ(m.schema, 2u); }},
        Reads{"LargestSchema", R"({"schema":4294967295,"bundle":"b","tools":{}})",
              [](const Manifest& m) { EXPECT_EQ(m.schema, 4294967295u); }},
        Reads{"EveryOptionalField",
              manifest_json(R"({"t":)" +
                                entry_json(R"({"k":)" +
                                               asset_json(R"(,"installTo":"Apps","app":"X.app","origin":"o",)"
                                                          R"("minimumOS":"14.2","downloadUrl":"https://d.example/x")") +
                                               "}",
                                           R"(,"verifyArgs":["-a","-b"],"notes":"n","severity":"warning")") +
                                "}",
                            R"(,"releaseUrl":"r","sourcesUrl":"s")"),
              [](const Manifest& m) {
                // The fields are given differing values so that two of them stored in each other's
                // place would fail a comparison.
                EXPECT_EQ(m.releaseUrl, "r");
                EXPECT_EQ(m.sourcesUrl, "s");
                const auto& entry = m.tools.at("t");
                EXPECT_EQ(entry.verifyArgs, (std::vector<std::string>{"-a", "-b"}));
                EXPECT_EQ(entry.notes, "n");
                EXPECT_EQ(entry.severity, "warning");
                const auto& asset = entry.platforms.at("k");
                EXPECT_EQ(asset.installTo, "Apps");
                EXPECT_EQ(asset.app, "X.app");
                EXPECT_EQ(asset.origin, "o");
                EXPECT_EQ(asset.minimumOS, "14.2");
                EXPECT_EQ(asset.downloadUrl, "https://d.example/x");
              }}),
    [](const auto& info) { return info.param.label; });

TEST(BundleConfiguration, ReadsUnderTheSameRules) {
  // The unknown key "other", with an array and an object inside it, must be skipped without an
  // error.
  auto config = parse_bundle_config(
      R"({"manifestUrl":"m","fallbackBaseUrl":"f","defaultBundle":"d","publicKey":"k","other":[{"x":1}]})");
  ASSERT_TRUE(config.ok()) << config.error();
  // The expected value is filled by position, so it relies on the member order of BundleConfig.
  // Four different letters make a swapped pair visible.
  EXPECT_EQ(*config, (BundleConfig{"m", "f", "d", "k"}));
  EXPECT_EQ(parse_bundle_config(R"({"fallbackBaseUrl":"f"})").error(), "missing field `manifestUrl`");
  // A repeated key is refused even when both values are the same.
  EXPECT_EQ(parse_bundle_config(R"({"manifestUrl":"m","manifestUrl":"m"})").error(), "duplicate field `manifestUrl`");
  EXPECT_EQ(parse_bundle_config("[]").error(), "invalid type: sequence, expected struct BundleConfig");
}

TEST(BundleConfiguration, TheCompiledInOneNamesTheDefaultBundleAndA32ByteKey) {
  // Comes back as a plain value with no result to test, unlike parse_bundle_config.
  const BundleConfig config = bundle_config();
  EXPECT_EQ(config.defaultBundle, "tools-2026.11.0");
  // Just the scheme and the end of each address are pinned, so the host and the leading path can
  // change without touching this test.
  EXPECT_TRUE(config.manifestUrl.starts_with("https://"));
  EXPECT_TRUE(config.manifestUrl.ends_with("/right-click/tools/manifest.json"));
  EXPECT_TRUE(config.fallbackBaseUrl.starts_with("https://"));
  EXPECT_TRUE(config.fallbackBaseUrl.ends_with("/releases/download"));
  // Base64 turns each three bytes into four characters. Thirty-two bytes are ten such groups plus
  // two bytes, giving 11 * 4 = 44 characters with one '=' at the end; 33 bytes would also give 44,
  // but without padding.
  EXPECT_EQ(config.publicKey.size(), 44u);
  EXPECT_EQ(config.publicKey.back(), '=');
}

TEST(CanonicalForm, IsCompactOrderedAndEscapesOnlyWhatJsonRequires) {
  const std::string text = R"({ "tools": {
      "zz": {"platforms": {}, "homepage": "h", "license": "l", "name": "Z"},
      "aa": {"name": "A\u00e9\/\t\u0001\"\\", "license": "l", "homepage": "h", "severity": "s",
             "platforms": {"b": )" +
                           asset_json(R"(, "downloadUrl": "https://d.example")") + R"(, "a": )" +
                           asset_json(R"(, "installTo": "", "unknown": {"deep": [1, 2]})") + R"(}}},
    "bundle": "tools-2026.11.0", "schema": 1, "unknown": null })";
  auto read = parse_manifest(text);
  ASSERT_TRUE(read.ok()) << read.error();
  // The members both platforms share, in canonical order. It ends with a comma because the
  // optional members follow directly.
  const std::string asset_start = R"({"version":"7.1","asset":"ffmpeg.tar.gz","sha256":")" + kDigest +
                                  R"(","size":10,"format":"tar.gz","bin":"bin/ffmpeg",)";
  EXPECT_EQ(
      canonical_form(*read),
      R"({"schema":1,"bundle":"tools-2026.11.0","releaseUrl":"","sourcesUrl":"","tools":{)"
      R"("aa":{"name":"A)"
      "\xc3\xa9"
      R"(/\t\u0001\"\\","license":"l","homepage":"h","verifyArgs":[],"notes":"","severity":"s","platforms":{)"
      R"("a":)" +
          asset_start +
          R"("installTo":"","app":null,"origin":"","minimumOS":null},)"
          R"("b":)" +
          asset_start +
          R"("installTo":null,"app":null,"origin":"","minimumOS":null,"downloadUrl":"https://d.example"}}},)"
          R"("zz":{"name":"Z","license":"l","homepage":"h","verifyArgs":[],"notes":"","severity":"","platforms":{}}}})");
}

struct SameOrNot {
  const char* label;
  std::string left;
  std::string right;
  bool same;
};

class CanonicalComparison : public ::testing::TestWithParam<SameOrNot> {};

// Two documents count as the same catalogue when their canonical texts are equal, whatever their
// spelling. Both must parse first, or there would be nothing to compare.
TEST_P(CanonicalComparison, DecidesWhetherTheCatalogueChanged) {
  auto left = parse_manifest(GetParam().left);
  auto right = parse_manifest(GetParam().right);
  ASSERT_TRUE(left.ok() && right.ok());
  EXPECT_EQ(canonical_form(*left) == canonical_form(*right), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalComparison,
    ::testing::Values(SameOrNot{"NullAndAbsentInstallTo", one_asset(R"(,"installTo":null)"), one_asset(""), true},
                      SameOrNot{"EmptyAndAbsentInstallTo", one_asset(R"(,"installTo":"")"), one_asset(""), false},
                      SameOrNot{"EmptyAndAbsentDownload", one_asset(R"(,"downloadUrl":"")"), one_asset(""), false},
                      SameOrNot{"UnknownKeysAnywhere", one_asset(R"(,"x":{"y":[{"z":null}]})"), one_asset(""), true},
                      SameOrNot{"WhiteSpaceAndEscapes", R"({"schema":1,"bundle":"b","tools":{}})",
                                "{ \"tools\" : { } ,\n\t\"bundle\" : \"\\u0062\" , \"schema\" : 1 }", true},
                      SameOrNot{"RepeatedToolWithTheSameLastValue",
                                manifest_json(R"({"f":)" + entry_json("{}", R"(,"notes":"old")") + R"(,"f":)" +
                                              entry_json("{}") + "}"),
                                manifest_json(R"({"f":)" + entry_json("{}") + "}"), true},
                      SameOrNot{"ChangedOrigin", one_asset(R"(,"origin":"a")"), one_asset(R"(,"origin":"b")"), false},
                      SameOrNot{"ChangedVerifyArgs",
                                manifest_json(R"({"f":)" + entry_json("{}", R"(,"verifyArgs":["-a"])") + "}"),
                                manifest_json(R"({"f":)" + entry_json("{}") + "}"), false},
                      SameOrNot{"ChangedSchema", R"({"schema":1,"bundle":"b","tools":{}})",
                                R"({"schema":2,"bundle":"b","tools":{}})", false}),
    [](const auto& info) { return info.param.label; });

// Builds an installer that validates unchanged for libreoffice on windows_x86_64. Cases start from
// it and alter what they test, so a refusal can be traced to that change. If this baseline stopped
// being valid, the refusal cases could pass for the wrong reason; the ValidMsi case guards against
// that.
PlatformAsset vendor_msi() {
  PlatformAsset asset;
  asset.version = "24.8.4";
  asset.asset = "LibreOffice_24.8.4_Win_x86-64.msi";
  asset.sha256 = kDigest;
  asset.size = 1;
  asset.format = "windows-msi-admin";
  asset.bin = "libreoffice/program/soffice.com";
  asset.downloadUrl = "https://download.example/libreoffice/x.msi";
  return asset;
}

// The tool and platform are passed beside the asset because the rule weighs them together: the
// same asset can be accepted for one pair and refused for another.
struct VendorCase {
  const char* label;
  std::string tool;
  std::string platform;
  std::function<void(PlatformAsset&)> change;
  std::string error;  // empty: accepted
};

class VendorRule : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorRule, AcceptsOnlyTheKnownWindowsInstallers) {
  // Built afresh for each case, so one case's change cannot reach the next.
  PlatformAsset asset = vendor_msi();
  GetParam().change(asset);
  const auto checked = validate_vendor_asset(GetParam().tool, GetParam().platform, asset);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(checked.ok()) << checked.error();
  } else {
    // Must hold before error() is compared below.
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), GetParam().error);
  }
}

// The message names the tool and platform it was called with, so this text suits just the
// libreoffice cases on windows_x86_64. The magick case on mac_arm64 spells out its own.
const std::string kInvalidLo = "Invalid original vendor installer for libreoffice on windows_x86_64";
// Expected when the format is not a known installer format but an address is present. A known
// format with a wrong detail gives the "Invalid original vendor installer" text instead.
const std::string kDirect = "Direct downloads require a supported vendor installer";

// Leaves downloadUrl as vendor_msi set it. Callers that want an archive without an address must
// reset it themselves; ArchiveWithAddress relies on its still being there.
void archive(PlatformAsset& asset) {
  asset.format = "tar.gz";
  asset.bin = "bin/soffice";
}

// Length limits are tested on both sides: 196 letters plus ".msi" make 200 bytes and pass, 197
// make 201 and fail; a version may have 64 bytes but not 65. Formats and endings are
// case-sensitive, so "Windows-MSI-Admin" counts as an unknown format and "x.MSI" as a wrong
// ending. The address must be absolute https with a host and without user, password or fragment,
// even an empty one after "#"; a port and a query are allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, VendorRule,
    ::testing::Values(
        VendorCase{"ValidMsi", "libreoffice", "windows_x86_64", [](PlatformAsset&) {}, ""},
        VendorCase{"ArchiveWithoutAddress", "ffmpeg", "linux_x86_64",
                   [](PlatformAsset& a) {
                     archive(a);
                     // Removing the address is what makes the archive acceptable. The asset name
                     // still ends in .msi, which is not held against an archive.
                     a.downloadUrl.reset();
                   },
                   ""},
        VendorCase{"ArchiveWithEmptyAddress", "ffmpeg", "linux_x86_64",
                   [](PlatformAsset& a) {
                     archive(a);
                     // An empty string still counts as an address being present, so the archive is
                     // refused, unlike one whose address was reset.
                     a.downloadUrl = "";
                   },
                   kDirect},
        VendorCase{"ArchiveWithAddress", "ffmpeg", "mac_arm64", [](PlatformAsset& a) { archive(a); }, kDirect},
        VendorCase{"ImageWithAddress", "libreoffice", "linux_x86_64", [](PlatformAsset& a) { a.format = "dmg"; },
                   kDirect},
        VendorCase{"FormatCaseCounts", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.format = "Windows-MSI-Admin"; }, kDirect},
        VendorCase{"InnoForMagickOnAnotherPlatform", "magick", "mac_arm64",
                   [](PlatformAsset& a) {
                     // The format is a known one, so the refusal names the tool and platform
                     // instead of using the direct-download text.
                     a.format = "windows-inno";
                     a.asset = "ImageMagick.exe";
                     a.bin = "magick/magick.exe";
                   },
                   "Invalid original vendor installer for magick on mac_arm64"},
        VendorCase{"ValidInno", "magick", "windows_x86_64",
                   [](PlatformAsset& a) {
                     // Format, file ending and bin have to change together to make a valid Inno
                     // installer. The address still ends in .msi, and the case is accepted, so its
                     // ending is not matched against the format.
                     a.format = "windows-inno";
                     a.asset = "ImageMagick-7.1.1-Q16.exe";
                     a.bin = "magick/magick.exe";
                   },
                   ""},
        VendorCase{"InnoForTheWrongTool", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) {
                     // The ending and bin fit the Inno rule for magick, yet the tool is
                     // libreoffice, so the tool is part of the match.
                     a.format = "windows-inno";
                     a.asset = "x.exe";
                     a.bin = "magick/magick.exe";
                   },
                   kInvalidLo},
        VendorCase{"WrongEnding", "libreoffice", "windows_x86_64", [](PlatformAsset& a) { a.asset = "x.MSI"; },
                   kInvalidLo},
        VendorCase{"WrongBin", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.bin = "libreoffice/program/soffice.exe"; }, kInvalidLo},
        VendorCase{"NoAddress", "libreoffice", "windows_x86_64", [](PlatformAsset& a) { a.downloadUrl.reset(); },
                   kInvalidLo},
        VendorCase{"PlainHttp", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.downloadUrl = "http://download.example/x.msi"; }, kInvalidLo},
        VendorCase{"UserName", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.downloadUrl = "https://user@download.example/x.msi"; }, kInvalidLo},
        VendorCase{"Password", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.downloadUrl = "https://:secret@download.example/x.msi"; }, kInvalidLo},
        VendorCase{"Fragment", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.downloadUrl = "https://download.example/x.msi#part"; }, kInvalidLo},
        VendorCase{"EmptyFragment", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.downloadUrl = "https://download.example/x.msi#"; }, kInvalidLo},
        VendorCase{"NoHost", "libreoffice", "windows_x86_64", [](PlatformAsset& a) { a.downloadUrl = "https://"; },
                   kInvalidLo},
        VendorCase{"NotAbsolute", "libreoffice", "windows_x86_64", [](PlatformAsset& a) { a.downloadUrl = "/x.msi"; },
                   kInvalidLo},
        VendorCase{"QueryAndPort", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.downloadUrl = "https://download.example:8443/x.msi?mirror=1"; }, ""},
        VendorCase{"UpperCaseDigest", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.sha256 = std::string(63, 'a') + "A"; }, kInvalidLo},
        VendorCase{"ShortDigest", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.sha256 = std::string(63, 'a'); }, kInvalidLo},
        VendorCase{"Asset200Bytes", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.asset = std::string(196, 'a') + ".msi"; }, ""},
        VendorCase{"Asset201Bytes", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.asset = std::string(197, 'a') + ".msi"; }, kInvalidLo},
        VendorCase{"AssetLeadingHyphen", "libreoffice", "windows_x86_64", [](PlatformAsset& a) { a.asset = "-x.msi"; },
                   kInvalidLo},
        VendorCase{"AssetWithBlank", "libreoffice", "windows_x86_64", [](PlatformAsset& a) { a.asset = "a b.msi"; },
                   kInvalidLo},
        VendorCase{"Version64Bytes", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.version = std::string(64, '1'); }, ""},
        VendorCase{"Version65Bytes", "libreoffice", "windows_x86_64",
                   [](PlatformAsset& a) { a.version = std::string(65, '1'); }, kInvalidLo},
        VendorCase{"EmptyVersion", "libreoffice", "windows_x86_64", [](PlatformAsset& a) { a.version = ""; },
                   kInvalidLo},
        VendorCase{"ZeroSize", "libreoffice", "windows_x86_64", [](PlatformAsset& a) { a.size = 0; }, kInvalidLo}),
    [](const auto& info) { return info.param.label; });

TEST(PlatformKey, FollowsTheProcessor) {
  struct Case {
    std::string_view machine, key;
  };
  // The machine name is streamed because the loop runs both cases in one test and a failure would
  // not otherwise say which input it came from.
  for (const auto& c : {Case{"aarch64", "linux_arm64"}, Case{"x86_64", "linux_x86_64"}})
    EXPECT_EQ(platform_key_of(c.machine), c.key) << c.machine;
  utsname name{};
  ASSERT_EQ(::uname(&name), 0);
  // The expected key is derived from what uname reports for the running machine, so the test does
  // not depend on which of the two processors it runs on.
  EXPECT_EQ(platform_key(), platform_key_of(name.machine));
}

}  // namespace
}  // namespace mph::tools
