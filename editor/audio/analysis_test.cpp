// The analysis on small files that ffmpeg makes for the test, the service's queue, and the editor's choice
// of windows around the playback position.
#include "editor/audio/analysis.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "editor/audio/analyser.h"
#include "editor/audio/audio_preview.h"
#include "editor/audio/plot.h"
#include "tests/fakes/eventually.h"

namespace mph::editor::audio {
namespace {

namespace fs = std::filesystem;

// Made once for the whole suite: every file is a few seconds of generated sound.
class AudioFixtures : public ::testing::Test {
 protected:
  // Both suites below share the files, made by one ffmpeg run on first use and removed when the program ends.
  static void SetUpTestSuite() {
    // The folder is a static of the base class, so when the derived suite `AudioWindows` is set up
    // it is already filled in and nothing is made twice. The path is set before ffmpeg runs, so
    // its being non-empty means the set-up was begun.
    if (!folder_.empty()) return;
    // The process id keeps test programs that run at the same time from writing into, or removing,
    // each other's files.
    folder_ = fs::temp_directory_path() / ("mph-audio-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    // `atexit` takes a plain function pointer, so the lambda captures nothing and reaches the
    // folder as a static. It is registered after `folder_` was constructed, so it runs before that
    // path is destroyed.
    std::atexit([] { fs::remove_all(folder_); });
    // In an `aevalsrc` source `|` separates the channels' expressions, `s` is the sample rate, `c`
    // the channel layout and `d` the length in seconds. The tests below rely on these lengths,
    // rates and amplitudes for their expected numbers.
    const std::pair<const char*, const char*> files[] = {
        {"mono.wav", "aevalsrc=sin(2*PI*1000*t):s=48000:d=3"},
        {"stereo.wav", "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=44100:d=2.5"},
        {"inverted.wav", "aevalsrc=0.5*sin(2*PI*440*t)|-0.5*sin(2*PI*440*t):s=44100:d=1"},
        {"one-silent.wav", "aevalsrc=0.5*sin(2*PI*440*t)|0:s=44100:d=1"},
        {"side.wav", "aevalsrc=0.1*sin(2*PI*440*t):c=5.1(side):s=8000:d=1"},
        {"back.wav", "aevalsrc=0.1*sin(2*PI*440*t):c=5.1:s=8000:d=1"},
        {"eight.wav", "aevalsrc=0.1*sin(2*PI*440*t):c=7.1:s=8000:d=1"},
        {"twelve.flac", "sine=f=440:r=8000:d=12"},
        {"long.flac", "sine=f=440:r=8000:d=65"},
        {"silence.wav", "anullsrc=r=8000:cl=mono:d=1"},
        {"short.wav", "sine=f=440:r=8000:d=0.1"},
    };
    // Input number n is mapped to output number n, so both strings must grow in the same order.
    // The first file gives `-i 'aevalsrc=...'` on the input side and `-map 0 '.../mono.wav'` on
    // the output side. The single quotes keep the shell from acting on the `|`, `*` and brackets
    // in the expressions.
    std::string inputs, outputs;
    int index = 0;
    for (const auto& [name, source] : files) {
      inputs += std::string(" -f lavfi -i '") + source + "'";
      outputs += " -map " + std::to_string(index++) + " '" + (folder_ / name).string() + "'";
    }
    const std::string command = "ffmpeg -nostdin -v error -y" + inputs + outputs;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ofstream(folder_ / "notes.txt") << "not a sound";
  }

  static std::string file(const std::string& name) { return (folder_ / name).string(); }

  // The flag stays false for the whole call, so a failure seen through this helper comes from the
  // file or the range and not from a cancel.
  static Result<AudioAnalysis> read(const std::string& name, double start = 0, double duration = 20) {
    const std::atomic<bool> cancelled = false;
    return analyse({.path = file(name), .start = start, .duration = duration}, cancelled);
  }

  static inline fs::path folder_;
};

TEST_F(AudioFixtures, NamesChannelsAndDescribesTheFormat) {
  struct Case {
    const char* file;
    std::vector<std::string> names;
    const char* label;
  };
  // Six channels get SL and SR whether the layout has its pair at the side or at the back. Only
  // the eight-channel layout, which has both pairs, tells BL and BR apart from SL and SR.
  const Case cases[] = {
      {"mono.wav", {"M"}, "Mono \u00b7 48 kHz \u00b7 16-bit PCM"},
      {"stereo.wav", {"L", "R"}, "Stereo \u00b7 44.1 kHz \u00b7 16-bit PCM"},
      {"side.wav", {"L", "R", "C", "LFE", "SL", "SR"}, "6 channels \u00b7 8 kHz \u00b7 16-bit PCM"},
      {"back.wav", {"L", "R", "C", "LFE", "SL", "SR"}, "6 channels \u00b7 8 kHz \u00b7 16-bit PCM"},
      {"eight.wav", {"L", "R", "C", "LFE", "BL", "BR", "SL", "SR"}, "8 channels \u00b7 8 kHz \u00b7 16-bit PCM"},
      {"twelve.flac", {"M"}, "Mono \u00b7 8 kHz \u00b7 FLAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto result = read(c.file);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->channels, c.names);
    EXPECT_EQ(result->format_label, c.label);
    // Each channel has its own `kWaveformBins` values, so stereo holds twice as many as mono,
    // whatever the length of the file.
    EXPECT_EQ(result->low.size(), c.names.size() * kWaveformBins);
  }
}

TEST_F(AudioFixtures, CorrelationOfTwoChannels) {
  struct Case {
    const char* file;
    double correlation;  // NaN: none
  };
  // Equal channels give 1 and a channel with its sign flipped gives -1. A silent channel has no
  // energy to divide by, and a mono file has no second channel, so neither has a correlation.
  const Case cases[] = {{"stereo.wav", 1}, {"inverted.wav", -1}, {"one-silent.wav", NAN}, {"mono.wav", NAN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto result = read(c.file);
    ASSERT_TRUE(result.ok()) << result.error();
    // NaN never compares as near or equal to anything, itself included, so it needs a check of its
    // own.
    if (std::isnan(c.correlation)) {
      EXPECT_TRUE(std::isnan(result->correlation));
    } else {
      EXPECT_NEAR(result->correlation, c.correlation, 1e-3);
    }
  }
}

TEST_F(AudioFixtures, TheMetersStatisticsNameTheCorrelationOnlyWhereThereIsOne) {
  // A full-scale sine has an RMS of 0.707, which is -3.0 dB, and the crest factor is the peak less
  // the RMS level, 0.0 - (-3.0) = 3.0 dB. The text is compared whole, padding included.
  EXPECT_EQ(meter_statistics(read("mono.wav").value()),
            "Sample peak    0.0 dBFS\nRMS level        -3.0 dBFS\nCrest factor     3.0 dB");
  // At half amplitude the peak is 20 * log10(0.5) = -6.0 dB and the RMS of 0.354 is -9.0 dB, so
  // the crest factor stays at 3.0 dB.
  EXPECT_EQ(meter_statistics(read("inverted.wav").value()),
            "Sample peak    -6.0 dBFS\nRMS level        -9.0 dBFS\nCrest factor     3.0 dB\nCorrelation       -1.00");
}

TEST_F(AudioFixtures, AFullScaleThousandHertzSinePeaksInBin43AtZeroDecibels) {
  const auto result = read("mono.wav");
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& spectrum = result->spectrum;
  ASSERT_EQ(spectrum.size(), kSpectrumBins);
  EXPECT_EQ(spectrum[0], 0);
  // A transform of 2048 frames at 48 kHz has bins 48000 / 2048 = 23.44 Hz wide, and 1000 / 23.44 =
  // 42.67, which is nearest to bin 43.
  EXPECT_EQ(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin(), 43);
  // The doubled magnitudes put a full-scale sine near 0 dB (1 kHz lies a third of a bin off bin 43's centre).
  EXPECT_NEAR(10 * std::log10(spectrum[43]), 0, 1);
  // Three bins below the peak, what leaks from the sine must already be more than 20 dB under full
  // scale.
  EXPECT_LT(10 * std::log10(spectrum[40]), -20);
  EXPECT_EQ(result->frames, 3U * 48000);
  EXPECT_NEAR(result->peak, 1, 0.01);
  EXPECT_NEAR(result->rms, 1 / std::sqrt(2.0), 0.01);
  // The waveform's bins hold both halves of the sine; low never rises above 0, high never below.
  for (std::size_t b = 0; b < kWaveformBins; ++b) {
    EXPECT_LT(result->low[b], -0.9F);
    EXPECT_GT(result->high[b], 0.9F);
    // The value is a root mean square: a full sine gives 0.707, while its mean square of 0.5 would
    // fall outside the tolerance.
    EXPECT_NEAR(result->energy[b], 0.707F, 0.02F);
  }
}

TEST_F(AudioFixtures, SilenceAndShortFilesDrawTheDarkestColour) {
  const auto dark = spectrogram_colour(0);
  // The two files get there differently: a second of silence is 8000 frames, enough for a
  // transform, while the short file has too few for even one.
  for (const char* name : {"silence.wav", "short.wav"}) {
    SCOPED_TRACE(name);
    const auto result = read(name);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->spectrogram_rgba.size(), kSpectrogramColumns * kSpectrogramBands * 4);
    for (std::size_t p = 0; p < result->spectrogram_rgba.size(); p += 4) {
      // The colour has three bytes and the pixel four, so this compares red, green and blue, and
      // the alpha byte is checked by itself below.
      ASSERT_TRUE(std::equal(dark.begin(), dark.end(), result->spectrogram_rgba.begin() + static_cast<long>(p)));
      ASSERT_EQ(result->spectrogram_rgba[p + 3], 255);
    }
  }
  // Fewer than 2048 frames make no transform at all.
  const auto short_one = read("short.wav");
  // 0.1 s at 8000 Hz is 800 frames, so the spectrum keeps its zeros, yet the read itself succeeds.
  EXPECT_TRUE(std::all_of(short_one->spectrum.begin(), short_one->spectrum.end(), [](float v) { return v == 0; }));
}

TEST_F(AudioFixtures, WindowsAndTheirFailures) {
  struct Case {
    const char* file;
    double start, duration;
    double expected_start, expected_duration;  // NaN: fails
    const char* message;
  };
  // A negative start moves to 0 and keeps its length, so -3 for 4 s gives 0 to 4 and not 0 to 1. A
  // window over the end is cut: 60 for 20 s in a 65-second file leaves 5. A request for 60 s is
  // held to 20. A start exactly at the end, 12 of 12 s, already counts as no audio.
  const Case cases[] = {
      {"twelve.flac", 0, 20, 0, 12, ""},
      {"twelve.flac", -3, 4, 0, 4, ""},
      {"long.flac", 40, 20, 40, 20, ""},
      {"long.flac", 60, 20, 60, 5, ""},
      {"long.flac", 20, 60, 20, 20, ""},
      {"twelve.flac", 12, 20, NAN, NAN, "No audio in this preview range."},
      {"twelve.flac", 30, 20, NAN, NAN, "No audio in this preview range."},
      {"notes.txt", 0, 20, NAN, NAN, "Audio analysis unavailable for this format."},
      {"missing.wav", 0, 20, NAN, NAN, "Audio analysis unavailable for this format."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.start));
    const auto result = read(c.file, c.start, c.duration);
    if (std::isnan(c.expected_start)) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.message);
      EXPECT_EQ(result.kind(), FailureKind::Failed);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_DOUBLE_EQ(result->start, c.expected_start);
    EXPECT_NEAR(result->duration, c.expected_duration, 1e-3);
    // Both files that succeed here run at 8000 Hz, so 12 s may give at most 96000 frames. The
    // lower bound allows one frame less for rounding.
    EXPECT_LE(result->frames, static_cast<std::uint64_t>(std::ceil(c.expected_duration * 8000)));
    EXPECT_GE(result->frames, static_cast<std::uint64_t>(c.expected_duration * 8000) - 1);
  }
}

TEST_F(AudioFixtures, CancelTheTimeLimitAndTheBufferCapEndTheDecode) {
  // The flag is set before the call, so the result does not depend on how fast the decode runs.
  std::atomic<bool> cancelled = true;
  auto stopped = analyse({.path = file("long.flac")}, cancelled);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.kind(), FailureKind::Cancelled);

