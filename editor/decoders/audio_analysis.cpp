// One pass over the decoded window: FFmpeg demuxes and decodes, swresample turns every frame into
// interleaved float, and each run of 2048 frames goes through one FFTW transform per channel.
#include "editor/audio/analysis.h"

#include "editor/decoders/av_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

namespace mph::editor::audio {

namespace {

// analyse() picks among these by stage: opening and choosing a stream, an empty window, setting up
// the decoder, then the decoding loop.
constexpr const char* kUnavailableFormat = "Audio analysis unavailable for this format.";
constexpr const char* kEmptyRange = "No audio in this preview range.";
constexpr const char* kNoDecoder = "This audio decoder cannot provide a waveform.";
constexpr const char* kCannotDecode = "Couldn\u2019t decode this audio.";
constexpr const char* kBufferTooLarge = "Audio packet exceeds the preview limit.";
constexpr const char* kTooSlow = "Audio analysis exceeded the preview time limit.";
constexpr const char* kUnavailable = "Audio analysis unavailable.";

constexpr double kPi = 3.14159265358979323846;

struct ResamplerCloser {
  // swr_free wants the address of a pointer so that it can null it; here that is only the
  // parameter's own copy.
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FftwCloser {
  // Memory from fftwf_alloc_* is aligned by FFTW and has to go back through fftwf_free, not delete
  // or free.
  void operator()(void* memory) const { fftwf_free(memory); }
};

Failure failure(const char* message) { return fail(FailureKind::Failed, message); }

// The decoder's own sentence for a failure, or `fallback` when it has none.
std::string av_error_text(int code, const char* fallback) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror returns a negative value for a code it has no text for, even though it still
  // writes a generic phrase, so the return value decides and not the buffer alone.
  if (av_strerror(code, text, sizeof text) < 0 || !*text) return fallback;
  return text;
}

// format must take exactly one double. Longer output is cut to the 64-byte buffer.
std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Planning is not thread-safe in FFTW, running a plan on other arrays of the same alignment is: one plan for
// the process, made once.
fftwf_plan shared_plan() {
  static std::once_flag once;
  static fftwf_plan plan = nullptr;
  std::call_once(once, [] {
    // These arrays serve only for planning and are freed when the lambda ends. The plan outlives
    // them because transform() passes its own arrays, taken from the same allocators and so
    // aligned alike. A real transform of 2048 values writes 1025 complex ones, so kSpectrumBins +
    // 1 must not be smaller than that.
    std::unique_ptr<float, FftwCloser> in(fftwf_alloc_real(kFftLength));
    std::unique_ptr<fftwf_complex, FftwCloser> out(fftwf_alloc_complex(kSpectrumBins + 1));
    plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kFftLength), in.get(), out.get(), FFTW_ESTIMATE);
  });
  return plan;
}

// Names by speaker. The two surround speakers of 5.1 are SL and SR whether the layout calls them side or
// back; larger layouts keep side and back apart.
std::vector<std::string> channel_names(const AVChannelLayout& layout) {
  const int count = layout.nb_channels;
  if (count == 1) return {"M"};
  // In any other order the layout does not say which speaker a channel feeds, so two channels are
  // taken as left and right and other counts are numbered from 1.
  const bool known = layout.order == AV_CHANNEL_ORDER_NATIVE || layout.order == AV_CHANNEL_ORDER_CUSTOM;
  if (!known) {
    if (count == 2) return {"L", "R"};
    std::vector<std::string> numbers;
    for (int i = 1; i <= count; ++i) numbers.push_back(std::to_string(i));
    return numbers;
  }
  const auto has = [&](AVChannel channel) { return av_channel_layout_index_from_channel(&layout, channel) >= 0; };
  const bool sides = has(AV_CHAN_SIDE_LEFT) || has(AV_CHAN_SIDE_RIGHT);
  const bool backs = has(AV_CHAN_BACK_LEFT) || has(AV_CHAN_BACK_RIGHT);
  // True only when exactly one of the two pairs is present. Six channels with both side and back
  // speakers keep BL and BR, since otherwise two channels would share a name.
  const bool five_one = count == 6 && sides != backs;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    switch (av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i))) {
      case AV_CHAN_FRONT_LEFT: names.emplace_back("L"); break;
      case AV_CHAN_FRONT_RIGHT: names.emplace_back("R"); break;
      case AV_CHAN_FRONT_CENTER: names.emplace_back("C"); break;
      case AV_CHAN_LOW_FREQUENCY: names.emplace_back("LFE"); break;
      case AV_CHAN_SIDE_LEFT: names.emplace_back("SL"); break;
      case AV_CHAN_SIDE_RIGHT: names.emplace_back("SR"); break;
      case AV_CHAN_BACK_LEFT: names.emplace_back(five_one ? "SL" : "BL"); break;
      case AV_CHAN_BACK_RIGHT: names.emplace_back(five_one ? "SR" : "BR"); break;
      // A speaker without a name here shows its position counted from 1.
      default: names.push_back(std::to_string(i + 1));
    }
  }
  return names;
}

