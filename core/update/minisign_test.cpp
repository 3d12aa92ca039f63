/*
 * Feeds the verifier signature and key texts that are intact or differ in one respect, and checks
 * only whether they are accepted, not the refusal's wording. Each case builds its pair from two
 * shared keys, while the package and the announced version stay fixed. A last test sends the texts
 * through the Base64 entry point.
 */
#include "core/update/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/fakes/minisign_key.h"

namespace mph::update {
namespace {

using ::testing_support::MinisignKey;

using namespace std::string_literals;
// The s suffix keeps the full length; an ordinary literal would end at the zero byte, and the
// bytes after it would go untested.
const std::string kPackage = "a package of the application\0with a zero byte"s;

struct Forgery {
  const char* name;
  // Makes the signature text and the key text the verifier is given; the announced version is "2.1.0".
  std::function<std::pair<std::string, std::string>(const MinisignKey& key, const MinisignKey& other)> make;
  bool passes;
};

// Lines count from 0 and the line break is kept. In "a\nb\n" index 1 starts at 2 and replaces one
// character. The line must exist.
std::string replaced_line(std::string text, int index, const std::string& line) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.replace(start, text.find('\n', start) - start, line);
}

class SignatureCheck : public ::testing::TestWithParam<Forgery> {};

TEST_P(SignatureCheck, PassesOnlyAnIntactSignatureForTheAnnouncedVersion) {
  // Static, so all cases share the same two keys instead of making new ones for each run.
  static const MinisignKey key;
  static const MinisignKey other;
  const auto [signature, public_key] = GetParam().make(key, other);
  const auto verdict = verify_signature(kPackage, signature, public_key, "2.1.0");
  EXPECT_EQ(static_cast<bool>(verdict), GetParam().passes) << (verdict ? "" : verdict.error());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SignatureCheck,
    ::testing::Values(
        Forgery{"Prehashed",
                [](const MinisignKey& k, const MinisignKey&) {
                  return std::pair{k.sign(kPackage, "version:2.1.0 file:Morphelio.tar.gz"), k.public_text()};
                },
                true},
        Forgery{"Legacy",
                [](const MinisignKey& k, const MinisignKey&) {
                  return std::pair{k.sign(kPackage, "version:2.1.0 file:Morphelio.tar.gz", true), k.public_text()};
                },
                true},
        Forgery{"FlippedPackageByte",
                [](const MinisignKey& k, const MinisignKey&) {
                  std::string changed = kPackage;
                  // The signature is made over the changed copy while the verifier receives the
                  // original, which is the same mismatch as a package altered after signing.
                  changed[3] ^= 1;
                  return std::pair{k.sign(changed, "version:2.1.0"), k.public_text()};
                },
                false},
        Forgery{"AnotherKey",
                [](const MinisignKey& k, const MinisignKey& o) {
                  // The signature is valid in itself but belongs to a key other than the one
                  // presented.
                  return std::pair{o.sign(kPackage, "version:2.1.0"), k.public_text()};
                },
                false},
        Forgery{"EditedTrustedComment",
                [](const MinisignKey& k, const MinisignKey&) {
                  // The package signature stays valid and the edited comment names the announced
                  // version, so only the global signature can reveal the change.
                  const std::string signed_text = k.sign(kPackage, "version:2.0.9 file:Morphelio.tar.gz");
                  return std::pair{
                      replaced_line(signed_text, 2, "trusted comment: version:2.1.0 file:Morphelio.tar.gz"),
                      k.public_text()};
                },
                false},
        Forgery{"OtherVersion",
                [](const MinisignKey& k, const MinisignKey&) {
                  // Both signatures verify here. "2.1.01" merely begins with the announced
                  // "2.1.0", so a prefix comparison would let it through.
                  return std::pair{k.sign(kPackage, "version:2.1.01 file:Morphelio.tar.gz"), k.public_text()};
                },
                false},
        Forgery{
            "BadBase64",
            [](const MinisignKey& k, const MinisignKey&) {
              return std::pair{replaced_line(k.sign(kPackage, "version:2.1.0"), 1, "RU*not base64"), k.public_text()};
            },
            false},
        Forgery{"MissingGlobalSignature",
                [](const MinisignKey& k, const MinisignKey&) {
                  std::string text = k.sign(kPackage, "version:2.1.0");
                  // Starts the search before the final line break, finds the one that ends the
                  // third line and keeps it. "a\nb\nc\nd\n" becomes "a\nb\nc\n", so three lines
                  // remain where four are required.
                  text.resize(text.rfind('\n', text.size() - 2) + 1);
                  return std::pair{text, k.public_text()};
                },
                false},
        Forgery{"KeyWithExtraLine",
                [](const MinisignKey& k, const MinisignKey&) {
                  // The first two lines are intact; the third alone makes the key text invalid.
                  return std::pair{k.sign(kPackage, "version:2.1.0"), k.public_text() + "extra\n"};
                },
                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignatureCheck, TakesBothTextsBase64EncodedAsTheyTravel) {
  const MinisignKey key;
  const std::string signature = ::testing_support::base64(key.sign(kPackage, "version:2.1.0"));
  EXPECT_TRUE(verify_encoded_signature(kPackage, signature, key.public_base64(), "2.1.0"));
  // Without its first character the encoded text is shifted against its groups of four, so it can
  // no longer yield the original signature text.
  EXPECT_FALSE(verify_encoded_signature(kPackage, signature.substr(1), key.public_base64(), "2.1.0"));
}

}  // namespace
}  // namespace mph::update
