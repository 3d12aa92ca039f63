// The full-decode media probe: FFmpeg decodes every audio and video stream of a file into its null output,
// and its diagnostic text tells what the file holds and how much of it decoded. Either the streams come
// back, or one sentence saying why the file did not decode.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/convert/media_diagnostic.h"

namespace mph::convert {

struct ProbeOptions {
  std::string ffmpeg;  // empty: the default FFmpeg
  std::string afinfo;  // empty: the bundle's afinfo
  // A decode still running after this has its process group killed and fails as ended by a signal.
  std::chrono::milliseconds decode_limit = std::chrono::minutes(30);
  std::chrono::milliseconds afinfo_limit = std::chrono::seconds(20);
};

// A probe that succeeds has decodeSucceeded true and at least one audio or video stream.
Result<MediaStreamProbe> probe_media_streams_blocking(const std::string& path, const ProbeOptions& options = {});

// What tells FFmpeg how to open the file, ending with "-i" and the path: transport streams by extension,
// SD2 audio as the raw signed PCM that afinfo describes. Only the SD2 case runs a program.
Result<std::vector<std::string>> ffmpeg_probe_input_arguments(const std::string& path,
                                                              const ProbeOptions& options = {});

// The integer standing right before the first `marker` ("16-bit", "2 ch", "44100 Hz"); trailing commas of
// that word are ignored.
std::optional<std::uint64_t> parse_number_before_text(std::string_view text, std::string_view marker,
                                                      std::uint64_t largest);

// The last `count` characters (Unicode scalar values) of UTF-8 text, or all of it.
std::string diagnostic_tail(std::string_view text, std::size_t count);

}  // namespace mph::convert
