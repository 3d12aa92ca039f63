// A fresh update signing key per test, with its public key file and signature files in the minisign
// format. Debian's minisign makes them when it is installed; otherwise the same files are written from an
// OpenSSL key, byte for byte in minisign's layout, so the verifier is always tested against real files.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/fakes/shell_output.h"
#include "tests/fakes/signing_key.h"

namespace testing_support {

// Works in one of two modes. With minisign installed, the key files in `folder_` do the signing
// and `key_` and `key_id_` play no part; otherwise those two members supply everything. The
// constructor and sign() each ask minisign_installed(), so its answer must stay the same for the
// object's life.
class MinisignKey {
 public:
  MinisignKey() : folder_(std::filesystem::temp_directory_path() / ("mph-minisign-" + random_hex(8))) {
    std::filesystem::create_directories(folder_);
    if (minisign_installed()) {
      // -W creates the secret key without a password, needed because run() gives the command an
      // empty standard input.
      run("minisign -G -W -f -p " + path("key.pub") + " -s " + path("key.sec"));
      public_text_ = read(folder_ / "key.pub");
    } else {
      if (RAND_bytes(reinterpret_cast<unsigned char*>(key_id_.data()), 8) != 1) throw std::runtime_error("rand");
      const std::string raw = decode(key_.public_base64());
      // The encoded part is 2 letters, 8 id bytes and 32 key bytes: 42 bytes, or 56 base64
      // characters without padding.
      public_text_ =
          "untrusted comment: minisign public key " + hex(key_id_) + "\n" + base64("Ed" + key_id_ + raw) + "\n";
    }
  }
  ~MinisignKey() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  static bool minisign_installed() { return std::filesystem::exists("/usr/bin/minisign"); }

  const std::string& public_text() const { return public_text_; }
  std::string public_base64() const { return base64(public_text_); }

  // The signature file's text for `package`; `legacy` signs the bytes themselves instead of their hash.
  std::string sign(std::string_view package, const std::string& trusted_comment, bool legacy = false) const {
    if (minisign_installed()) {
      // The temporary stream closes at the end of this statement, so the package is completely
      // written before the command reads it.
      std::ofstream(folder_ / "package", std::ios::binary) << package;
      run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + path("key.sec") + " -m " + path("package") +
          " -x " + path("package.minisig") + " -t " + mph::testing_support::shell_quoted(trusted_comment));
      return read(folder_ / "package.minisig");
    }
    std::string message(package);
    if (!legacy) {
      // BLAKE2b-512 yields exactly 64 bytes, the size reserved here.
      std::string digest(64, '\0');
      unsigned int size = 0;
      EVP_Digest(package.data(), package.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_blake2b512(), nullptr);
      message = digest;
    }
    const std::string signature = key_.signature(message);
    // The second signature covers the 64 raw signature bytes followed by the trusted comment,
    // which ties the comment to this package: changing either one breaks verification.
    const std::string global = key_.signature(signature + trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(legacy ? "Ed" : "ED") + key_id_ + signature) + "\ntrusted comment: " + trusted_comment +
           "\n" + base64(global) + "\n";
  }

 private:
  static std::string random_hex(int bytes) {
    std::string raw(static_cast<std::size_t>(bytes), '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes);
    return hex(raw);
  }
  static std::string hex(std::string_view raw) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep the index within 0 to 15; 0x3F gives "3F".
    for (unsigned char c : raw) out += {digits[c >> 4], digits[c & 15]};
    return out;
  }
  static std::string decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int size =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as decoded bytes. A 32-byte key is 44 characters with one
    // '=', so it reports 33 and subtracting the one '=' leaves 32.
    out.resize(static_cast<std::size_t>(size) - static_cast<std::size_t>(std::count(text.begin(), text.end(), '=')));
    return out;
  }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The result is already shell-quoted, so it fits only into command lines; file access uses
  // `folder_ / name` directly.
  std::string path(const std::string& name) const {
    return mph::testing_support::shell_quoted((folder_ / name).string());
  }
  // With input from /dev/null a prompt meets end of file instead of hanging the test, and a
  // non-zero exit becomes an exception.
  static void run(const std::string& command) {
    if (!mph::testing_support::run_shell(command + " </dev/null >/dev/null 2>&1").second) {
      throw std::runtime_error("failed: " + command);
    }
  }

  std::filesystem::path folder_;
  SigningKey key_;
  std::string key_id_ = std::string(8, '\0');
  std::string public_text_;
};

}  // namespace testing_support
