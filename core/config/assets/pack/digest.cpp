/*
 * Hashes bytes with OpenSSL and formats the digest as lowercase hex or as a policy source. Both
 * script_hash and its callers can rely on a full digest, because sha256 ends the process on
 * failure.
 */
#include "core/config/assets/pack/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace mph::assets::pack {

Sha256 sha256(std::string_view bytes) {
  Sha256 digest{};
  unsigned int size = 0;
  // Only fails when OpenSSL itself is broken; a wrong hash must never reach the table.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != digest.size())
    std::abort();
  return digest;
}

std::string hex(const Sha256& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string script_hash(std::string_view bytes) {
  const Sha256 digest = sha256(bytes);
  // For 32 bytes this is 44 characters plus the NUL that EVP_EncodeBlock writes; the returned
  // length leaves the NUL out.
  std::array<unsigned char, 4 * ((digest.size() + 2) / 3) + 1> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), length) + "'";
}

}  // namespace mph::assets::pack
