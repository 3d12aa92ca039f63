/*
 * Reads dotted version texts as numbers and, when an asset's minimum is not met or cannot be
 * checked, says so in one sentence. numeric_os_version does the reading for both the minimum and
 * the running version.
 */
#include "core/tools/os_requirement.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace mph::tools {

std::optional<OsVersion> numeric_os_version(std::string_view text) {
  std::array<std::uint32_t, 3> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Refuses a fourth part as well as the empty parts in "", "14." and "14..1".
    if (count == parts.size() || part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after every digit, so the 64-bit value cannot wrap however long the run is.
      if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    parts[count++] = static_cast<std::uint32_t>(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts[0] == 0) return std::nullopt;
  return OsVersion{parts[0], parts[1], parts[2]};
}

std::optional<std::string> current_os_version() { return std::nullopt; }

std::optional<std::string> minimum_os_problem(std::string_view platform, const std::optional<std::string>& minimum,
                                              const std::optional<std::string>& current) {
  if (!minimum) return std::nullopt;
  const auto needed = numeric_os_version(*minimum);
  // Comes before the platform test, so a malformed minimum is reported as such on every platform.
  if (!needed) return "The tool's minimum operating-system version is invalid.";
  if (!platform.starts_with("mac_"))
    return "This tool's operating-system requirement cannot be checked on this platform.";
  // A running version that cannot be read is treated like an absent one.
  const auto running = current ? numeric_os_version(*current) : std::nullopt;
  if (!running)
    return fmt::format("Requires macOS {} or later. This computer's macOS version could not be checked.", *minimum);
  if (*running < *needed) {
    return fmt::format(
        "Requires macOS {} or later. This computer is running macOS {}. Existing installed tools can still be used.",
        *minimum, *current);
  }
  return std::nullopt;
}

}  // namespace mph::tools
