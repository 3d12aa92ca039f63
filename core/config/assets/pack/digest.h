// SHA-256 in the forms the packer writes: hexadecimal for cache names, a script-source hash for policies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mph::assets::pack {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);
std::string hex(const Sha256& digest);
// "'sha256-" + standard Base64 with padding + "'", the form a policy's script source list takes.
std::string script_hash(std::string_view bytes);

}  // namespace mph::assets::pack
