// Version 4 UUIDs, from the system's random source.
#pragma once

#include <string>

namespace mph {

// Lower-case and hyphenated: "0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5f".
std::string new_uuid_v4();

}  // namespace mph