std::string codec_name(const AVCodecParameters& codec) {
  switch (codec.codec_id) {
    case AV_CODEC_ID_MP3: return "MP3";
    case AV_CODEC_ID_AAC: return "AAC";
    case AV_CODEC_ID_AC3: return "AC-3";
    case AV_CODEC_ID_ALAC: return "Apple Lossless";
    case AV_CODEC_ID_FLAC: return "FLAC";
    case AV_CODEC_ID_OPUS: return "Opus";
    default: break;
  }
  // FFmpeg keeps its PCM ids in one block, from the first audio id up to the ADPCM ones. 24-bit
  // little-endian samples give "24-bit PCM"; an id with no known width gives plain "PCM".
  if (codec.codec_id >= AV_CODEC_ID_FIRST_AUDIO && codec.codec_id < AV_CODEC_ID_ADPCM_IMA_QT) {
    const int bits = av_get_bits_per_sample(codec.codec_id);
    return bits > 0 ? std::to_string(bits) + "-bit PCM" : "PCM";
  }
  const char* name = avcodec_get_name(codec.codec_id);
  // avcodec_get_name answers "unknown_codec" for an id it does not know, which would mean nothing
  // in a label.
  return name && *name && std::string(name) != "unknown_codec" ? name : "Audio";
}

// Names L and R at 44100 Hz with AAC give "Stereo · 44.1 kHz · AAC". Two channels under other
// names read as "2 channels".
std::string format_label(const std::vector<std::string>& names, double rate, const std::string& codec) {
  std::string description;
  if (names.size() == 1) {
    description = "Mono";
  } else if (names.size() == 2 && names[0] == "L" && names[1] == "R") {
    description = "Stereo";
  } else {
    description = std::to_string(names.size()) + " channels";
  }
  return description + " \u00b7 " + printed("%g", rate / 1000) + " kHz \u00b7 " + codec;
}

double round_half_away(double value) { return std::round(value); }