  // The flag is shared with the two calls below, which would otherwise end as cancelled and never
  // reach their own limits.
  cancelled = false;
  auto slow = analyse({.path = file("long.flac"), .time_limit = 0}, cancelled);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error(), "Audio analysis exceeded the preview time limit.");

  // A decoded buffer above the cap is refused whole, not cut or grown into.
  auto large = analyse({.path = file("long.flac"), .buffer_cap = 1024}, cancelled);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "Audio packet exceeds the preview limit.");
}

TEST(AudioBands, LowBandsShareBinsAndTheTopIsClamped) {
  // With 2048 frames a bin is 23.4 Hz wide at 48 kHz and 3.9 Hz at 8 kHz. The lowest band, near 31
  // Hz, therefore lands on bin 1 here and on bin 8 there, and several low bands share bin 1.
  const auto at48 = band_bins(48000);
  EXPECT_EQ(at48[0], 1);
  EXPECT_EQ(at48[1], 1);
  EXPECT_EQ(at48[2], 1);
  // The set drops repeats, so this counts the distinct bins left after the low bands have shared
  // theirs.
  EXPECT_EQ(std::set<int>(at48.begin(), at48.end()).size(), 75U);
  const auto at8 = band_bins(8000);
  EXPECT_EQ(at8.front(), 8);
  // At 8 kHz the upper bands would lie beyond the 4000 Hz that the rate can hold, so they stop at
  // 1023, the last bin below the one for 4000 Hz.
  EXPECT_EQ(at8.back(), 1023);
  EXPECT_TRUE(std::is_sorted(at8.begin(), at8.end()));
  using Colour = std::array<std::uint8_t, 3>;
  EXPECT_EQ(spectrogram_colour(0), (Colour{28, 33, 46}));
  EXPECT_EQ(spectrogram_colour(0.5), (Colour{110, 69, 186}));
  EXPECT_EQ(spectrogram_colour(1), (Colour{255, 227, 140}));
}

