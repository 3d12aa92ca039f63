/*
 * Chooses the stretch of the source to analyse for a playback position and turns that choice into
 * requests and hook calls for the two plots. `show`, seeks and playback ticks all end in
 * `load_source_at`, which does nothing while the slot is unchanged and otherwise requests the
 * source and has `load_output` read the result for the same slot. A NaN in `window_start_` means
 * that no window is loaded.
 */
#include "editor/audio/audio_preview.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "editor/core/file_size.h"

namespace mph::editor::audio {

namespace {

// In seconds: the shortest trim, the margin kept before the end of the source, and the slack
// within which two window starts count as the same.
constexpr double kEndTolerance = 0.01;
constexpr const char* kOutsideView = "This sample is outside the current view.";

std::optional<double> size_of(const std::string& path) {
  std::error_code error;
  // The overload with an error code does not throw, so a file that is gone only leaves the caption
  // without a known size.
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<double>(size);
}

}  // namespace

std::string before_caption(const std::string& size_text, double source_duration, double start, double duration) {
  std::string caption = "Before \u00b7 " + size_text;
  if (source_duration > kWindowLength) {
    char sample[64];
    std::snprintf(sample, sizeof sample, " \u00b7 Sample %.0f\u2013%.0f s", start, start + duration);
    caption += sample;
  }
  return caption;
}

std::pair<double, double> trim_from_plot(double start, double end, double source_duration) {
  return {std::max(std::min(start, source_duration - kEndTolerance), 0.0),
          std::min(std::max(start + kEndTolerance, end), source_duration)};
}

double window_start_for(double position, double source_duration) {
  if (source_duration <= kWindowLength) return 0;
  const double slot = std::floor(position / kWindowLength) * kWindowLength;
  // A position before 0 gives the first slot, and one past the end stays inside the source: 90 in
  // a 65-second file has slot 80, which becomes 64.99.
  return std::min(std::max(slot, 0.0), std::max(source_duration - kEndTolerance, 0.0));
}

AudioPreview::AudioPreview(AudioPreviewHooks hooks, Analyser& analyser)
    : hooks_(std::move(hooks)), before_(analyser), after_(analyser) {}

void AudioPreview::show(AudioSource source, double position) {
  // Without this, a new file opened in the same slot as the old one would be taken as already
  // loaded.
  forget();
  source_ = std::move(source);
  load_source_at(position);
}

void AudioPreview::forget() {
  before_.cancel();
  after_.cancel();
  output_.reset();
  window_start_ = std::numeric_limits<double>::quiet_NaN();
  window_duration_ = 0;
}

bool AudioPreview::load_source_at(double position) {
  if (!in_use()) return false;
  const double start = window_start_for(position, source_.duration);
  if (std::isfinite(window_start_) && std::fabs(window_start_ - start) <= kEndTolerance) return false;
  window_start_ = start;
  before_.cancel();
  window_duration_ = std::min(source_.duration - start, kWindowLength);
  before_caption_ =
      audio::before_caption(file_size_text(size_of(source_.path)), source_.duration, start, window_duration_);
  if (hooks_.before_window) hooks_.before_window(start, window_duration_, before_caption_);
  if (source_.audio_source) {
    before_.request({.path = source_.path, .start = start, .duration = window_duration_},
                    [this](Result<Analysis> answer) {
                      if (hooks_.before_analysed) hooks_.before_analysed(std::move(answer));
                    });
  }
  if (output_) load_output();
  return true;
}

void AudioPreview::set_output(std::optional<AudioOutput> output) {
  output_ = std::move(output);
  if (output_) {
    load_output();
  } else {
    after_.cancel();
  }
}

void AudioPreview::load_output() {
  after_.cancel();
  if (!output_ || !source_.audio_output || !std::isfinite(window_start_)) return;
  const double at = output_->output_time_for_source(window_start_);
  const double shift = output_->start;
  // The span is announced before the range check, so the plot moves even when the result has
  // nothing to show there.
  if (hooks_.after_window) hooks_.after_window(shift + at, !output_->removes_sections);
  if (at >= output_->duration) {
    if (hooks_.after_analysed) hooks_.after_analysed(fail(FailureKind::Failed, kOutsideView));
    return;
  }
  after_.request({.path = output_->path, .start = at, .duration = std::min(window_duration_, kWindowLength)},
                 [this, shift](Result<Analysis> answer) {
                   if (answer.ok() && shift != 0) {
                     // The analysis is held through a shared pointer, so the shift goes into a
                     // copy and other holders keep theirs unchanged.
                     auto moved = std::make_shared<AudioAnalysis>(**answer);
                     moved->start += shift;
                     answer = Result<Analysis>(Analysis(std::move(moved)));
                   }
                   if (hooks_.after_analysed) hooks_.after_analysed(std::move(answer));
                 });
}

bool AudioPreview::tick(double position, bool playing) {
  if (!playing || !std::isfinite(window_start_)) return false;
  if (position < window_start_ + kWindowLength || position >= source_.duration - kEndTolerance) return false;
  return load_source_at(position);
}

}  // namespace mph::editor::audio
