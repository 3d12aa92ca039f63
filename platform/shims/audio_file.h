// What the audio shims share: a source described as macOS's audio tools describe one, opened through
// libsndfile (with FFmpeg decoding what libsndfile cannot read), and child programs run without a shell.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mph::shims::audio {

struct Description {
  std::string file_type;  // "WAVE", "AIFF", "AIFC", "caff", "Sd2f", "NeXT", "m4af", "adts", "MPG3", …
  std::string codec;      // "lpcm", "aac ", ".mp3", "flac", …
  int channels = 0;
  int rate = 0;
  std::int64_t frames = -1;  // -1 when unknown
  // The sample precision of uncompressed (and lossless) data: kind 'I' or 'F' and its bits; 0 bits when the
  // data is compressed and has none.
  char kind = 0;
  int bits = 0;
  bool big_endian = false;
  bool is_unsigned = false;
};

// The data file of an SD2 file keeps its format in a resource fork; off macOS that fork is an AppleDouble
// file "._{name}" beside it.
std::string sidecar_of(const std::string& path);

// The source as libsndfile reads it, else as FFmpeg's prober reports it; `error` says why not at all.
std::optional<Description> describe(const std::string& path, std::string& error);

// A child's standard output, or nothing with `error` set (its standard error, or why it did not start).
std::optional<std::string> run_capture(const std::vector<std::string>& argv, std::string& error);

// libsndfile's handle on the source; a source it cannot read is first decoded by FFmpeg into a temporary
// WAV, removed again when the handle goes.
class Reader {
 public:
  static std::optional<Reader> open(const std::string& path, std::string& error);
  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&&) = delete;
  ~Reader();
  SNDFILE* handle() const { return file_; }
  const SF_INFO& info() const { return info_; }

 private:
  Reader() = default;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  std::string decoded_;
};

// A private temporary file name with this extension: "${TMPDIR:-/tmp}/morphelio-shim-XXXXXX.{ext}", made 0600.
std::optional<std::string> temporary_file(const std::string& extension, std::string& error);

}  // namespace mph::shims::audio