// Answers the workers hand over, run when the test's thread drains them, as the main loop would.
class Inbox {
 public:
  // The returned function runs on a worker's thread, so it only queues the work under the lock. It
  // keeps a pointer to this inbox, which must therefore outlive the analyser: the tests declare
  // the inbox first.
  Delivery delivery() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(work));
    };
  }
  void drain() {
    // The list is swapped out and run with the lock released. A worker can then deliver meanwhile,
    // and work that ends up queueing more does not lock the same mutex twice; what it adds waits
    // for the next drain.
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(waiting_);
    }
    for (auto& work : now) work();
  }
  // Each try drains before it looks, because the answers that change the condition run only inside
  // `drain`, on this thread.
  bool until(const std::function<bool()>& condition) {
    return testing::eventually(
        [&] {
          drain();
          return condition();
        },
        std::chrono::seconds(60));
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> waiting_;
};

TEST(AudioAnalyser, RunsTwoAtOnceAtMostAndDeliversEachOnce) {
  Inbox inbox;
  std::mutex mutex;
  std::condition_variable changed;
  // These counters are shared with the workers and guarded by `mutex`. They are declared before
  // the analyser, so they outlive the workers that refer to them.
  int running = 0, most = 0, released = 0;
  Analyser analyser(inbox.delivery(), [&](const AnalysisRequest&, const std::atomic<bool>&) -> Result<AudioAnalysis> {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    // `released` counts permits: each call waits for one and uses it up below, so five permits let
    // exactly five calls finish.
    changed.wait(lock, [&] { return released > 0; });
    --released;
    --running;
    return AudioAnalysis{};
  });
  int answers = 0;
  // The returned tasks are dropped at once, and the five answers expected below show that letting
  // go of a task does not cancel it.
  for (int i = 0; i < 5; ++i) analyser.read({}, [&](Result<Analysis> answer) { answers += answer.ok() ? 1 : 0; });
  {
    std::unique_lock lock(mutex);
    // Both running calls are held at the wait, so reaching two proves that they overlap. With one
    // worker this would time out instead.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return running == 2; }));
    released = 5;
  }
  changed.notify_all();
  ASSERT_TRUE(inbox.until([&] { return answers == 5; }));
  // Three more requests were queued while two were held, and a third worker would have raised the
  // maximum to 3.
  EXPECT_EQ(most, 2);
}

