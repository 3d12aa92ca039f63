// The sample precision of an audio source, as afinfo reports it: the converter keeps it when it writes
// uncompressed audio.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mph::core_audio_precision {

struct SourcePrecision {
  std::string kind;  // "integer" or "float"
  int bits = 0;      // 8, 16, 24 or 32 for "integer", 32 or 64 for "float"
};

// The first "source bit depth:" line decides alone; without one, a first "Data format:" line of compressed
// MP3 or AAC data (0 bits per channel) reads as 32-bit float; anything else gives nothing.
std::optional<SourcePrecision> parse_source_precision(std::string_view report);

inline constexpr std::chrono::seconds kReadLimit{20};
inline constexpr std::string_view kUnreadable = "Could not read the source audio precision";

// Runs `program` (afinfo) on the path as a preview tool, killed with its group after `limit`: afinfo's standard error
// when it fails, kUnreadable when its report names no precision.
Result<SourcePrecision> read_source_precision(const std::string& program, const std::string& path,
                                              std::chrono::milliseconds limit = kReadLimit);

}  // namespace mph::core_audio_precision
