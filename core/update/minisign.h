// Signatures of update packages in the minisign file format: an Ed25519 key with an eight-byte key id, a
// signature over the package (prehashed with BLAKE2b-512 for "ED", the bytes themselves for the legacy
// "Ed"), and a global signature that binds the trusted comment to it. The trusted comment names the
// version the package was signed for, so an old, validly signed package cannot be passed off as new.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mph::update {

// `public_key_text` and `signature_text` are the two files' texts (a comment line and a key line; two
// comment lines and two signature lines). Passes only when the key ids match, both signatures verify and
// the trusted comment carries "version:{expected_version}" as one of its space-separated fields.
Result<void> verify_signature(std::string_view package, std::string_view signature_text,
                              std::string_view public_key_text, std::string_view expected_version);

// The same, with both texts Base64-encoded as the configuration and the update endpoint carry them.
Result<void> verify_encoded_signature(std::string_view package, std::string_view signature_base64,
                                      std::string_view public_key_base64, std::string_view expected_version);

}  // namespace mph::update
