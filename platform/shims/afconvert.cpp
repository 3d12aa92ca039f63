// afconvert: "afconvert in -o out -f type -d format [-b bits/s] [-q quality] [-c channels] [-v]". PCM
// containers and SD2 are written through libsndfile, sample for sample; only AAC goes through FFmpeg.
// Nothing is printed on success, so a caller that looks for "error" in the answer only finds it in a
// failure; -v reports progress on standard error.
#include <unistd.h>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shims/audio_file.h"

namespace {

namespace audio = mph::shims::audio;

bool verbose = false;

int refuse(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

void report(const std::string& line) {
  if (verbose) std::fprintf(stderr, "%s\n", line.c_str());
}

struct Options {
  std::string input;
  std::string output;
  std::string file_type;
  std::string data_format;
  long bitrate = 0;
  int quality = -1;
  int channels = 0;
};

bool whole_number(std::string_view text, long low, long high, long& value) {
  if (text.empty() || text.size() > 10) return false;
  long out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  if (out < low || out > high) return false;
  value = out;
  return true;
}

std::string read_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    long number = 0;
    if (arg == "-v" || arg == "--verbose") {
      verbose = true;
    } else if ((arg == "-o") && has_value) {
      options.output = argv[++i];
    } else if ((arg == "-f" || arg == "--file") && has_value) {
      options.file_type = argv[++i];
    } else if ((arg == "-d" || arg == "--data") && has_value) {
      options.data_format = argv[++i];
    } else if ((arg == "-b" || arg == "--bitrate") && has_value) {
      if (!whole_number(argv[++i], 8000, 1'000'000, number)) return std::string("invalid bit rate ") + argv[i];
      options.bitrate = number;
    } else if ((arg == "-q" || arg == "--quality") && has_value) {
      if (!whole_number(argv[++i], 0, 127, number)) return std::string("invalid quality ") + argv[i];
      options.quality = static_cast<int>(number);
    } else if ((arg == "-c" || arg == "--channels") && has_value) {
      if (!whole_number(argv[++i], 1, 8, number)) return std::string("invalid channel count ") + argv[i];
      options.channels = static_cast<int>(number);
    } else if (!arg.starts_with("-") && options.input.empty()) {
      options.input = arg;
    } else if (!arg.starts_with("-") && options.output.empty()) {
      options.output = arg;
    } else {
      return "unsupported option " + std::string(arg);
    }
  }
  if (options.input.empty() || options.output.empty()) return "an input and an output file are needed";
  if (options.file_type.empty()) return "a file type (-f) is needed";
  return {};
}

struct PcmTarget {
  int format = 0;
  bool integer = true;
};

