// What every benchmark program shares around its measurements: the median of a case's samples, the
// process's peak resident size, incompressible input files, and the results file, stamped with when and
// on how many cores the figures were taken.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mph::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Random bytes, written in pieces so that the benchmark itself holds none of them.
inline void write_random(const std::filesystem::path& path, std::size_t bytes, std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> piece(1 << 17);
  for (std::size_t written = 0; written < bytes; written += piece.size() * 8) {
    for (auto& word : piece) word = random();
    out.write(reinterpret_cast<const char*>(piece.data()),
              static_cast<std::streamsize>(std::min(bytes - written, piece.size() * 8)));
  }
}

// Writes the figures, with "date" (UTC) and "cores" added, as indented JSON.
inline void write_figures(const std::filesystem::path& path, nlohmann::json figures) {
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  figures["date"] = date;
  figures["cores"] = std::thread::hardware_concurrency();
  std::ofstream(path) << figures.dump(2) << "\n";
}

}  // namespace mph::bench
