/*
 * Finds out what an audio file holds and opens it for reading, with libsndfile first and FFmpeg's
 * programs where that fails. describe turns libsndfile's format bits into type and codec names, or
 * builds them from ffprobe's answer. Reader::open instead has ffmpeg decode the source into a
 * temporary WAV that the Reader owns and deletes. Both fallbacks go through run_capture, and
 * failures come back as nullopt with the reason in error.
 */
#include "platform/shims/audio_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

// POSIX leaves this declaration to the program; it is passed on so that a started tool gets the
// same environment.
extern char** environ;

namespace mph::shims::audio {
namespace {

// Reads until the other side has closed the pipe. An interrupted read is tried again, while
// another read error ends the loop like end of file and keeps what came before it.
std::string read_all(int fd) {
  std::string out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return out;
}

struct SubtypeFacts {
  char kind;
  int bits;
  bool is_unsigned = false;
};

// An empty result also serves as the test for data that isn't linear PCM, which codec_of relies
// on.
std::optional<SubtypeFacts> subtype_facts(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8: return SubtypeFacts{'I', 8};
    case SF_FORMAT_PCM_U8: return SubtypeFacts{'I', 8, true};
    case SF_FORMAT_PCM_16: return SubtypeFacts{'I', 16};
    case SF_FORMAT_PCM_24: return SubtypeFacts{'I', 24};
    case SF_FORMAT_PCM_32: return SubtypeFacts{'I', 32};
    case SF_FORMAT_FLOAT: return SubtypeFacts{'F', 32};
    case SF_FORMAT_DOUBLE: return SubtypeFacts{'F', 64};
    default: return std::nullopt;
  }
}

std::string file_type_of(int major, int subtype) {
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64: return "WAVE";
    // Float samples make the type AIFC, in step with afconvert, which refuses them for plain AIFF.
    case SF_FORMAT_AIFF: return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE ? "AIFC" : "AIFF";
    case SF_FORMAT_CAF: return "caff";
    case SF_FORMAT_SD2: return "Sd2f";
    case SF_FORMAT_AU: return "NeXT";
    case SF_FORMAT_FLAC: return "flac";
    case SF_FORMAT_OGG: return "Ogg ";
    case SF_FORMAT_MPEG: return "MPG3";
    default: return "????";
  }
}

std::string codec_of(int subtype) {
  if (subtype_facts(subtype)) return "lpcm";
  switch (subtype) {
    case SF_FORMAT_MPEG_LAYER_III: return ".mp3";
    case SF_FORMAT_VORBIS: return "vorb";
    case SF_FORMAT_OPUS: return "opus";
    case SF_FORMAT_ALAW: return "alaw";
    case SF_FORMAT_ULAW: return "ulaw";
    default: return "????";
  }
}

// An explicit byte order in the format wins. Without one the container decides: a 16-bit AIFF
// counts as big-endian and a WAV as little-endian.
bool is_big_endian(const SF_INFO& info) {
  const int endian = info.format & SF_FORMAT_ENDMASK;
  if (endian == SF_ENDIAN_BIG) return true;
  if (endian == SF_ENDIAN_LITTLE) return false;
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_SD2:
    case SF_FORMAT_CAF: return true;
    default: return false;
  }
}

// FFmpeg's prober on a source libsndfile cannot read (MP3 on older builds, AAC, M4A).
std::optional<Description> probe_with_ffprobe(const std::string& path, std::string& error) {
  const std::string entries = "stream=codec_name,sample_rate,channels,bits_per_raw_sample:format=format_name";
  auto text = run_capture({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entries, "-of",
                           "default=noprint_wrappers=1", path},
                          error);
  if (!text) return std::nullopt;
  std::map<std::string, std::string> values;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // Only the first equals sign splits the line, so a value may contain more of them.
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // The container's format_name can be printed even when no audio stream was selected, so the
  // codec name is what proves there is one.
  if (!values.contains("codec_name")) {
    error = "no audio stream";
    return std::nullopt;
  }
  Description out;
  const std::string codec = values["codec_name"];
  const std::string format = values["format_name"];
  // A missing key gives an empty string here, which atoi turns into 0.
  out.channels = std::atoi(values["channels"].c_str());
  out.rate = std::atoi(values["sample_rate"].c_str());
  if (codec == "aac") {
    out.codec = "aac ";
    // ffprobe names this family of containers with a comma-separated list that includes mp4, hence
    // the search within the text rather than a comparison.
    out.file_type = format.find("mp4") != std::string::npos ? "m4af" : "adts";
  } else if (codec == "mp3") {
    out.codec = ".mp3";
    out.file_type = "MPG3";
  } else if (codec == "alac" || codec == "flac") {
    out.codec = codec;
    out.file_type = format.find("mp4") != std::string::npos ? "m4af" : "flac";
    const int raw = std::atoi(values["bits_per_raw_sample"].c_str());
    out.kind = 'I';
    // A reported depth of 24 is kept; a missing or non-numeric one reads as 0 and becomes 16.
    out.bits = raw > 0 ? raw : 16;
  } else {
    out.codec = codec;
    out.file_type = "????";
  }
  return out;
}

}  // namespace

