// Chooses the seed and displacements of the perfect hash for a fixed set of paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace mph::assets::pack {

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::int32_t> displacements;  // one per bucket
  std::vector<std::size_t> slot_of_key;     // where each key, in the order given, sits
};

// Hash-and-displace: buckets are placed largest first, each trying displacements until all its keys land on free
// slots; buckets of one key take the remaining slots directly. Fails only for duplicate keys or if no seed works.
Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace mph::assets::pack
