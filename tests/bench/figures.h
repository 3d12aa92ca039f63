// What every benchmark program shares around its measurements: the median of a case's samples, and the
// results file, stamped with when and on how many cores the figures were taken.
#pragma once

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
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
