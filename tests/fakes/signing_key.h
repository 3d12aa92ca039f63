// A fresh Ed25519 key for tests that sign catalogues: its public half as the configuration holds it, and
// detached signatures as the catalogue server publishes them.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. For 32 bytes that is 4 * 11 + 1 = 45, and the resize below trims it
  // to 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Owns its key through a unique_ptr, so an object can be moved but not copied.
class SigningKey {
 public:
  SigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
      throw std::runtime_error("Ed25519 key generation failed");
    }
    // Ownership passes to `key_` only once generation has succeeded.
    key_.reset(made);
  }

  std::string public_base64() const {
    std::string raw(32, '\0');
    // Goes in as the buffer's capacity; a raw Ed25519 public key fills all 32 bytes.
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return base64(raw);
  }

  // Returns 64 raw bytes, which may include zeros, so callers must rely on the string's length.
  // Use signature_base64() for text.
  std::string signature(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string raw(64, '\0');
    std::size_t size = raw.size();
    // Ed25519 does its own hashing, so no digest is named and the whole message goes through one
    // EVP_DigestSign call instead of piecewise updates.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(raw.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      throw std::runtime_error("Ed25519 signing failed");
    }
    return raw;
  }

  std::string signature_base64(std::string_view message) const { return base64(signature(message)); }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace testing_support