TEST_F(AudioFixtures, ACancelledOrSupersededRequestIsNeverAnswered) {
  Inbox inbox;
  Analyser analyser(inbox.delivery());
  int cancelled_answers = 0;
  auto task = analyser.read({.path = file("long.flac")}, [&](Result<Analysis>) { ++cancelled_answers; });
  task->cancel();

  AnalysisSlot slot(analyser);
  std::vector<double> starts;
  slot.request({.path = file("long.flac"), .start = 0},
               [&](Result<Analysis> a) { starts.push_back(a.value()->start); });
  // The second request on the same slot replaces the first, whose answer must then never appear in
  // `starts`.
  slot.request({.path = file("long.flac"), .start = 20},
               [&](Result<Analysis> a) { starts.push_back(a.value()->start); });
  // A task of its own runs beside them untouched.
  int independent = 0;
  analyser.read({.path = file("twelve.flac")}, [&](Result<Analysis> a) { independent += a.ok() ? 1 : 0; });
  ASSERT_TRUE(inbox.until([&] { return independent == 1 && !starts.empty(); }));
  // One more request gives a stray answer from the earlier ones the chance to arrive before the
  // counts are checked.
  analyser.read({.path = file("short.wav")}, [&](Result<Analysis>) { ++independent; });
  ASSERT_TRUE(inbox.until([&] { return independent == 2; }));
  EXPECT_EQ(starts, std::vector<double>{20});
  EXPECT_EQ(cancelled_answers, 0);
}

