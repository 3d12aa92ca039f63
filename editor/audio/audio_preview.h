// The editor's side of the audio comparison, without the toolkit: which 20-second window of the source is
// analysed around the playback position, the before caption that names it, the analysis of the result for
// the same window, and when playback crossing into the next window asks for a new preview. The window wires
// the hooks to its plots and calls in from its seeks and playback ticks.
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "editor/audio/analyser.h"

namespace mph::editor::audio {

inline constexpr double kWindowLength = 20;

struct AudioPreviewHooks {
  // The before plot's time span and caption changed (its analysis is being read).
  std::function<void(double start, double duration, const std::string& caption)> before_window;
  std::function<void(Result<Analysis>)> before_analysed;
  // The after plot's span on the output timeline, and whether it may show trim handles.
  std::function<void(double start, bool trimming)> after_window;
  std::function<void(Result<Analysis>)> after_analysed;
};

struct AudioSource {
  std::string path;
  double duration = 0;
  bool audio_source = false;  // the source is audio without pictures
  bool audio_output = false;  // the result is audio
};

struct AudioOutput {
  std::string path;
  double start = 0;     // where the rendered result starts on the output timeline
  double duration = 0;  // its length
  bool removes_sections = false;
  // Maps a source time to the output time the edit gives it.
  std::function<double(double)> output_time_for_source = [](double t) { return t; };
};

class AudioPreview {
 public:
  explicit AudioPreview(AudioPreviewHooks hooks, Analyser& analyser = Analyser::shared());

  bool in_use() const { return source_.audio_source || source_.audio_output; }

  // A new file: forgets the window and the result, then loads the window around `position`.
  void show(AudioSource source, double position);
  // The editor moved away from audio: nothing more is delivered.
  void forget();

  // Moves the analysis to the 20-second slot of `position`; true when that started a new window.
  bool load_source_at(double position);
  // A rendered result arrived (or went away): analyses it for the current window.
  void set_output(std::optional<AudioOutput> output);

  // A playback tick at `position`: true when playing has crossed into the next window, which is then loaded
  // and wants a new preview, since the result covers the old one.
  bool tick(double position, bool playing);

  double window_start() const { return window_start_; }
  double window_duration() const { return window_duration_; }
  const std::string& before_caption() const { return before_caption_; }

 private:
  void load_output();

  AudioPreviewHooks hooks_;
  AnalysisSlot before_, after_;
  AudioSource source_;
  std::optional<AudioOutput> output_;
  double window_start_ = std::numeric_limits<double>::quiet_NaN();
  double window_duration_ = 0;
  std::string before_caption_;
};

// "Before · 1.2 MB" and, for a source longer than one window, " · Sample 40–60 s".
std::string before_caption(const std::string& size_text, double source_duration, double start, double duration);
// The trim that a handle dragged on the plots gives the timeline: the start inside the source and the end at
// least 0.01 s after the dragged start, both within the source.
std::pair<double, double> trim_from_plot(double start, double end, double source_duration);
// The start of the window that holds `position`.
double window_start_for(double position, double source_duration);

}  // namespace mph::editor::audio
