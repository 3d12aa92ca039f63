/*
 * Turns FFmpeg's log lines into a progress fraction for the files being made from one source. An
 * instance is created only when the arguments name an input and that input has known outputs.
 * Lines are then fed in the order FFmpeg prints them: the first usable duration is kept, and after
 * that each readable time is divided by it and set on the outputs. A time that comes before the
 * duration is ignored.
 */
#include "core/quick/ffmpeg_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>

#include <spdlog/spdlog.h>

#include "core/jobs/output_names.h"
#include "core/quick/file_progress.h"
#include "core/quick/quick_state.h"

namespace mph::quick {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal number as a whole: sign, digits with an optional point, optional exponent; nothing else.
std::optional<double> decimal(std::string_view piece) {
  static const std::regex shape(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
  if (!std::regex_match(piece.begin(), piece.end(), shape)) {
    // The words the number reader also takes: inf, infinity, nan.
    std::string lower;
    // The cast matters because std::tolower is undefined for a negative char.
    for (char c : piece) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (!lower.empty() && (lower.front() == '+' || lower.front() == '-')) lower.erase(0, 1);
    if (lower == "inf" || lower == "infinity") return piece.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    if (lower == "nan") return std::nan("");
    return std::nullopt;
  }
  // The piece is copied because strtod needs a terminating NUL, which a string_view does not
  // promise.
  return std::strtod(std::string(piece).c_str(), nullptr);
}

std::vector<std::string> outputs_of(const std::string& source) {
  std::vector<std::string> paths;
  for (const auto& output : output_names::made_from(source)) paths.push_back(output.string());
  return paths;
}

}  // namespace

// Exactly three parts are needed: 00:01:30.5 gives 0 × 3600 + 1 × 60 + 30.5 = 90.5 seconds, while
// N/A has a single part and gives nothing.
std::optional<double> parse_timestamp(std::string_view text) {
  text = trimmed(text);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto colon = text.find(':', start);
    pieces.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  double values[3];
  for (int i = 0; i < 3; ++i) {
    auto value = decimal(pieces[static_cast<std::size_t>(i)]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  if (!std::isfinite(values[2])) return std::nullopt;
  return values[0] * 3600 + values[1] * 60 + values[2];
}

std::optional<FfmpegProgress> FfmpegProgress::create(desktop::AppHandle& app, const std::vector<std::string>& args) {
  // The first -i decides; further inputs are not looked at.
  auto flag = std::find(args.begin(), args.end(), "-i");
  if (flag == args.end() || flag + 1 == args.end()) return std::nullopt;
  const std::string input = *(flag + 1);
  if (outputs_of(input).empty()) return std::nullopt;
  spdlog::info("[app_lib::quick] Showing FFmpeg's progress for {}", input);
  return FfmpegProgress(app, input);
}

void FfmpegProgress::line(std::string_view text) {
  if (!duration_) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    if (!text.starts_with("Duration:")) return;
    text.remove_prefix(9);
    // The value ends at the comma, or at the end of the line if there is none.
    auto value = parse_timestamp(text.substr(0, text.find(',')));
    // Only a positive duration is kept, so the division below never meets zero; otherwise a later
    // line may still supply one.
    if (value && *value > 0) duration_ = *value;
    return;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_space(text[end])) ++end;
    const auto piece = text.substr(at, end - at);
    at = end;
    if (piece.size() < 5 || !piece.starts_with("time=")) continue;
    auto time = parse_timestamp(piece.substr(5));
    if (!time) return;
    // With a duration of 10 seconds, a time of 5 gives 0.5, and a time of 10.04 is held at 1.
    const double fraction = std::clamp(*time / *duration_, 0.0, 1.0);
    // The outputs are looked up again for each report, and all of them get the same fraction.
    for (const auto& path : outputs_of(source_)) progress::set(path, fraction);
    return;
  }
}

}  // namespace mph::quick