// The editor's windows, with the real analysis behind them.
class AudioWindows : public AudioFixtures {
 protected:
  // Members are built in the order they are declared below: the inbox before the analyser that
  // delivers into it, and the preview last, since its hooks write into the vectors. Destruction
  // runs the other way, so the hooks never outlive what they write to.
  AudioWindows()
      : analyser_(inbox_.delivery()),
        preview_({.before_window =
                      [this](double start, double duration, const std::string& caption) {
                        windows_.push_back({start, duration, caption});
                      },
                  .before_analysed = [this](Result<Analysis> a) { before_.push_back(std::move(a)); },
                  .after_window = [this](double start, bool) { after_starts_.push_back(start); },
                  .after_analysed = [this](Result<Analysis> a) { after_.push_back(std::move(a)); }},
                 analyser_) {}

  struct Window {
    double start, duration;
    std::string caption;
  };
  Inbox inbox_;
  Analyser analyser_;
  std::vector<Window> windows_;
  std::vector<Result<Analysis>> before_, after_;
  std::vector<double> after_starts_;
  AudioPreview preview_;
};

TEST_F(AudioWindows, ALongClipIsAnalysedOneSlotAtATime) {
  preview_.show({.path = file("long.flac"), .duration = 65, .audio_source = true}, 47);
  ASSERT_EQ(windows_.size(), 1U);
  // Position 47 lies in slot floor(47 / 20) * 20 = 40.
  EXPECT_EQ(windows_[0].start, 40);
  EXPECT_EQ(windows_[0].duration, 20);
  const std::string sample = " \u00b7 Sample 40\u201360 s";
  // The length counts bytes: "Before " is seven and the middle dot takes two in UTF-8, which makes
  // nine.
  EXPECT_EQ(windows_[0].caption.substr(0, 9), "Before \u00b7");
  EXPECT_EQ(windows_[0].caption.substr(windows_[0].caption.size() - sample.size()), sample);

  // Seeks inside the slot start nothing new.
  EXPECT_FALSE(preview_.load_source_at(43));
  EXPECT_FALSE(preview_.load_source_at(55));
  ASSERT_TRUE(inbox_.until([&] { return !before_.empty(); }));
  ASSERT_TRUE(before_[0].ok()) << before_[0].error();
  EXPECT_EQ(before_[0].value()->start, 40);

  // Playing across 60 s loads the next window once; the last hundredth of a second does not.
  EXPECT_FALSE(preview_.tick(59.9, true));
  // The position is past the edge at 60 s, but while paused that loads nothing.
  EXPECT_FALSE(preview_.tick(60.2, false));
  EXPECT_TRUE(preview_.tick(60.02, true));
  // The window now starts at 60, so the next edge would be at 80 s and this tick is inside it.
  EXPECT_FALSE(preview_.tick(60.05, true));
  EXPECT_FALSE(preview_.tick(64.995, true));
  ASSERT_TRUE(inbox_.until([&] { return before_.size() == 2; }));
  ASSERT_EQ(windows_.size(), 2U);
  EXPECT_EQ(windows_[1].start, 60);
  EXPECT_NEAR(before_[1].value()->duration, 5, 1e-3);
}