// "/a/b.sd2" becomes "/a/._b.sd2", and a bare "b.sd2" becomes "._b.sd2".
std::string sidecar_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "._" + path;
  return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
}

// Runs argv[0], looked up in PATH, and returns its standard output if it exits with 0. argv must
// have at least one element.
std::optional<std::string> run_capture(const std::vector<std::string>& argv, std::string& error) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 puts at 1
  // and 2 don't carry the flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself instead of setting errno, so started is what goes
  // to strerror below.
  const int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (started != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    error = argv[0] + ": " + std::strerror(started);
    return std::nullopt;
  }
  std::string diagnostics;
  // Both pipes are drained at once, because a child blocked on a full error pipe would never
  // finish the output awaited here. The parent's write ends had to be closed first, or neither
  // read would see the end.
  std::thread reader([&] { diagnostics = read_all(err_pipe[0]); });
  std::string output = read_all(out_pipe[0]);
  // diagnostics belongs to the thread until this join.
  reader.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal fails as well as one with a non-zero status, and its partial output
  // is dropped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!diagnostics.empty() && (diagnostics.back() == '\n' || diagnostics.back() == ' ')) diagnostics.pop_back();
    error = diagnostics.empty() ? argv[0] + " failed" : diagnostics;
    return std::nullopt;
  }
  return output;
}

// The file is left behind, empty and closed, and the caller has to delete it.
std::optional<std::string> temporary_file(const std::string& extension, std::string& error) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern =
      std::string(folder != nullptr && folder[0] == '/' ? folder : "/tmp") + "/morphelio-shim-XXXXXX." + extension;
  // The suffix length counts the dot, so "wav" gives 4. The X characters are replaced within
  // pattern, which then holds the real name.
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(extension.size() + 1));
  if (fd < 0) {
    error = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return std::nullopt;
  }
  ::close(fd);
  return pattern;
}

std::optional<Description> describe(const std::string& path, std::string& error) {
  // Checked first so that a missing or unreadable file is reported with the system's reason and
  // not with the complaints of two decoders.
  if (::access(path.c_str(), R_OK) != 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  SF_INFO info{};
  if (SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info)) {
    sf_close(file);
    Description out;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    out.file_type = file_type_of(info.format & SF_FORMAT_TYPEMASK, subtype);
    // libsndfile gives FLAC a PCM subtype, which codec_of would call lpcm. The subtype still
    // supplies the depth below, so a 24-bit FLAC gets "flac", 'I' and 24.
    out.codec = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "flac" : codec_of(subtype);
    out.channels = info.channels;
    out.rate = info.samplerate;
    out.frames = info.frames;
    if (auto facts = subtype_facts(subtype)) {
      out.kind = facts->kind;
      out.bits = facts->bits;
      out.is_unsigned = facts->is_unsigned;
    }
    out.big_endian = is_big_endian(info);
    return out;
  }
  // Copied before the probe runs, so that the final message can give both reasons.
  std::string libsndfile_reason = sf_strerror(nullptr);
  auto probed = probe_with_ffprobe(path, error);
  if (!probed) error = libsndfile_reason + (error.empty() ? "" : "; " + error);
  return probed;
}

std::optional<Reader> Reader::open(const std::string& path, std::string& error) {
  Reader reader;
  reader.file_ = sf_open(path.c_str(), SFM_READ, &reader.info_);
  if (reader.file_ != nullptr) return reader;
  const std::string libsndfile_reason = sf_strerror(nullptr);
  auto decoded = temporary_file("wav", error);
  if (!decoded) return std::nullopt;
  // Stored before ffmpeg runs, so that from here on each early return deletes the file through the
  // destructor.
  reader.decoded_ = *decoded;
  std::string reason;
  // The temporary file already exists, so -y is needed to let ffmpeg overwrite it.
  if (!run_capture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-vn", "-map", "0:a:0", "-c:a", "pcm_f32le",
                    "-f", "wav", *decoded},
                   reason)) {
    error = libsndfile_reason + "; " + reason;
    return std::nullopt;
  }
  // libsndfile expects a zeroed format when it opens a file for reading, so whatever the failed
  // attempt left is cleared.
  reader.info_ = {};
  reader.file_ = sf_open(decoded->c_str(), SFM_READ, &reader.info_);
  if (reader.file_ == nullptr) {
    error = sf_strerror(nullptr);
    return std::nullopt;
  }
  return reader;
}

// Emptying the source matters because open returns its local reader by moving it into the
// optional; otherwise that local's destructor would close the handle and delete the decoded file
// still in use.
Reader::Reader(Reader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), info_(other.info_), decoded_(std::exchange(other.decoded_, {})) {}

Reader::~Reader() {
  if (file_ != nullptr) sf_close(file_);
  if (!decoded_.empty()) ::unlink(decoded_.c_str());
}

}  // namespace mph::shims::audio