// "LEI16", "BEI24", "BEF32", "LEF64", "UI8" (and an optional "@rate" that must be the source's) in the
// container named by the file type.
std::string pcm_target(const std::string& file_type, std::string data, int source_rate, PcmTarget& out) {
  if (const auto at = data.find('@'); at != std::string::npos) {
    long rate = 0;
    if (!whole_number(std::string_view(data).substr(at + 1), 1, 768000, rate) || rate != source_rate) {
      return "sample rate conversion is not supported: " + data;
    }
    data.erase(at);
  }
  int major = 0;
  if (file_type == "WAVE")
    major = SF_FORMAT_WAV;
  else if (file_type == "AIFF" || file_type == "AIFC")
    major = SF_FORMAT_AIFF;
  else if (file_type == "caff")
    major = SF_FORMAT_CAF;
  else if (file_type == "Sd2f")
    major = SF_FORMAT_SD2;
  else if (file_type == "NeXT")
    major = SF_FORMAT_AU;
  else
    return "unsupported file type " + file_type;

  std::string_view rest = data;
  int endian = 0;
  if (rest.starts_with("LE"))
    endian = SF_ENDIAN_LITTLE, rest.remove_prefix(2);
  else if (rest.starts_with("BE"))
    endian = SF_ENDIAN_BIG, rest.remove_prefix(2);
  bool is_unsigned = false;
  if (rest.starts_with("UI"))
    is_unsigned = true, rest.remove_prefix(2);
  else if (rest.starts_with("I"))
    rest.remove_prefix(1);
  else if (rest.starts_with("F"))
    out.integer = false, rest.remove_prefix(1);
  else
    return "unsupported data format " + data;
  long bits = 0;
  if (!whole_number(rest, 8, 64, bits)) return "unsupported data format " + data;

  int subtype = 0;
  if (!out.integer) {
    if (bits == 32)
      subtype = SF_FORMAT_FLOAT;
    else if (bits == 64)
      subtype = SF_FORMAT_DOUBLE;
  } else if (bits == 8) {
    subtype = major == SF_FORMAT_WAV || is_unsigned ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
  } else if (!is_unsigned) {
    if (bits == 16)
      subtype = SF_FORMAT_PCM_16;
    else if (bits == 24)
      subtype = SF_FORMAT_PCM_24;
    else if (bits == 32)
      subtype = SF_FORMAT_PCM_32;
  }
  if (subtype == 0) return "unsupported data format " + data;
  if (major == SF_FORMAT_AIFF && !out.integer && file_type != "AIFC") return "AIFF cannot hold float data; use AIFC";
  // The byte order each container itself allows; an explicit one it cannot hold is refused by the check.
  if (major == SF_FORMAT_SD2 && endian == SF_ENDIAN_LITTLE) return "SD2 data is big-endian: " + data;
  // The container's own byte order is written as its default, which is what libsndfile accepts for every
  // subtype; only CAF holds either order.
  const bool native_big = major != SF_FORMAT_WAV;
  if (endian != 0 && major != SF_FORMAT_CAF && (endian == SF_ENDIAN_BIG) != native_big) {
    return "the data format " + data + " cannot go into " + file_type;
  }
  if (major != SF_FORMAT_CAF || bits == 8) endian = 0;
  out.format = major | subtype | endian;
  return {};
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// libsndfile leaves the resource fork raw in "._{name}"; macOS keeps it there as AppleDouble: a header,
// the Finder information (file type and creator) and then the fork, at the offset readers expect (82).
std::string wrap_as_apple_double(const std::string& sidecar) {
  std::ifstream in(sidecar, std::ios::binary);
  const std::string fork((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (fork.empty()) return "the SD2 resource fork was not written";
  in.close();
  constexpr std::uint32_t kFinderInfoAt = 26 + 2 * 12;
  constexpr std::uint32_t kFinderInfoLength = 32;
  std::string out;
  put_u32(out, 0x00051607);
  put_u32(out, 0x00020000);
  out.append(16, '\0');
  out += '\0';
  out += '\2';
  put_u32(out, 9);
  put_u32(out, kFinderInfoAt);
  put_u32(out, kFinderInfoLength);
  put_u32(out, 2);
  put_u32(out, kFinderInfoAt + kFinderInfoLength);
  put_u32(out, static_cast<std::uint32_t>(fork.size()));
  std::string finder = "Sd2fSd2a";
  finder.resize(kFinderInfoLength, '\0');
  out += finder;
  out += fork;
  std::ofstream file(sidecar, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  return file ? std::string() : "cannot write " + sidecar;
}

// One frame of `from` channels as `to` channels: each output channel the mean of the inputs that fold
// onto it, or a copy of the input it repeats.
template <class Sample>
void remix(const std::vector<Sample>& in, std::vector<Sample>& out, int from, int to, sf_count_t frames) {
  out.assign(static_cast<std::size_t>(frames) * to, Sample{});
  for (sf_count_t f = 0; f < frames; ++f) {
    for (int c = 0; c < to; ++c) {
      if (to >= from) {
        out[f * to + c] = in[f * from + (c % from)];
        continue;
      }
      double sum = 0;
      int count = 0;
      for (int s = c; s < from; s += to, ++count) sum += static_cast<double>(in[f * from + s]);
      out[f * to + c] = static_cast<Sample>(sum / count);
    }
  }
}

template <class Sample>
std::string copy_frames(SNDFILE* in, SNDFILE* out, int from, int to, sf_count_t (*read)(SNDFILE*, Sample*, sf_count_t),
                        sf_count_t (*write)(SNDFILE*, const Sample*, sf_count_t)) {
  constexpr sf_count_t kFrames = 8192;
  std::vector<Sample> buffer(static_cast<std::size_t>(kFrames) * from);
  std::vector<Sample> mixed;
  for (;;) {
    const sf_count_t got = read(in, buffer.data(), kFrames);
    if (got < 0) return sf_strerror(in);
    if (got == 0) break;
    const Sample* frames = buffer.data();
    if (from != to) {
      remix(buffer, mixed, from, to, got);
      frames = mixed.data();
    }
    if (write(out, frames, got) != got) return sf_strerror(out);
  }
  return {};
}

int write_pcm(const Options& options) {
  std::string error;
  auto reader = audio::Reader::open(options.input, error);
  if (!reader) return refuse("cannot read " + options.input + ": " + error);
  PcmTarget target;
  if (auto refusal = pcm_target(options.file_type, options.data_format, reader->info().samplerate, target);
      !refusal.empty()) {
    return refuse(refusal);
  }
  SF_INFO info{};
  info.samplerate = reader->info().samplerate;
  info.channels = options.channels > 0 ? options.channels : reader->info().channels;
  info.format = target.format;
  if (!sf_format_check(&info))
    return refuse("the data format " + options.data_format + " cannot go into " + options.file_type);
  ::unlink(options.output.c_str());
  if ((target.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2) ::unlink(audio::sidecar_of(options.output).c_str());
  SNDFILE* out = sf_open(options.output.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return refuse("cannot write " + options.output + ": " + sf_strerror(nullptr));
  report("Input file: " + options.input + ", " + std::to_string(reader->info().frames) + " frames");
  const int source_subtype = reader->info().format & SF_FORMAT_SUBMASK;
  const bool source_float = source_subtype == SF_FORMAT_FLOAT || source_subtype == SF_FORMAT_DOUBLE;
  // Integer to integer keeps every sample exactly through libsndfile's full-scale ints; anything with a
  // float side goes through doubles, which hold every 32-bit integer exactly too.
  const std::string failed =
      target.integer && !source_float
          ? copy_frames<int>(reader->handle(), out, reader->info().channels, info.channels, sf_readf_int, sf_writef_int)
          : copy_frames<double>(reader->handle(), out, reader->info().channels, info.channels, sf_readf_double,
                                sf_writef_double);
  sf_write_sync(out);
  const int closed = sf_close(out);
  std::string wrapped;
  if (failed.empty() && closed == 0 && (target.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2) {
    wrapped = wrap_as_apple_double(audio::sidecar_of(options.output));
  }
  if (!failed.empty() || closed != 0 || !wrapped.empty()) {
    ::unlink(options.output.c_str());
    if ((target.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2) ::unlink(audio::sidecar_of(options.output).c_str());
    const std::string reason = !failed.empty() ? failed : closed != 0 ? sf_error_number(closed) : wrapped;
    return refuse("cannot write " + options.output + ": " + reason);
  }
  report("Output file: " + options.output + ", " + options.file_type + " " + options.data_format);
  return 0;
}

int write_aac(const Options& options) {
  std::string container;
  if (options.file_type == "m4af")
    container = "ipod";
  else if (options.file_type == "adts")
    container = "adts";
  else
    return refuse("AAC data cannot go into " + options.file_type);
  std::string error;
  // FFmpeg reads most sources itself; an SD2 data file it can only read as the raw samples libsndfile
  // finds through the sidecar, so such a source is handed over as WAV.
  std::string source = options.input;
  std::string decoded;
  SF_INFO info{};
  if (SNDFILE* file = sf_open(options.input.c_str(), SFM_READ, &info)) {
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2) {
      auto wav = audio::temporary_file("wav", error);
      if (!wav) {
        sf_close(file);
        return refuse(error);
      }
      decoded = *wav;
      SF_INFO out_info = info;
      out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
      SNDFILE* out = sf_open(decoded.c_str(), SFM_WRITE, &out_info);
      const std::string failed = out == nullptr ? std::string(sf_strerror(nullptr))
                                                : copy_frames<double>(file, out, info.channels, info.channels,
                                                                      sf_readf_double, sf_writef_double);
      if (out != nullptr) sf_close(out);
      if (!failed.empty()) {
        sf_close(file);
        ::unlink(decoded.c_str());
        return refuse("cannot read " + options.input + ": " + failed);
      }
      source = decoded;
    }
    sf_close(file);
  }
  // Quality 0-127 stands for a rate from 64 to 320 kbit/s where no rate was given.
  long rate = options.bitrate;
  if (rate == 0) rate = options.quality >= 0 ? 64000 + options.quality * 256000L / 127 : 256000;
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v",    "error", "-y",  "-i",   source,
                                      "-vn",    "-map",     "0:a:0", "-c:a",  "aac", "-b:a", std::to_string(rate)};
  if (options.channels > 0) command.insert(command.end(), {"-ac", std::to_string(options.channels)});
  command.insert(command.end(), {"-f", container, options.output});
  report("Encoding AAC at " + std::to_string(rate) + " bits/s");
  const bool done = audio::run_capture(command, error).has_value();
  if (!decoded.empty()) ::unlink(decoded.c_str());
  if (!done) return refuse("cannot convert " + options.input + ": " + error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto refusal = read_options(argc, argv, options); !refusal.empty()) return refuse(refusal);
  std::string data = options.data_format;
  for (auto& c : data) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (data.starts_with("aac")) return write_aac(options);
  if (options.data_format.empty()) return refuse("a data format (-d) is needed");
  return write_pcm(options);
}