TEST_F(AudioWindows, AShortClipHasOneWindowAndNoSampleCaption) {
  preview_.show({.path = file("twelve.flac"), .duration = 12, .audio_source = true}, 9);
  ASSERT_EQ(windows_.size(), 1U);
  EXPECT_EQ(windows_[0].start, 0);
  EXPECT_EQ(windows_[0].duration, 12);
  EXPECT_EQ(windows_[0].caption.find("Sample"), std::string::npos);
  // The window counts as 20 s long for the crossing even though the clip has 12, so no tick inside
  // the clip reaches its edge.
  EXPECT_FALSE(preview_.tick(11.5, true));
}

TEST_F(AudioWindows, TheResultIsReadForTheSameWindowOnItsOwnTimeline) {
  preview_.show({.path = file("long.flac"), .duration = 65, .audio_source = true, .audio_output = true}, 25);
  // The result covers 10 to 30 s of the source and starts 10 s into the output timeline.
  preview_.set_output(
      AudioOutput{.path = file("long.flac"), .start = 10, .duration = 20, .output_time_for_source = [](double t) {
                    return t - 10;
                  }});
  ASSERT_TRUE(inbox_.until([&] { return !after_.empty() && !before_.empty(); }));
  ASSERT_TRUE(after_[0].ok()) << after_[0].error();
  // Position 25 chooses the slot from 20 s. The mapping turns that into 10 s inside the result,
  // and adding the result's own start of 10 gives 20 on the output timeline.
  EXPECT_EQ(after_starts_, std::vector<double>{20});
  EXPECT_EQ(after_[0].value()->start, 20);

  // The result ends before the next window.
  preview_.load_source_at(47);
  // The slot from 40 s maps to 30 s, past the result's 20, so the refusal comes directly from the
  // call and no waiting is needed.
  ASSERT_EQ(after_.size(), 2U);
  EXPECT_EQ(after_[1].error(), "This sample is outside the current view.");
}

TEST(AudioTrimHandles, StayInsideTheSource) {
  struct Case {
    double start, end, want_start, want_end;
  };
  // In the first case the start is held to 10 - 0.01 = 9.99, and the end, pushed to 10.01 by the
  // minimum length, is cut back to 10. In the third the start stays at 3 and the end rises from 2
  // to 3.01.
  const Case cases[] = {
      {10, 10, 9.99, 10},  // both dragged to the end of a 10-second file
      {-2, 4, 0, 4},
      {3, 2, 3, 3.01},  // the end follows the dragged start
      {2, 12, 2, 10},
  };
  for (const auto& c : cases) {
    const auto [start, end] = trim_from_plot(c.start, c.end, 10);
    EXPECT_DOUBLE_EQ(start, c.want_start) << c.start << " " << c.end;
    EXPECT_DOUBLE_EQ(end, c.want_end) << c.start << " " << c.end;
  }
}

}  // namespace
}  // namespace mph::editor::audio
