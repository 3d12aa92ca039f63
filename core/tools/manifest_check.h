// A catalogue is believed only after its detached Ed25519 signature verifies over the exact bytes that
// arrived and its content passes the per-asset checks, wherever the bytes came from (network or cache).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/tools/catalogue.h"

namespace mph::tools {

// Standard Base64 with "=" padding required and no stray bits in the last symbol; none otherwise.
std::optional<std::string> decode_base64(std::string_view text);

// Whether `signature` (64 bytes) is the Ed25519 signature of `message` under the raw 32-byte `key`.
bool ed25519_verifies(std::string_view message, std::string_view signature, std::string_view key);

// The catalogue, or the sentence of the first check that does not hold.
Result<Manifest> verify_manifest(std::string_view bytes, std::string_view signature_text,
                                 std::string_view public_key_text);

}  // namespace mph::tools
