/*
 * Decides whether an update package may be accepted, given its signature, the public key and the
 * announced version. Both texts are taken apart first, then the key ids are compared, the package
 * signature is verified, and the signature over the trusted comment after it. The comment's
 * version is believed only once that last signature holds, so this order must stay. The encoded
 * entry point removes one layer of Base64 and hands over to the same checks.
 */
#include "core/update/minisign.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/base/text.h"
#include "core/tools/manifest_check.h"

namespace mph::update {
namespace {

// With the two algorithm letters in front, a decoded key is 2 + 8 + 32 = 42 bytes and a package
// signature 2 + 8 + 64 = 74.
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

Failure refused(std::string_view why) { return Failure{FailureKind::Failed, std::string(why)}; }

// The lines of a text file; one final line break is allowed, an empty line is not.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text. "a\nb\n" gives two lines, while "a\n\n" gives "a" and
  // an empty line, which then fails the callers' line counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> blake2b_512(std::string_view bytes) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(),
                 nullptr) != 1) {
    return std::nullopt;
  }
  // The buffer has room for the largest digest; this cuts it to the 64 bytes actually written.
  digest.resize(size);
  return digest;
}

bool names_version(std::string_view comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  while (!comment.empty()) {
    const auto end = comment.find(' ');
    // Whole fields are compared, so "version:2.1.01" does not pass for "2.1.0". For the last
    // field, end is npos and substr takes the rest.
    if (comment.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

Result<void> verify_signature(std::string_view package, std::string_view signature_text,
                              std::string_view public_key_text, std::string_view expected_version) {
  const auto key_lines = lines_of(public_key_text);
  if (key_lines.size() != 2 || !key_lines[0].starts_with("untrusted comment:")) {
    return refused("The update key is not a minisign public key");
  }
  const auto key = tools::decode_base64(key_lines[1]);
  // The exact length is checked before any slicing, so the fixed offsets used further down stay
  // within the data.
  if (!key || key->size() != 2 + kKeyIdSize + kPublicKeySize || key->substr(0, 2) != "Ed") {
    return refused("The update key is not a minisign public key");
  }

  const auto lines = lines_of(signature_text);
  // The third line needs the space after the colon, because the prefix is cut off by its full
  // length later.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
    return refused("The update signature is malformed");
  }
  const auto signature = tools::decode_base64(lines[1]);
  const auto global = tools::decode_base64(lines[3]);
  if (!signature || signature->size() != 2 + kKeyIdSize + kSignatureSize || !global ||
      global->size() != kSignatureSize) {
    return refused("The update signature is malformed");
  }
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return refused("The update signature uses an unknown algorithm");
  // Key ids only tell which key was meant and give a clearer refusal; they prove nothing by
  // themselves. The signatures decide.
  if (signature->compare(2, kKeyIdSize, *key, 2, kKeyIdSize) != 0) {
    return refused("The update was signed with another key");
  }
  const std::string_view public_key = std::string_view(*key).substr(2 + kKeyIdSize);
  const std::string_view package_signature = std::string_view(*signature).substr(2 + kKeyIdSize);

  bool package_verifies = false;
  if (algorithm == "ED") {
    const auto digest = blake2b_512(package);
    // A digest that cannot be computed counts as a signature that does not match.
    package_verifies = digest && tools::ed25519_verifies(*digest, package_signature, public_key);
  } else {
    package_verifies = tools::ed25519_verifies(package, package_signature, public_key);
  }
  if (!package_verifies) return refused("The update signature does not match the package");

  const std::string_view comment = lines[2].substr(std::string_view("trusted comment: ").size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. A comment taken from another signature therefore fails.
  std::string signed_comment(package_signature);
  signed_comment += comment;
  if (!tools::ed25519_verifies(signed_comment, *global, public_key)) {
    return refused("The update signature's trusted comment was altered");
  }
  if (!names_version(comment, expected_version)) {
    return refused("The update was signed for another version");
  }
  return {};
}

Result<void> verify_encoded_signature(std::string_view package, std::string_view signature_base64,
                                      std::string_view public_key_base64, std::string_view expected_version) {
  // Space around the encoded text is removed before decoding. The decoded strings live here until
  // the check returns, since it works on views into them.
  const auto key = tools::decode_base64(text::trim(std::string(public_key_base64)));
  if (!key) return refused("The update key is not a minisign public key");
  const auto signature = tools::decode_base64(text::trim(std::string(signature_base64)));
  if (!signature) return refused("The update signature is malformed");
  return verify_signature(package, *signature, *key, expected_version);
}

}  // namespace mph::update
