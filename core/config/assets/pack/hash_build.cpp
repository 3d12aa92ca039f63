/*
 * Searches for a seed and per-bucket displacements that give each path its own slot in a table
 * with exactly as many slots as paths. Each seed is a fresh attempt, and the first that places all
 * buckets wins. Bucket and slot numbers come from the same perfect_hash functions that lookup
 * uses, so both sides must change together.
 */
#include "core/config/assets/pack/hash_build.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "core/config/assets/perfect_hash.h"

namespace mph::assets::pack {
namespace {

constexpr std::uint64_t kSeedsTried = 256;
constexpr std::int32_t kDisplacementsTried = 1 << 20;

std::optional<PerfectHash> try_seed(const std::vector<std::string>& keys, std::uint64_t seed) {
  const std::size_t n = keys.size();
  std::vector<std::vector<std::size_t>> buckets(n);
  for (std::size_t k = 0; k < n; ++k) buckets[perfect_hash::bucket_of(keys[k], seed, n)].push_back(k);
  std::vector<std::size_t> order(n);
  for (std::size_t b = 0; b < n; ++b) order[b] = b;
  // Large buckets are hardest to fit, so they go first while most slots are free. The stable sort
  // keeps ties in bucket order, so the same keys give the same table.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result{seed, std::vector<std::int32_t>(n, 0), std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  std::size_t free_slot = 0;
  for (std::size_t b : order) {
    const auto& bucket = buckets[b];
    // Sizes only fall from here on, so the remaining buckets are empty too and keep displacement
    // 0.
    if (bucket.empty()) break;
    if (bucket.size() == 1) {
      while (taken[free_slot]) ++free_slot;
      taken[free_slot] = true;
      // A negative value stores the slot itself, apart from real displacements, which start at 0:
      // slot 0 becomes -1 and slot 3 becomes -4.
      result.displacements[b] = -static_cast<std::int32_t>(free_slot) - 1;
      result.slot_of_key[bucket[0]] = free_slot;
      continue;
    }
    bool placed = false;
    for (std::int32_t d = 0; d < kDisplacementsTried && !placed; ++d) {
      slots.clear();
      for (std::size_t k : bucket) {
        const std::size_t s = perfect_hash::displaced_slot(keys[k], seed, d, n);
        // A slot can clash with an earlier bucket or with another key of this one; stopping early
        // leaves slots short, which the size check below turns into the next displacement.
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) break;
        slots.push_back(s);
      }
      if (slots.size() != bucket.size()) continue;
      for (std::size_t i = 0; i < bucket.size(); ++i) {
        taken[slots[i]] = true;
        result.slot_of_key[bucket[i]] = slots[i];
      }
      result.displacements[b] = d;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

}  // namespace

Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size())
    return fail(FailureKind::Failed, "Two paths are the same.");
  // Slots are stored as negated 32-bit numbers, so the count has to fit that type.
  if (keys.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return fail(FailureKind::Failed, "Too many files for one table.");
  if (keys.empty()) return PerfectHash{};
  for (std::uint64_t seed = 0; seed < kSeedsTried; ++seed)
    if (auto found = try_seed(keys, seed)) return std::move(*found);
  return fail(FailureKind::Failed, "No perfect hash was found for these paths.");
}

}  // namespace mph::assets::pack
