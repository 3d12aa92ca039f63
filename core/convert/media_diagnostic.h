// What FFmpeg says about a media file, read from its diagnostic text at log level "info" without the banner:
// the input section's stream lines, the declared duration, and what a run decoded (progress blocks and the
// final size line). The reader is pure and never fails: what it cannot read stays absent or is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mph::convert {

enum class AspectMetadataState {
  Absent = 1,
  Explicit,
  Invalid,
};

std::string_view aspect_state_name(AspectMetadataState state);

struct AudioStreamDetails {
  std::string stream_index;  // as written after "Stream #", e.g. "0:1"
  std::string codec;
  std::optional<std::uint32_t> sample_rate;
  // Both present or both absent: the field that gave the count is the layout, as written.
  std::optional<std::uint16_t> channels;
  std::optional<std::string> channel_layout;
  std::optional<std::string> sample_format;
  std::optional<std::uint32_t> bits_per_raw_sample;  // "s32 (24 bit)" gives 24

  nlohmann::ordered_json to_json() const;
};

struct VideoStreamDetails {
  std::string stream_index;
  std::string codec;
  std::optional<std::string> pixel_format;
  std::optional<std::uint32_t> width;  // width and height both present or both absent
  std::optional<std::uint32_t> height;
  std::optional<double> frame_rate;  // above zero when present
  // Present exactly when the state is explicit.
  std::optional<std::string> sample_aspect_ratio;
  std::optional<std::string> display_aspect_ratio;
  AspectMetadataState aspect_state = AspectMetadataState::Absent;

  nlohmann::ordered_json to_json() const;
};

struct MediaStreamProbe {
  std::vector<AudioStreamDetails> audio;
  std::vector<VideoStreamDetails> video;
  std::optional<double> duration_seconds;
  std::optional<double> decoded_duration_seconds;
  std::optional<std::uint64_t> decoded_video_frames;
  std::optional<std::uint64_t> decoded_audio_bytes;
  bool decode_succeeded = false;

  // Every key always written, in a fixed order; absent values as null.
  nlohmann::ordered_json to_json() const;
};

// One ratio after a "SAR " or "DAR " marker: the word without its trailing punctuation and its two numbers.
struct ParsedAspectRatio {
  std::string text;
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
};

// The whole diagnostic text. `decoded` is copied into decode_succeeded and also lets the output section's
// pixel formats correct VP8/VP9 inputs whose alpha only the decoder run reveals.
MediaStreamProbe media_streams_from_ffmpeg_diagnostic(std::string_view text, bool decoded);

// One stream line, its leading white space already removed; nothing unless it is a readable video stream.
std::optional<VideoStreamDetails> parse_video_stream(std::string_view line);

// The ratio after the marker of `marker_length` bytes that starts at `position`.
std::optional<ParsedAspectRatio> parse_stream_aspect_ratio_at(std::string_view text, std::size_t position,
                                                              std::size_t marker_length);

// Where "SAR " (or "DAR ") starts in a line, left to right, without overlaps.
std::vector<std::size_t> aspect_marker_positions(std::string_view line, std::string_view marker);

// The values at those positions: all of them, or nothing as soon as one does not read.
std::optional<std::vector<ParsedAspectRatio>> aspect_values(std::string_view line, std::string_view marker,
                                                            const std::vector<std::size_t>& positions);

// The pixel formats of the video stream lines in the text after the first "Output #", in order; a line
// whose format does not read still takes its place.
std::vector<std::optional<std::string>> output_pixel_formats(std::string_view text_after_output);

// "01:02:03.5" in seconds; minutes up to 59, seconds from 0 to under 60, hours unbounded.
std::optional<double> parse_ffmpeg_timestamp(std::string_view text);

}  // namespace mph::convert