// The running sums of one analysis, fed frame by frame.
class Measure {
 public:
  // wanted must be above 0, because add() divides by it. low_ and high_ start at 0, so a waveform
  // bin always reaches the zero line: samples between 0.2 and 0.5 give a low of 0 and a high of
  // 0.5.
  Measure(int channels, double rate, std::uint64_t wanted)
      : channels_(channels),
        wanted_(wanted),
        low_(channels * kWaveformBins),
        high_(channels * kWaveformBins),
        energy_(channels * kWaveformBins),
        counts_(kWaveformBins),
        spectrum_(kSpectrumBins),
        spectrogram_(kSpectrogramBands * kSpectrogramColumns),
        columns_(kSpectrogramColumns),
        history_(static_cast<std::size_t>(channels) * kFftLength),
        window_(kFftLength),
        input_(fftwf_alloc_real(kFftLength)),
        output_(fftwf_alloc_complex(kSpectrumBins + 1)),
        bands_(band_bins(rate)) {
    // A Hann window, 0 at the first sample and 1 at the middle one; its 2048 values add up to
    // about 1024. A full-scale sine at a bin's centre has magnitude sum / 2, so four times its
    // square over sum² is 1. The factor channels makes the power a mean over the channels.
    double sum = 0;
    for (std::size_t n = 0; n < kFftLength; ++n) {
      window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(n) / kFftLength));
      sum += window_[n];
    }
    power_scale_ = sum * sum * channels;
  }

  bool full() const { return t_ >= wanted_; }

  // frame points at one sample per channel. Call it only while full() is false: f then stays below
  // 1, and the position in the window picks the bin. Frame 48000 of 96000 gives f = 0.5, the
  // middle bin.
  void add(const float* frame) {
    const double f = static_cast<double>(t_) / static_cast<double>(wanted_);
    const auto b = std::min(static_cast<std::size_t>(f * kWaveformBins), kWaveformBins - 1);
    counts_[b] += 1;
    // Runs do not overlap: slot counts up to 2047 and starts again, so history_ is in time order
    // whenever transform() reads it. A last run that is not filled is never transformed: 5000
    // frames give two transforms and leave 904 out of the spectrum.
    const std::size_t slot = t_ % kFftLength;
    for (int c = 0; c < channels_; ++c) {
      // One NaN or infinity would otherwise stay in the sums of this loop for good, so it counts
      // as silence.
      const float v = std::isfinite(frame[c]) ? frame[c] : 0.0F;
      const std::size_t at = c * kWaveformBins + b;
      low_[at] = std::min(low_[at], v);
      high_[at] = std::max(high_[at], v);
      energy_[at] += v * v;
      history_[c * kFftLength + slot] = v;
      peak_ = std::max(peak_, static_cast<double>(std::fabs(v)));
      squares_ += static_cast<double>(v) * v;
    }
    if (channels_ == 2) {
      const double l = frame[0];
      const double r = frame[1];
      ll_ += l * l;
      rr_ += r * r;
      lr_ += l * r;
    }
    // f belongs to the last frame of the run, so a run that straddles two columns is counted in
    // the later one.
    if (slot == kFftLength - 1)
      transform(std::min(static_cast<std::size_t>(f * kSpectrogramColumns), kSpectrogramColumns - 1));
    ++t_;
  }

  std::uint64_t frames() const { return t_; }

  // Call it once, at the end: it turns the sums into means and then moves the arrays out, leaving
  // this object empty.
  void finish(AudioAnalysis& result) {
    result.frames = t_;
    result.peak = peak_;
    const double samples = static_cast<double>(std::max<std::uint64_t>(t_ * channels_, 1));
    result.rms = std::sqrt(squares_ / samples);
    // NaN stands for no answer: not two channels, or one of them silent. Equal channels give 1 and
    // inverted ones -1.
    result.correlation =
        channels_ == 2 && ll_ * rr_ > 0 ? lr_ / std::sqrt(ll_ * rr_) : std::numeric_limits<double>::quiet_NaN();
    for (int c = 0; c < channels_; ++c) {
      for (std::size_t b = 0; b < kWaveformBins; ++b) {
        auto& e = energy_[c * kWaveformBins + b];
        // The mean square becomes a root mean square. A bin that got no frame, as when the stream
        // ends early, divides by 1 and stays 0.
        e = static_cast<float>(std::sqrt(e / std::max<double>(counts_[b], 1)));
      }
    }
    // A window shorter than one run has no transforms, and its spectrum stays 0.
    for (auto& s : spectrum_) s = static_cast<float>(s / static_cast<double>(std::max<std::uint64_t>(transforms_, 1)));
    // Has to come before the moves below, since picture() reads spectrogram_.
    result.spectrogram_rgba = picture();
    result.low = std::move(low_);
    result.high = std::move(high_);
    result.energy = std::move(energy_);
    result.spectrum = std::move(spectrum_);
    result.spectrogram = std::move(spectrogram_);
  }

 private:
  void transform(std::size_t column) {
    columns_[column] += 1;
    ++transforms_;
    for (int c = 0; c < channels_; ++c) {
      const float* history = history_.data() + c * kFftLength;
      // Samples are stored channel after channel, so each transform sees one channel without
      // striding over the others.
      for (std::size_t n = 0; n < kFftLength; ++n) input_.get()[n] = history[n] * window_[n];
      fftwf_execute_dft_r2c(shared_plan(), input_.get(), output_.get());
      // Starts at 1 to leave out the constant offset, so bin 0 of the spectrum stays 0.
      for (std::size_t m = 1; m < kSpectrumBins; ++m) {
        const double re = output_.get()[m][0];
        const double im = output_.get()[m][1];
        // Doubled magnitudes: a full-scale sine at a bin's centre reads a power of 1.
        power_[m] = static_cast<float>(4 * (re * re + im * im) / power_scale_);
        spectrum_[m] += power_[m];
      }
      for (std::size_t j = 0; j < kSpectrogramBands; ++j) {
        // band_bins() keeps its results between 1 and kSpectrumBins - 1, so this reads only powers
        // written just above. Several bands may share one bin.
        spectrogram_[j * kSpectrogramColumns + column] += power_[bands_[j]];
      }
    }
  }

  std::vector<std::uint8_t> picture() const {
    std::vector<std::uint8_t> rgba(kSpectrogramColumns * kSpectrogramBands * 4);
    for (std::size_t j = 0; j < kSpectrogramBands; ++j) {
      for (std::size_t k = 0; k < kSpectrogramColumns; ++k) {
        // Divides by the runs that fell in this column. A column without any has a sum of 0 and
        // gets the darkest colour.
        const double mean = spectrogram_[j * kSpectrogramColumns + k] / std::max<double>(columns_[k], 1);
        // Maps -90 dB to 0 and 0 dB to 1: a mean of 0.0001 is -40 dB, so (-40 + 90) / 90 = 0.56.
        // The floor of 1e-12 keeps log10 away from 0.
        const double level = std::clamp((10 * std::log10(std::max(mean, 1e-12)) + 90) / 90, 0.0, 1.0);
        const auto colour = spectrogram_colour(level);
        // Band 0 is the lowest, and picture rows run downwards, so it lands in the last row.
        std::uint8_t* pixel = rgba.data() + ((kSpectrogramBands - 1 - j) * kSpectrogramColumns + k) * 4;
        std::copy(colour.begin(), colour.end(), pixel);
        pixel[3] = 255;
      }
    }
    return rgba;
  }

  int channels_;
  std::uint64_t wanted_;
  std::uint64_t t_ = 0;
  std::uint64_t transforms_ = 0;
  double peak_ = 0, squares_ = 0, ll_ = 0, rr_ = 0, lr_ = 0, power_scale_ = 1;
  // One block of kWaveformBins per channel, the first channel first. energy_ holds sums of squares
  // until finish() turns them into levels.
  std::vector<float> low_, high_, energy_;
  std::vector<std::uint32_t> counts_;
  std::vector<float> spectrum_, spectrogram_;
  std::vector<std::uint32_t> columns_;
  std::vector<float> history_, window_;
  // These must come from FFTW's allocator, because the shared plan was made for arrays of that
  // alignment.
  std::unique_ptr<float, FftwCloser> input_;
  std::unique_ptr<fftwf_complex, FftwCloser> output_;
  std::vector<int> bands_;
  std::array<float, kSpectrumBins> power_{};
};

}  // namespace

