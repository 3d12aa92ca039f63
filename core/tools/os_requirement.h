// Whether this computer meets a catalogue asset's lowest operating-system version. Version texts are kept
// and shown as given; only comparisons use the numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace mph::tools {

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend bool operator==(const OsVersion&, const OsVersion&) = default;
  friend bool operator<(const OsVersion& a, const OsVersion& b) {
    return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
  }
};

// One to three dot-separated runs of ASCII digits, each at most 4,294,967,295, the first not 0; a missing
// part counts 0. Nothing is trimmed first.
std::optional<OsVersion> numeric_os_version(std::string_view text);

// The running system's version in the catalogue's sense. Only the makers' desktop systems publish one that
// assets are built against; on Linux there is none and nothing is started to ask.
std::optional<std::string> current_os_version();

// None when the requirement is met or absent, else one sentence for the user.
std::optional<std::string> minimum_os_problem(std::string_view platform, const std::optional<std::string>& minimum,
                                              const std::optional<std::string>& current);

}  // namespace mph::tools
