// Measurements of a window of at most 20 seconds of an audio file, as the editor's audio plots draw them:
// levels, the left/right correlation, a waveform of 800 bins per channel, an average power spectrum, and a
// spectrogram of 96 logarithmic bands by 240 columns with its colour picture.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace mph::editor::audio {

inline constexpr std::size_t kWaveformBins = 800;
inline constexpr std::size_t kFftLength = 2048;
inline constexpr std::size_t kSpectrumBins = kFftLength / 2;
inline constexpr std::size_t kSpectrogramColumns = 240;
inline constexpr std::size_t kSpectrogramBands = 96;
inline constexpr double kLowestBand = 30;
inline constexpr double kWindowCap = 20;
inline constexpr double kTimeLimit = 15;
// The largest decoded buffer one step may hand over.
inline constexpr std::size_t kBufferCap = 8 * 1024 * 1024;
inline constexpr double kHighestRate = 384000;
inline constexpr int kMostChannels = 32;

struct AudioAnalysis {
  std::vector<std::string> channels;
  std::string format_label;  // "Stereo · 44.1 kHz · 16-bit PCM"
  double sample_rate = 0;
  double start = 0;     // seconds; callers may move it to their own time base
  double duration = 0;  // seconds, at most 20
  double peak = 0;      // linear, 1 is full scale
  double rms = 0;
  double correlation = 0;  // NaN unless two channels that both carry sound
  std::size_t bins = kWaveformBins;
  std::uint64_t frames = 0;
  // Channel after channel, `bins` values each.
  std::vector<float> low, high, energy;
  // Mean normalised power of FFT bin m (m × rate ÷ 2048); bin 0 is 0. A full-scale sine reads about 1.
  std::vector<float> spectrum;
  // Band after band (band 0 lowest), 240 columns each: summed over the FFT frames of the column.
  std::vector<float> spectrogram;
  // The spectrogram as 240 × 96 RGBA pixels, top row the highest band.
  std::vector<std::uint8_t> spectrogram_rgba;

  int channel_count() const { return static_cast<int>(channels.size()); }
  const float* low_of(int channel) const { return low.data() + channel * bins; }
  const float* high_of(int channel) const { return high.data() + channel * bins; }
  const float* energy_of(int channel) const { return energy.data() + channel * bins; }
};

// What one analysis reads, and its own limits: wall-clock seconds and the bytes of one decoded buffer.
struct AnalysisRequest {
  std::string path;
  double start = 0;
  double duration = kWindowCap;
  double time_limit = kTimeLimit;
  std::size_t buffer_cap = kBufferCap;
};

// Decodes and measures on the calling thread. A set `cancelled` ends it with a Cancelled failure; every
// other failure is one sentence for the plot to show.
Result<AudioAnalysis> analyse(const AnalysisRequest& request, const std::atomic<bool>& cancelled);

// The pieces of the measurement that the plots and the tests read on their own.
// The FFT bin each spectrogram band reads at this rate.
std::vector<int> band_bins(double sample_rate);
// The spectrogram colour of a level from 0 to 1, as red, green, blue bytes.
std::array<std::uint8_t, 3> spectrogram_colour(double level);

}  // namespace mph::editor::audio
