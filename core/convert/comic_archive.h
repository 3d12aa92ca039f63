// Repacking a RAR comic as CBZ or CBT, with its limits and its reading order.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/convert/native_converters.h"

namespace mph::convert::comic_archive {

// Each limit is inclusive.
struct Limits {
  std::uint64_t entries = 100'000;
  std::uint64_t page_bytes = 134'217'728;
  std::uint64_t total_page_bytes = 17'179'869'184;
};

struct RepackOptions {
  Limits limits;
  // Runs once the listing is closed and before the output is created and the archive opened again.
  std::function<void()> between_passes;
};

Result<std::uint64_t> repack(const std::string& input, const std::string& output, const std::string& format,
                             const RepackOptions& options);

// Reading order: full Unicode lower case, runs of ASCII digits by their value, the rest by code point.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b);

}  // namespace mph::convert::comic_archive
