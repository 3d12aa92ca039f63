/*
 * Finds the sample precision in a report's text, and runs the tool that prints such a report.
 * read_source_precision() hands the tool's output to parse_source_precision(), which walks it line
 * by line and leaves the value of a bit depth line to from_bit_depth(). The parsing keeps no state
 * and can be used on text alone.
 */
#include "core/previews/audio_precision.h"

#include "core/previews/editor_tools.h"

namespace mph::core_audio_precision {
namespace {

std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\n\f\v");
  return line.substr(first, last - first + 1);
}

// Accepts one leading plus sign and then digits only. The bound is tested after each digit, so
// value is at most 65535 before the next multiplication and cannot overflow an int, however long
// the input.
std::optional<int> unsigned_16(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

std::optional<SourcePrecision> from_bit_depth(std::string_view value) {
  value = trimmed(value);
  if (value.empty()) return std::nullopt;
  const char kind = value.front();
  if (kind != 'I' && kind != 'F') return std::nullopt;
  const auto bits = unsigned_16(value.substr(1));
  if (!bits) return std::nullopt;
  if (kind == 'I' && *bits != 8 && *bits != 16 && *bits != 24 && *bits != 32) return std::nullopt;
  if (kind == 'F' && *bits != 32 && *bits != 64) return std::nullopt;
  return SourcePrecision{kind == 'I' ? "integer" : "float", *bits};
}

}  // namespace

std::optional<SourcePrecision> parse_source_precision(std::string_view report) {
  constexpr std::string_view kBitDepth = "source bit depth:";
  constexpr std::string_view kDataFormat = "Data format:";
  std::optional<std::string_view> data_format;
  std::size_t at = 0;
  // The last line may lack a newline: end then becomes size(), at becomes size() + 1 and the loop
  // stops.
  while (at <= report.size()) {
    auto end = report.find('\n', at);
    if (end == std::string_view::npos) end = report.size();
    const auto line = trimmed(report.substr(at, end - at));
    // Returns even when the value is unusable, so "I20" gives nothing although a later line might
    // match.
    if (line.starts_with(kBitDepth)) return from_bit_depth(line.substr(kBitDepth.size()));
    if (!data_format && line.starts_with(kDataFormat)) data_format = line;
    at = end + 1;
  }
  if (data_format && data_format->find("0 bits/channel") != std::string_view::npos &&
      (data_format->find(", .mp3 ") != std::string_view::npos ||
       data_format->find(", aac ") != std::string_view::npos)) {
    return SourcePrecision{"float", 32};
  }
  return std::nullopt;
}

Result<SourcePrecision> read_source_precision(const std::string& program, const std::string& path,
                                              std::chrono::milliseconds limit) {
  auto run = previews::editor_command(program, {path}, limit);
  if (!run) return run.failure();
  // The exit status is checked before the output, so a report printed by a failed run is ignored.
  if (!run->status.success()) return fail(FailureKind::ToolFailed, run->err());
  auto precision = parse_source_precision(run->out());
  if (!precision) return fail(FailureKind::Failed, std::string(kUnreadable));
  return *precision;
}

}  // namespace mph::core_audio_precision
