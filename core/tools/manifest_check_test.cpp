/*
 * Checks the Base64 decoder and the catalogue verification through tables of cases. Each
 * verification case supplies catalogue bytes and a function that makes the signature and key texts
 * from a new SigningKey, and the shared test body compares the outcome with one exact sentence.
 * Cases aimed at the content are signed correctly, so that they get past the signature check and
 * reach the rule they are about.
 */
#include "core/tools/manifest_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/fakes/signing_key.h"

namespace mph::tools {
namespace {

using testing_support::base64;
using testing_support::SigningKey;

struct Decoding {
  const char* text;
  std::optional<std::string> bytes;
};

class StrictBase64 : public ::testing::TestWithParam<Decoding> {};

TEST_P(StrictBase64, RequiresPaddingAndRefusesStrayBits) {
  EXPECT_EQ(decode_base64(GetParam().text), GetParam().bytes);
}

// The refused texts each break one rule: "Zg" is not a multiple of four long, "Zm9=" leaves a
// stray bit (0x666F40, whose low byte is not 0), "Z===" pads in the second place, "Zg==Zg==" pads
// before the last group and "Zm=v" has a symbol after the pad. "-_8=" uses the URL alphabet.
// "+/+/" holds the values 62, 63, 62, 63, which make the bytes fb ff bf.
INSTANTIATE_TEST_SUITE_P(Cases, StrictBase64,
                         ::testing::Values(Decoding{"", ""}, Decoding{"Zg==", "f"}, Decoding{"Zm8=", "fo"},
                                           Decoding{"Zm9v", "foo"}, Decoding{"+/+/", "\xfb\xff\xbf"},
                                           Decoding{"Zg", std::nullopt}, Decoding{"Zg=", std::nullopt},
                                           Decoding{"Zh==", std::nullopt}, Decoding{"Zm9=", std::nullopt},
                                           Decoding{"Z===", std::nullopt}, Decoding{"Zg==Zg==", std::nullopt},
                                           Decoding{"Zm=v", std::nullopt}, Decoding{"Zm 9v", std::nullopt},
                                           Decoding{"-_8=", std::nullopt}, Decoding{"Zm9v\n", std::nullopt}));

// A catalogue of one archive asset whose schema, bin, asset name and extra fields the cases vary.
std::string catalogue(const std::string& asset_extra = "", const std::string& schema = "1",
                      const std::string& bin = "bin/ffmpeg", const std::string& asset = "ffmpeg.tar.gz") {
  // The pieces are pasted in as raw JSON: `asset_extra` must begin with a comma because it follows
  // "bin", `schema` goes in without quotes, and a backslash in `asset` has to arrive already
  // escaped.
  return R"({"schema":)" + schema +
         R"(,"bundle":"tools-2026.11.0","tools":{"ffmpeg":{"name":"FFmpeg","license":"l",)"
         R"("homepage":"h","platforms":{"linux_x86_64":{"version":"7.1","asset":")" +
         asset + R"(","sha256":")" + std::string(64, 'a') + R"(","size":10,"format":"tar.gz","bin":")" + bin + "\"" +
         asset_extra + "}}}}}";
}

// One row of the table. The credentials are a function because the key exists only once the test
// body runs.
struct Verification {
  const char* label;
  std::function<std::string()> bytes;
  // Given the key and the bytes, the signature text and the key text to check them with.
  std::function<std::pair<std::string, std::string>(const SigningKey&, const std::string&)> credentials;
  std::string error;  // empty: the catalogue is answered
};

// The credentials for cases whose failure, if there is one, must come from the content.
std::pair<std::string, std::string> signed_well(const SigningKey& key, const std::string& bytes) {
  return {key.signature_base64(bytes), key.public_base64()};
}

class VerifyManifest : public ::testing::TestWithParam<Verification> {};

TEST_P(VerifyManifest, BelievesNothingBeforeEveryCheckHolds) {
  const SigningKey key;
  const std::string bytes = GetParam().bytes();
  const auto [signature, public_key] = GetParam().credentials(key, bytes);
  const auto verified = verify_manifest(bytes, signature, public_key);
  if (GetParam().error.empty()) {
    // ASSERT, because `verified` is dereferenced next and holds no catalogue after a failure.
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ(verified->tools.count("ffmpeg"), 1u);
  } else {
    ASSERT_FALSE(verified.ok());
    // The whole sentence is compared, so a case that fails at an earlier check than intended does
    // not pass.
    EXPECT_EQ(verified.error(), GetParam().error);
  }
}

const std::string kUnsafe = "Unsafe path for ffmpeg on linux_x86_64";
const std::string kBadMinimum = "Invalid minimum operating-system version for ffmpeg on linux_x86_64";

// The text is captured by copy, so the function can outlive the argument it was made from.
std::function<std::string()> plain(std::string text) {
  return [text] { return text; };
}
std::function<std::string()> with_bin(const std::string& bin) { return plain(catalogue("", "1", bin)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyManifest,
    ::testing::Values(
        Verification{"Good", plain(catalogue()), signed_well, ""},
        Verification{"KeyAndSignatureWithSurroundingWhiteSpace", plain(catalogue()),
                     [](const SigningKey& k, const std::string& b) {
                       return std::pair{" " + k.signature_base64(b) + "\n", "\t" + k.public_base64() + "\r\n"};
                     },
                     ""},
        Verification{"KeyNotBase64", plain(catalogue()),
                     [](const SigningKey& k, const std::string& b) {
                       // Nine characters are not a multiple of four, so decoding already fails on
                       // the length.
                       return std::pair{k.signature_base64(b), std::string("not a key")};
                     },
                     "The tool download verification key is not configured"},
        Verification{"KeyOf31Bytes", plain(catalogue()),
                     [](const SigningKey& k, const std::string& b) {
                       // Proper Base64, so it is the 32-byte length check that refuses it.
                       return std::pair{k.signature_base64(b), base64(std::string(31, 'k'))};
                     },
                     "The tool download verification key is not configured"},
        Verification{"EmptyKey", plain(catalogue()),
                     [](const SigningKey& k, const std::string& b) {
                       // Empty text decodes to zero bytes without an error; the length check is
                       // what turns it into an unconfigured key.
                       return std::pair{k.signature_base64(b), std::string()};
                     },
                     "The tool download verification key is not configured"},
        Verification{"SignatureNotBase64", plain(catalogue()),
                     [](const SigningKey& k, const std::string&) {
                       return std::pair{std::string("!!!!"), k.public_base64()};
                     },
                     "The tools manifest signature is malformed"},
        Verification{"SignatureWithStrayBits", plain(catalogue()),
                     [](const SigningKey& k, const std::string& b) {
                       std::string text = k.signature_base64(b);  // 64 bytes: 86 symbols, then "=="
                       // 64 bytes are 21 groups of three and one byte over, so symbol 85 carries 2
                       // data bits and 4 bits that must be 0. "B" is 1 and "C" is 2, so either one
                       // sets a stray bit.
                       text[85] = text[85] == 'B' ? 'C' : 'B';
                       return std::pair{text, k.public_base64()};
                     },
                     "The tools manifest signature is malformed"},
        Verification{"SignatureWithAWrongByte", plain(catalogue()),
                     [](const SigningKey& k, const std::string& b) {
                       std::string raw = k.signature(b);
                       // Flipping one bit always changes the byte while the length stays 64, so
                       // decoding succeeds and only the signature check can refuse it.
                       raw[10] = static_cast<char>(raw[10] ^ 1);
                       return std::pair{base64(raw), k.public_base64()};
                     },
                     "The tools manifest signature is invalid"},
        Verification{"SignatureOf63Bytes", plain(catalogue()),
                     [](const SigningKey& k, const std::string& b) {
                       // 63 bytes encode without padding and decode cleanly, so the answer is
                       // "invalid" and not "malformed".
                       return std::pair{base64(k.signature(b).substr(0, 63)), k.public_base64()};
                     },
                     "The tools manifest signature is invalid"},
        Verification{"BytesChangedByOneBlank", plain(catalogue()),
                     [](const SigningKey& k, const std::string& b) {
                       // The signature is made over the bytes plus a blank while the bytes without
                       // it are checked: one blank that JSON would ignore still counts.
                       return std::pair{k.signature_base64(b + " "), k.public_base64()};
                     },
                     "The tools manifest signature is invalid"},
        Verification{"AnotherKey", plain(catalogue()),
                     [](const SigningKey& k, const std::string& b) {
                       // The signature is a good one for its own key; the case relies on the
                       // second SigningKey holding a different pair.
                       return std::pair{k.signature_base64(b), SigningKey().public_base64()};
                     },
                     "The tools manifest signature is invalid"},
        Verification{"SignedButMalformed", plain(R"({"schema":1,"bundle":"b"})"), signed_well,
                     "The tools manifest is malformed: missing field `tools`"},
        Verification{"SchemaTwo", plain(catalogue("", "2")), signed_well,
                     "This version of Morphelio cannot read tools manifest schema 2"},
        Verification{"DirectDownloadOfAnArchive", plain(catalogue(R"(,"downloadUrl":"https://x.example/f")")),
                     signed_well, "Direct downloads require a supported vendor installer"},
        Verification{"EmptyBin", with_bin(""), signed_well, kUnsafe},
        Verification{"AbsoluteBin", with_bin("/usr/bin/ffmpeg"), signed_well, kUnsafe},
        Verification{"LeadingDotBin", with_bin("./bin/ffmpeg"), signed_well, kUnsafe},
        Verification{"DotBin", with_bin("."), signed_well, kUnsafe},
        Verification{"ParentInBin", with_bin("bin/../../ffmpeg"), signed_well, kUnsafe},
        Verification{"TrailingParentInBin", with_bin("bin/.."), signed_well, kUnsafe},
        Verification{"DoubledSlashesAndInnerDots", with_bin("bin//./ffmpeg/"), signed_well, ""},
        Verification{"HiddenNameIsPlain", with_bin(".local/ffmpeg"), signed_well, ""},
        Verification{"AssetWithSlash", plain(catalogue("", "1", "bin/ffmpeg", "dir/ffmpeg.tar.gz")), signed_well,
                     kUnsafe},
        Verification{"AssetWithBackslash", plain(catalogue("", "1", "bin/ffmpeg", "dir\\\\ffmpeg.tar.gz")), signed_well,
                     kUnsafe},
        Verification{"MinimumWithALetter", plain(catalogue(R"(,"minimumOS":"14a")")), signed_well, kBadMinimum},
        Verification{"MinimumOfFourParts", plain(catalogue(R"(,"minimumOS":"14.1.2.3")")), signed_well, kBadMinimum},
        Verification{"GoodMinimum", plain(catalogue(R"(,"minimumOS":"14.2")")), signed_well, ""}),
    [](const auto& info) { return info.param.label; });

TEST(VerifyManifest, ChecksToolsAndPlatformsInKeyOrder) {
  const SigningKey key;
  // All the assets share this absolute `bin`, so each one would fail and the sentence tells which
  // was visited first.
  const std::string asset = R"({"version":"1","asset":"a","sha256":"s","size":1,"format":"tar.gz","bin":"/abs"})";
  // The text lists "zz" before "mm", and "z" before "b" within "mm". Naming "mm on b" therefore
  // shows that sorted keys, not the order in the text, decide which problem is reported.
  const std::string bytes = R"({"schema":1,"bundle":"b","tools":{"zz":{"name":"n","license":"l","homepage":"h",)"
                            R"("platforms":{"a":)" +
                            asset + R"(}},"mm":{"name":"n","license":"l","homepage":"h","platforms":{"z":)" + asset +
                            R"(,"b":)" + asset + "}}}}";
  const auto verified = verify_manifest(bytes, key.signature_base64(bytes), key.public_base64());
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), "Unsafe path for mm on b");
}

}  // namespace
}  // namespace mph::tools
