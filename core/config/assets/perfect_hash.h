// The path hash shared by the packer, which chooses seed and displacements, and the lookup, which follows
// them. Both sides include this one definition so they cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mph::assets::perfect_hash {

// splitmix64's finaliser: FNV-1a alone leaves the low bits, which the modulo keeps, poorly mixed.
constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The seed enters the starting state, so each seed gives an independent function of the path.
constexpr std::uint64_t hash(std::string_view path, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix(h);
}

constexpr std::size_t bucket_of(std::string_view path, std::uint64_t seed, std::size_t buckets) {
  return static_cast<std::size_t>(hash(path, seed) % buckets);
}

// A bucket's displacement d places its paths: d < 0 puts its single path at slot -d-1 directly; d >= 0 rehashes
// every path of the bucket with a seed derived from d.
constexpr std::size_t displaced_slot(std::string_view path, std::uint64_t seed, std::int32_t d, std::size_t slots) {
  if (d < 0) return static_cast<std::size_t>(-(static_cast<std::int64_t>(d) + 1));
  const std::uint64_t second = seed + 0x9e3779b97f4a7c15ULL * (static_cast<std::uint64_t>(d) + 1);
  return static_cast<std::size_t>(hash(path, second) % slots);
}

// The one slot where `path` can sit; the caller still compares the path found there.
constexpr std::size_t slot_of(std::string_view path, std::uint64_t seed, std::span<const std::int32_t> displacements,
                              std::size_t slots) {
  const std::int32_t d = displacements[bucket_of(path, seed, displacements.size())];
  return displaced_slot(path, seed, d, slots);
}

}  // namespace mph::assets::perfect_hash