std::vector<int> band_bins(double sample_rate) {
  std::vector<int> bins(kSpectrogramBands);
  // The ratio of the highest band to the lowest. The + 1 keeps it above 1 at very low sample
  // rates, so the bands still rise.
  const double top = std::max(sample_rate / 2, kLowestBand + 1) / kLowestBand;
  for (std::size_t j = 0; j < kSpectrogramBands; ++j) {
    // Even steps in pitch, not in hertz: neighbouring bands differ by a constant factor, from
    // kLowestBand at j = 0 to half the sample rate at the last band.
    const double frequency = kLowestBand * std::pow(top, static_cast<double>(j) / (kSpectrogramBands - 1));
    // At 48000 Hz, 1000 Hz falls on 1000 / 48000 × 2048 = 42.67, so bin 43.
    const double bin = round_half_away(frequency / sample_rate * kFftLength);
    bins[j] = static_cast<int>(std::clamp(bin, 1.0, static_cast<double>(kSpectrumBins - 1)));
  }
  return bins;
}

std::array<std::uint8_t, 3> spectrogram_colour(double level) {
  static constexpr double kStops[5][3] = {
      {0.11, 0.13, 0.18}, {0.22, 0.16, 0.44}, {0.43, 0.27, 0.73}, {0.94, 0.63, 0.35}, {1.0, 0.89, 0.55}};
  level = std::clamp(level, 0.0, 1.0);
  // Five stops make four spans. Level 1 would give span 4, which has no stop after it, so it is
  // held at 3 with u = 1 and lands on the last stop. Level 0.625 gives span 2 and u = 0.5; its red
  // is 0.685 × 255, rounded to 175.
  const int s = std::min(static_cast<int>(std::floor(level * 4)), 3);
  const double u = level * 4 - s;
  std::array<std::uint8_t, 3> colour{};
  for (int i = 0; i < 3; ++i) {
    colour[i] = static_cast<std::uint8_t>(round_half_away(255 * (kStops[s][i] * (1 - u) + kStops[s + 1][i] * u)));
  }
  return colour;
}

