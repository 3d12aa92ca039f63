// Turns FFmpeg's console lines into progress on the outputs reserved for the file it reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop.h"

namespace mph::quick {

// "H:M:S" with decimal pieces: 3723.5 for "1:02:03.5"; nothing for any other shape.
std::optional<double> parse_timestamp(std::string_view text);

class FfmpegProgress {
 public:
  // A tracker when the run's first "-i" input is the source of a reservation.
  static std::optional<FfmpegProgress> create(desktop::AppHandle& app, const std::vector<std::string>& args);
  // One trimmed line of FFmpeg's standard error.
  void line(std::string_view text);

 private:
  FfmpegProgress(desktop::AppHandle& app, std::string source) : app_(&app), source_(std::move(source)) {}
  std::optional<double> duration_;
  desktop::AppHandle* app_;
  std::string source_;
};

}  // namespace mph::quick
