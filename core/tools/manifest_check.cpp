/*
 * Decides whether catalogue bytes may be used. verify_manifest decodes the key and signature
 * texts, checks the signature through OpenSSL, and only then parses the bytes and walks every tool
 * and platform. It stops at the first failure, so the order of the steps decides which sentence
 * the caller gets.
 */
#include "core/tools/manifest_check.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>

#include "core/base/text.h"
#include "core/tools/os_requirement.h"

namespace mph::tools {
namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Plain names only: no leading "/", no leading "." component, no ".." anywhere. Doubled "/", inner "."
// components and a trailing "/" change nothing about where the path leads.
bool safe_relative_path(const std::string& path) {
  // A leading "/" would give an empty first part, which the loop accepts, so absolute paths must
  // be refused here.
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  bool first = true;
  // "<=" lets a path ending in "/" produce one last empty part, after which the loop breaks. For
  // "bin//./ffmpeg/" the parts are "bin", "", ".", "ffmpeg" and "", and the "." passes because
  // "bin" came before it.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    if (part == "." && first) return false;
    if (!part.empty()) first = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

bool ed25519_verifies(std::string_view message, std::string_view signature, std::string_view key) {
  if (signature.size() != 64 || key.size() != 32) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!public_key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes the message itself, so OpenSSL wants no digest named here and the whole message
  // in a single EVP_DigestVerify call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) return false;
  // OpenSSL answers 1 for a match and 0 or a negative value otherwise, so a plain truth test would
  // take an error for success.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding counts only in the last two places of the last group. Anywhere else "=" goes on to
      // base64_value, which answers -1.
      if (c == '=' && last && j >= 2) {
        values[j] = 0;
        ++padding;
        continue;
      }
      if (padding) return std::nullopt;  // a symbol after a pad character
      values[j] = base64_value(c);
      if (values[j] < 0) return std::nullopt;
    }
    const unsigned bits =
        (unsigned(values[0]) << 18) | (unsigned(values[1]) << 12) | (unsigned(values[2]) << 6) | unsigned(values[3]);
    // With two pads only the top 8 of the 24 bits are data, with one pad the top 16. "Zg==" gives
    // 0x660000 and decodes to "f"; "Zh==" gives 0x661000 and is refused, so each byte string has
    // just one accepted spelling.
    if (padding == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    if (padding == 1 && (bits & 0xFF) != 0) return std::nullopt;
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

Result<Manifest> verify_manifest(std::string_view bytes, std::string_view signature_text,
                                 std::string_view public_key_text) {
  // The texts are trimmed because decode_base64 refuses a trailing newline; the catalogue bytes
  // are passed on unchanged, as the signature covers them exactly.
  const auto key = decode_base64(text::trim(std::string(public_key_text)));
  if (!key || key->size() != 32) return fail("The tool download verification key is not configured");
  const auto signature = decode_base64(text::trim(std::string(signature_text)));
  // Only the encoding is checked here. A signature of the wrong length fails in ed25519_verifies
  // and is reported as invalid.
  if (!signature) return fail("The tools manifest signature is malformed");
  if (!ed25519_verifies(bytes, *signature, *key)) return fail("The tools manifest signature is invalid");

  auto manifest = parse_manifest(bytes);
  if (!manifest) return fail(fmt::format("The tools manifest is malformed: {}", manifest.error()));
  if (manifest->schema != 1) {
    return fail(fmt::format("This version of Morphelio cannot read tools manifest schema {}", manifest->schema));
  }
  for (const auto& [tool, entry] : manifest->tools) {
    for (const auto& [platform, asset] : entry.platforms) {
      if (auto vendor = validate_vendor_asset(tool, platform, asset); !vendor) return vendor.failure();
      // `bin` may have several components, but the asset must be a single file name, so both kinds
      // of slash are refused in it.
      if (!safe_relative_path(asset.bin) || asset.asset.find_first_of("/\\") != std::string::npos) {
        return fail(fmt::format("Unsafe path for {} on {}", tool, platform));
      }
      if (asset.minimumOS && !numeric_os_version(*asset.minimumOS)) {
        return fail(fmt::format("Invalid minimum operating-system version for {} on {}", tool, platform));
      }
    }
  }
  return manifest;
}

}  // namespace mph::tools