// Runs on the caller's thread until it is done. The cancel flag is read on entry, after probing,
// on each pass of the decoding loop and once after it, so a single long FFmpeg call has to return
// before a cancel is noticed.
Result<AudioAnalysis> analyse(const AnalysisRequest& request, const std::atomic<bool>& cancelled) {
  using Clock = std::chrono::steady_clock;
  const auto cancel = [] { return fail(FailureKind::Cancelled, "Cancelled"); };
  if (cancelled) return cancel();

  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, request.path.c_str(), nullptr, nullptr) < 0) return failure(kUnavailableFormat);
  // Ownership passes here and not sooner: on failure avformat_open_input has already freed the
  // context.
  decoders::Input input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return failure(kUnavailableFormat);
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return failure(kUnavailableFormat);
  AVStream* stream = input->streams[index];
  const AVCodecParameters& codec = *stream->codecpar;
  const int channels = codec.ch_layout.nb_channels;
  const double rate = codec.sample_rate;
  // These bounds also limit the arrays in Measure, whose size grows with the channel count.
  if (channels < 1 || channels > kMostChannels || rate <= 0 || rate > kHighestRate) {
    return failure(kUnavailableFormat);
  }
  if (cancelled) return cancel();

  // Stays infinite when neither the container nor the stream gives a length; the request and
  // kWindowCap then bound the window.
  double length = std::numeric_limits<double>::infinity();
  if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
    length = static_cast<double>(input->duration) / AV_TIME_BASE;
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    length = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  const double start = std::max(request.start, 0.0);
  const double duration = std::min({request.duration, length - start, kWindowCap});
  // Written this way round so that NaN is refused along with 0 and negative lengths. A start of 10
  // s in an 8 s file gives -2.
  if (!(duration > 0)) return failure(kEmptyRange);

  AudioAnalysis result;
  result.channels = channel_names(codec.ch_layout);
  result.sample_rate = rate;
  result.start = start;
  result.duration = duration;
  result.format_label = format_label(result.channels, rate, codec_name(codec));

  const AVCodec* decoder = avcodec_find_decoder(codec.codec_id);
  decoders::Codec context(decoder ? avcodec_alloc_context3(decoder) : nullptr);
  if (!context || avcodec_parameters_to_context(context.get(), &codec) < 0) return failure(kNoDecoder);
  // Tells the decoder the unit of the packets' timestamps.
  context->pkt_timebase = stream->time_base;
  if (const int code = avcodec_open2(context.get(), decoder, nullptr); code < 0) {
    return fail(FailureKind::Failed, av_error_text(code, kCannotDecode));
  }
  SwrContext* made = nullptr;
  // Rate and layout are the same on both sides, so only the sample format changes. Each frame in
  // gives one frame out, and nothing is held back that would need a flush at the end.
  if (swr_alloc_set_opts2(&made, &context->ch_layout, AV_SAMPLE_FMT_FLT, context->sample_rate, &context->ch_layout,
                          context->sample_fmt, context->sample_rate, 0, nullptr) < 0 ||
      swr_init(made) < 0) {
    swr_free(&made);
    return failure(kNoDecoder);
  }
  std::unique_ptr<SwrContext, ResamplerCloser> resampler(made);
  if (start > 0) {
    // The target is in stream units: 2.5 s at 1/48000 is 120000. The seek lands at or before it,
    // and the samples ahead of the window are dropped after decoding.
    const auto target = static_cast<std::int64_t>(start / av_q2d(stream->time_base));
    av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD);
  }

  // Rounded up, so even the shortest window asks for at least one frame, as Measure requires.
  const auto wanted = static_cast<std::uint64_t>(std::ceil(duration * rate));
  Measure measure(channels, rate, wanted);
  // The clock starts after opening and probing, so only decoding counts against the limit.
  const auto deadline = Clock::now() + std::chrono::duration<double>(request.time_limit);
  decoders::Packet packet(av_packet_alloc());
  decoders::Frame frame(av_frame_alloc());
  std::vector<float> samples;
  const char* problem = nullptr;
  bool timed_out = false;
  bool draining = false;
  bool ended = false;
  while (!ended && !measure.full()) {
    if (cancelled) return cancel();
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    int got = avcodec_receive_frame(context.get(), frame.get());
    if (got == AVERROR(EAGAIN)) {
      // While draining no more input will come, so a decoder that still asks for some ends the
      // loop.
      if (draining) break;
      const int read = av_read_frame(input.get(), packet.get());
      // The end of the file and a read error are handled alike: the null packet makes the decoder
      // hand over the frames it still holds.
      if (read < 0) {
        draining = true;
        avcodec_send_packet(context.get(), nullptr);
        continue;
      }
      if (packet->stream_index == index) avcodec_send_packet(context.get(), packet.get());
      av_packet_unref(packet.get());
      continue;
    }
    if (got == AVERROR_EOF) {
      ended = true;
      continue;
    }
    if (got < 0) {
      // An error counts as a failure only when nothing was measured; later on, the frames so far
      // become the result.
      if (measure.frames() == 0) return fail(FailureKind::Failed, av_error_text(got, kUnavailable));
      ended = true;
      continue;
    }
    const auto count = static_cast<std::size_t>(frame->nb_samples);
    // The cap is in bytes after conversion: 1024 frames of two channels take 8192.
    if (count * channels * sizeof(float) > request.buffer_cap) {
      problem = kBufferTooLarge;
      break;
    }
    samples.resize(count * channels);
    // Taken after resize(), which may move the storage.
    auto* out = reinterpret_cast<std::uint8_t*>(samples.data());
    const int converted = swr_convert(resampler.get(), &out, static_cast<int>(count),
                                      const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    // Frames that begin before the window give up their leading samples.
    std::size_t skip = 0;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      const double at = static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
      // A frame at 1.98 s with the window starting at 2 s skips 960 samples at 48000 Hz. When skip
      // reaches the frame's length, the whole frame is dropped.
      if (at < start) skip = static_cast<std::size_t>(std::llround((start - at) * rate));
    }
    // converted is negative when the conversion failed, so it is tested before the cast to an
    // unsigned type.
    for (std::size_t i = skip; converted > 0 && i < static_cast<std::size_t>(converted) && !measure.full(); ++i) {
      measure.add(samples.data() + i * channels);
    }
    av_frame_unref(frame.get());
  }
  // A cancel outranks the other outcomes. Running out of time or over the cap discards what was
  // measured so far.
  if (cancelled) return cancel();
  if (timed_out) return failure(kTooSlow);
  if (problem) return failure(problem);
  if (measure.frames() == 0) return failure(kUnavailable);
  // result.duration stays the length of the window; result.frames tells how much of it was really
  // decoded.
  measure.finish(result);
  return result;
}

}  // namespace mph::editor::audio
