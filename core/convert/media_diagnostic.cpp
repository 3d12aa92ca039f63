/*
 * Turns the text ffmpeg prints about its inputs and progress into a MediaStreamProbe, and that
 * into JSON. media_streams_from_ffmpeg_diagnostic drives the work: it cuts the text into lines,
 * hands input stream lines to the audio and video parsers, then goes over the same text again for
 * decoded time, frames, audio bytes and duration. The helpers slice string_views out of the text
 * they are given, and what enters a result is copied. A detail that cannot be read becomes an
 * empty optional, shown as null in the JSON, while a stream without a readable index or codec is
 * dropped.
 */
#include "core/convert/media_diagnostic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace mph::convert {
namespace {

using nlohmann::ordered_json;

// Narrower than space_at_start: no vertical tab and no multi-byte spaces. Words are cut with this
// set, trimming uses the wider one.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a Unicode white-space character at the start of `text`, 0 when there is none there.
std::size_t space_at_start(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto wide : kWide) {
    if (text.starts_with(wide)) return wide.size();
  }
  return 0;
}

// Tries tails of one to three bytes, the lengths of the spaces listed above, and needs the match
// to fill the tail exactly. A last byte of 0xA0 alone is no match, so the end of another UTF-8
// character is not cut off; with 0xC2 before it, the two bytes go together.
std::size_t space_at_end(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const auto tail = text.substr(text.size() - length);
    if (space_at_start(tail) == length) return length;
  }
  return 0;
}

std::string_view trim_start(std::string_view text) {
  while (const auto n = space_at_start(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  while (const auto n = space_at_end(text)) text.remove_suffix(n);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Lines end at line feeds, one carriage return before it dropped; a final line feed starts no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Keeps empty parts, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and empty
// text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !ascii_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::optional<std::string_view> last_word(std::string_view text) {
  auto words = words_of(text);
  if (words.empty()) return std::nullopt;
  return words.back();
}

// Unsigned decimal with one optional leading "+", digits only, within T.
template <class T>
std::optional<T> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), ascii_digit)) return std::nullopt;
  T value{};
  // from_chars reports overflow instead of wrapping: for a 16-bit T, "65535" is read and "65536"
  // gives no value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A floating-point number as a whole: an optional sign, digits with an optional point and exponent, or
// "inf" / "nan" (which the callers then refuse as not finite).
std::optional<double> decimal_number(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars accepts a "-" of its own, so without this test "--5" would come out as 5 and "+-5"
  // as -5.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// `line` has to begin with "Stream #", which is skipped by length without being compared, and
// `marker` is where ": Audio:" or ": Video:" starts. For "Stream #0:1[0x101](eng): Audio: aac" the
// text between is "0:1[0x101](eng)", and the cut at the first bracket leaves "0:1".
std::optional<std::string> parse_stream_index(std::string_view line, std::size_t marker) {
  constexpr std::size_t kPrefix = std::string_view("Stream #").size();
  if (marker < kPrefix || marker > line.size()) return std::nullopt;
  auto index = trim(line.substr(kPrefix, marker - kPrefix));
  // A missing bracket gives npos, the largest size, so min picks whichever bracket is present, and
  // with neither the text stays whole.
  index = trim(index.substr(0, std::min(index.find('['), index.find('('))));
  if (index.empty() || !std::all_of(index.begin(), index.end(), [](char c) { return ascii_digit(c) || c == ':'; })) {
    return std::nullopt;
  }
  return std::string(index);
}

// Takes the first word, ended by a space or comma: "h264 (High), yuv420p" gives "h264". One
// character outside the allowed set refuses the whole codec, and the stream parsers then drop the
// stream.
std::optional<std::string> parse_codec(std::string_view description) {
  description = trim_start(description);
  std::size_t end = 0;
  while (end < description.size() && !ascii_space(description[end]) && description[end] != ',') ++end;
  const auto codec = description.substr(0, end);
  const auto allowed = [](char c) { return ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; };
  if (codec.empty() || !std::all_of(codec.begin(), codec.end(), allowed)) return std::nullopt;
  return std::string(codec);
}

// Looks at the first occurrence of the marker alone and takes the word just before it: with "
// fps", "1280x720, 29.97 fps, 30 tbr" gives 29.97. Zero passes; negative and non-finite values do
// not.
std::optional<double> parse_number_before_marker(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto word = last_word(text.substr(0, at));
  if (!word) return std::nullopt;
  const auto value = decimal_number(*word);
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return value;
}

// The value of the last progress line "key=value" that holds one (not "N/A"), lines split at CR and LF.
std::optional<std::string_view> last_progress_value(std::string_view text, std::string_view key) {
  // Walks backwards so that the newest report wins: after "frame=10" and "frame=25" the answer is
  // "25". A later line with an empty or "N/A" value is passed over in favour of an earlier one.
  std::size_t end = text.size();
  for (;;) {
    // At end 0 nothing is left to search, and end - 1 would wrap to npos and make find_last_of
    // start over from the end of the text.
    const auto cut = end == 0 ? std::string_view::npos : text.find_last_of("\r\n", end - 1);
    const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    const auto piece = trim(text.substr(start, end - start));
    if (piece.starts_with(key)) {
      const auto value = trim(piece.substr(key.size()));
      if (!value.empty() && value != "N/A") return value;
    }
    if (cut == std::string_view::npos) return std::nullopt;
    end = cut;
  }
}

// The channel count of one comma field of an audio description, when it gives one.
std::optional<std::uint16_t> channel_count(std::string_view field) {
  const std::string copy = lower(field);
  const auto count_before = [&](std::size_t at) -> std::optional<std::uint16_t> {
    const auto word = last_word(std::string_view(copy).substr(0, at));
    if (!word) return std::nullopt;
    auto count = unsigned_decimal<std::uint16_t>(*word);
    if (!count || *count == 0) return std::nullopt;
    return count;
  };
  // The marker has to close the field or be followed by a parenthesis. In "6 channels" the search
  // for " channel" leaves "s" and fails, so the plural is tried next and gives 6.
  const auto ends_a_count = [&](std::string_view marker) -> std::optional<std::size_t> {
    const auto at = copy.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto after = trim_start(std::string_view(copy).substr(at + marker.size()));
    if (after.empty() || after.starts_with('(')) return at;
    return std::nullopt;
  };
  if (auto at = ends_a_count(" channel")) return count_before(*at);
  if (auto at = ends_a_count(" channels")) return count_before(*at);
  static constexpr std::pair<std::string_view, std::uint16_t> kLayouts[] = {
      {"mono", 1}, {"stereo", 2}, {"2.1", 3}, {"3.0", 3},       {"4.0", 4}, {"quad", 4},
      {"5.0", 5},  {"5.1", 6},    {"6.1", 7}, {"hexagonal", 6}, {"7.1", 8}, {"octagonal", 8}};
  // A qualifier in parentheses is cut off first, so "5.1(side)" matches "5.1" and counts 6
  // channels. The comparison is for equality, so a longer word that merely contains a layout name
  // does not match.
  const auto name = std::string_view(copy).substr(0, copy.find('('));
  for (const auto& [layout, count] : kLayouts) {
    if (name == layout) return count;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> sample_rate_of(std::string_view field) {
  std::optional<double> rate;
  // The space belongs to the suffix, so "44.1 kHz" cannot match " Hz"; it is read as 44.1 and
  // scaled to 44100.
  if (field.ends_with(" kHz")) {
    auto value = decimal_number(trim(field.substr(0, field.size() - 4)));
    if (value) rate = *value * 1000;
  } else if (field.ends_with(" Hz")) {
    rate = decimal_number(trim(field.substr(0, field.size() - 3)));
  }
  // The range is tested before the cast, because converting a double outside the target's range is
  // undefined behaviour.
  if (!rate || !std::isfinite(*rate) || *rate <= 0 || *rate > 4294967295.0) return std::nullopt;
  return static_cast<std::uint32_t>(std::round(*rate));
}

// Index and codec are required. The rest is recognised by its shape, not its position, so a
// missing field does not shift the others: "aac (LC), 48000 Hz, stereo, fltp, 128 kb/s" gives
// 48000, 2 channels and "fltp".
std::optional<AudioStreamDetails> parse_audio_stream(std::string_view line) {
  constexpr std::string_view kMarker = ": Audio:";
  const auto at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto description = trim(line.substr(at + kMarker.size()));
  auto index = parse_stream_index(line, at);
  if (!index) return std::nullopt;
  auto codec = parse_codec(description);
  if (!codec) return std::nullopt;
  AudioStreamDetails audio{std::move(*index), std::move(*codec)};

  std::vector<std::string_view> fields;
  for (auto field : split(description, ',')) fields.push_back(trim(field));
  for (auto field : fields) {
    if (auto count = channel_count(field)) {
      audio.channels = count;
      audio.channel_layout = std::string(field);
      break;
    }
  }
  for (auto field : fields) {
    if ((audio.sample_rate = sample_rate_of(field))) break;
  }
  static constexpr std::string_view kSampleFormats[] = {"u8",  "s16",  "s32",  "s64",  "flt",  "dbl",
                                                        "u8p", "s16p", "s32p", "s64p", "fltp", "dblp"};
  for (auto field : fields) {
    std::size_t end = 0;
    while (end < field.size() && !ascii_space(field[end]) && field[end] != '(') ++end;
    const auto name = field.substr(0, end);
    if (std::find(std::begin(kSampleFormats), std::end(kSampleFormats), name) != std::end(kSampleFormats)) {
      audio.sample_format = std::string(name);
      break;
    }
  }
  // Cutting at "(" puts the number at the front of its piece: "s32 (24 bit)" yields "24 bit)", and
  // the part before " bit)" is 24.
  for (auto piece : split(description, '(')) {
    const auto bit = piece.find(" bit)");
    if (bit == std::string_view::npos) continue;
    if ((audio.bits_per_raw_sample = unsigned_decimal<std::uint32_t>(trim(piece.substr(0, bit))))) break;
  }
  return audio;
}

// |p - q| * 2000 <= max(p, q): the two agree within one part in 2000.
bool agree(unsigned __int128 p, unsigned __int128 q) {
  // The smaller is taken from the larger because the type is unsigned. The largest products passed
  // in have three 32-bit factors, so they stay under 2^96 and multiplying by 2000 still fits in
  // 128 bits. 2000 and 2001 agree, 1000 and 1001 do not.
  const auto difference = p > q ? p - q : q - p;
  return difference * 2000 <= std::max(p, q);
}

bool ratios_agree(const ParsedAspectRatio& a, const ParsedAspectRatio& b) {
  return agree(static_cast<unsigned __int128>(a.numerator) * b.denominator,
               static_cast<unsigned __int128>(b.numerator) * a.denominator);
}

struct Aspect {
  AspectMetadataState state = AspectMetadataState::Absent;
  std::optional<std::string> sample;
  std::optional<std::string> display;
};

// Expects the markers in strict SAR, DAR, SAR, DAR order, since a line can state the pair more
// than once. Absent means neither marker occurs; a lone, misordered, unreadable or contradictory
// value makes the result Invalid, with both texts left empty. When the values hold together, the
// last pair is returned as printed.
Aspect parse_stream_aspect_metadata(std::string_view description, std::optional<std::uint32_t> width,
                                    std::optional<std::uint32_t> height) {
  const auto sar_at = aspect_marker_positions(description, "SAR ");
  const auto dar_at = aspect_marker_positions(description, "DAR ");
  if (sar_at.empty() && dar_at.empty()) return {};
  if (sar_at.empty() || sar_at.size() != dar_at.size()) return {AspectMetadataState::Invalid};
  for (std::size_t i = 0; i < sar_at.size(); ++i) {
    if (sar_at[i] > dar_at[i]) return {AspectMetadataState::Invalid};
    // Pair i must be finished before pair i + 1 starts; without this, the order SAR, SAR, DAR, DAR
    // would pass the other checks.
    if (i + 1 < sar_at.size() && dar_at[i] > sar_at[i + 1]) return {AspectMetadataState::Invalid};
  }
  const auto sar = aspect_values(description, "SAR ", sar_at);
  const auto dar = aspect_values(description, "DAR ", dar_at);
  if (!sar || !dar) return {AspectMetadataState::Invalid};
  // Repeated values have to agree, SAR with SAR and DAR with DAR. Comparing with the first one
  // alone would not do: two values can both be within tolerance of it and still be too far from
  // each other.
  for (const auto* list : {&*sar, &*dar}) {
    for (const auto& a : *list) {
      for (const auto& b : *list) {
        if (!ratios_agree(a, b)) return {AspectMetadataState::Invalid};
      }
    }
  }
  if (width && height) {
    for (std::size_t i = 0; i < sar->size(); ++i) {
      const auto& s = (*sar)[i];
      const auto& d = (*dar)[i];
      // Tests that SAR * width / height equals DAR, with the divisions multiplied out so that no
      // rounding enters. For 720x576 with SAR 16:15 and DAR 4:3, p is 16 * 720 * 3 = 34560 and q
      // is 15 * 576 * 4 = 34560.
      const auto p = static_cast<unsigned __int128>(s.numerator) * *width * d.denominator;
      const auto q = static_cast<unsigned __int128>(s.denominator) * *height * d.numerator;
      if (!agree(p, q)) return {AspectMetadataState::Invalid};
    }
  }
  return {AspectMetadataState::Explicit, sar->back().text, dar->back().text};
}

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json();
}

}  // namespace

std::string_view aspect_state_name(AspectMetadataState state) {
  switch (state) {
    case AspectMetadataState::Absent: return "absent";
    case AspectMetadataState::Explicit: return "explicit";
    case AspectMetadataState::Invalid: return "invalid";
  }
  return "absent";
}

ordered_json AudioStreamDetails::to_json() const {
  ordered_json out;
  out["streamIndex"] = stream_index;
  out["codec"] = codec;
  out["sampleRate"] = optional_json(sample_rate);
  out["channels"] = optional_json(channels);
  out["channelLayout"] = optional_json(channel_layout);
  out["sampleFormat"] = optional_json(sample_format);
  out["bitsPerRawSample"] = optional_json(bits_per_raw_sample);
  return out;
}

ordered_json VideoStreamDetails::to_json() const {
  ordered_json out;
  out["streamIndex"] = stream_index;
  out["codec"] = codec;
  out["pixelFormat"] = optional_json(pixel_format);
  out["width"] = optional_json(width);
  out["height"] = optional_json(height);
  out["frameRate"] = optional_json(frame_rate);
  out["sampleAspectRatio"] = optional_json(sample_aspect_ratio);
  out["displayAspectRatio"] = optional_json(display_aspect_ratio);
  // The state is written beside the two ratios because a null ratio alone does not tell absent
  // metadata from invalid metadata.
  out["aspectMetadataState"] = std::string(aspect_state_name(aspect_state));
  return out;
}

ordered_json MediaStreamProbe::to_json() const {
  ordered_json out;
  out["audioStreams"] = audio.size();
  out["videoStreams"] = video.size();
  // ordered_json keeps its members in a vector, so adding a key can move the earlier values and
  // leave references to them dangling. Each array is therefore filled before the next key is
  // added; keep that order when adding keys.
  auto& audio_codecs = out["audioCodecs"] = ordered_json::array();
  for (const auto& stream : audio) audio_codecs.push_back(stream.codec);
  auto& video_codecs = out["videoCodecs"] = ordered_json::array();
  for (const auto& stream : video) video_codecs.push_back(stream.codec);
  auto& audio_details = out["audioStreamDetails"] = ordered_json::array();
  for (const auto& stream : audio) audio_details.push_back(stream.to_json());
  auto& video_details = out["videoStreamDetails"] = ordered_json::array();
  for (const auto& stream : video) video_details.push_back(stream.to_json());
  out["durationSeconds"] = optional_json(duration_seconds);
  out["decodedDurationSeconds"] = optional_json(decoded_duration_seconds);
  out["decodedVideoFrames"] = optional_json(decoded_video_frames);
  out["decodedAudioBytes"] = optional_json(decoded_audio_bytes);
  out["decodeSucceeded"] = decode_succeeded;
  return out;
}

// Reads hours:minutes:seconds, so "00:01:02.50" gives 0 + 60 + 2.5 = 62.5. Minutes stop at 59 and
// seconds stay below 60, while hours may be as large as 64 bits allow. "N/A" is a single field and
// a leading minus fails the unsigned read of the hours, so both give no value.
std::optional<double> parse_ffmpeg_timestamp(std::string_view text) {
  const auto fields = split(trim(text), ':');
  if (fields.size() != 3) return std::nullopt;
  const auto hours = unsigned_decimal<std::uint64_t>(fields[0]);
  const auto minutes = unsigned_decimal<std::uint64_t>(fields[1]);
  const auto seconds = decimal_number(fields[2]);
  if (!hours || !minutes || !seconds || *minutes > 59 || !std::isfinite(*seconds) || *seconds < 0 || *seconds >= 60) {
    return std::nullopt;
  }
  return static_cast<double>(*hours) * 3600.0 + static_cast<double>(*minutes) * 60.0 + *seconds;
}

// `position` is where the marker starts, as aspect_marker_positions reports it. From "DAR 16:9],
// 25 fps" the word is "16:9],", the closing punctuation is dropped and "16:9" is split at its
// single colon. A zero on either side is refused. The text is kept as printed, not reduced.
std::optional<ParsedAspectRatio> parse_stream_aspect_ratio_at(std::string_view text, std::size_t position,
                                                              std::size_t marker_length) {
  if (position + marker_length > text.size()) return std::nullopt;
  auto rest = text.substr(position + marker_length);
  std::size_t start = 0;
  while (start < rest.size() && ascii_space(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !ascii_space(rest[end])) ++end;
  auto word = rest.substr(start, end - start);
  while (!word.empty() && (word.back() == ',' || word.back() == ']' || word.back() == ';')) word.remove_suffix(1);
  const auto colon = word.find(':');
  if (colon == std::string_view::npos || word.find(':', colon + 1) != std::string_view::npos || colon == 0 ||
      colon + 1 == word.size()) {
    return std::nullopt;
  }
  const auto digits_only = [](std::string_view part) { return std::all_of(part.begin(), part.end(), ascii_digit); };
  const auto left = word.substr(0, colon);
  const auto right = word.substr(colon + 1);
  // unsigned_decimal would let a leading "+" through, so the digits are checked here first.
  if (!digits_only(left) || !digits_only(right)) return std::nullopt;
  const auto numerator = unsigned_decimal<std::uint32_t>(left);
  const auto denominator = unsigned_decimal<std::uint32_t>(right);
  if (!numerator || !denominator || *numerator == 0 || *denominator == 0) return std::nullopt;
  return ParsedAspectRatio{std::string(word), *numerator, *denominator};
}

// Returns ascending offsets of matches that do not overlap; the SAR and DAR pairing depends on
// that order. `marker` must not be empty, because the search advances by its length.
std::vector<std::size_t> aspect_marker_positions(std::string_view line, std::string_view marker) {
  std::vector<std::size_t> positions;
  for (auto at = line.find(marker); at != std::string_view::npos; at = line.find(marker, at + marker.size())) {
    positions.push_back(at);
  }
  return positions;
}

// One unreadable ratio discards the whole list, so a returned list matches `positions` entry for
// entry.
std::optional<std::vector<ParsedAspectRatio>> aspect_values(std::string_view line, std::string_view marker,
                                                            const std::vector<std::size_t>& positions) {
  std::vector<ParsedAspectRatio> values;
  for (const auto at : positions) {
    auto value = parse_stream_aspect_ratio_at(line, at, marker.size());
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  return values;
}

// The size is searched for among the words of the fields, the pixel format is taken from the
// second field and the rate is found by its unit. "h264 (High), yuv420p(tv), 1920x1080, 25 fps"
// gives 1920, 1080, "yuv420p" and 25.
std::optional<VideoStreamDetails> parse_video_stream(std::string_view line) {
  constexpr std::string_view kMarker = ": Video:";
  const auto at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto description = trim(line.substr(at + kMarker.size()));
  const auto fields = split(description, ',');

  std::optional<std::uint32_t> width, height;
  for (auto field : fields) {
    for (auto word : words_of(field)) {
      while (!word.empty() && !ascii_alnum(word.front())) word.remove_prefix(1);
      while (!word.empty() && !ascii_alnum(word.back())) word.remove_suffix(1);
      const auto x = word.find('x');
      if (x == std::string_view::npos || x == 0 || x + 1 == word.size()) continue;
      const auto digits_only = [](std::string_view part) { return std::all_of(part.begin(), part.end(), ascii_digit); };
      const auto w = word.substr(0, x);
      const auto h = word.substr(x + 1);
      if (!digits_only(w) || !digits_only(h)) continue;
      const auto wide = unsigned_decimal<std::uint32_t>(w);
      const auto high = unsigned_decimal<std::uint32_t>(h);
      // The zero test also weeds out hexadecimal tags: "0x31637661" has the form of a size with
      // width 0.
      if (!wide || !high || *wide == 0 || *high == 0) continue;
      width = wide;
      height = high;
      break;
    }
    if (width) break;
  }

  auto aspect = parse_stream_aspect_metadata(description, width, height);
  auto index = parse_stream_index(line, at);
  if (!index) return std::nullopt;
  auto codec = parse_codec(description);
  if (!codec) return std::nullopt;
  VideoStreamDetails video{std::move(*index), std::move(*codec)};
  video.width = width;
  video.height = height;
  video.aspect_state = aspect.state;
  video.sample_aspect_ratio = std::move(aspect.sample);
  video.display_aspect_ratio = std::move(aspect.display);

  if (fields.size() > 1) {
    // The split ignores parentheses, so "yuv420p(tv, bt709)" arrives here as "yuv420p(tv";
    // stopping at the parenthesis recovers the name.
    const auto field = trim(fields[1]);
    std::size_t end = 0;
    while (end < field.size() && !ascii_space(field[end]) && field[end] != '(') ++end;
    const auto format = field.substr(0, end);
    const auto allowed = [](char c) { return ascii_alnum(c) || c == '_'; };
    if (!format.empty() && format != "none" && std::all_of(format.begin(), format.end(), allowed)) {
      video.pixel_format = std::string(format);
    }
  }

  auto rate = parse_number_before_marker(description, " fps");
  // Consulted when no usable number stands before " fps".
  if (!rate) rate = parse_number_before_marker(description, " tbr");
  if (rate && *rate > 0) video.frame_rate = rate;
  return video;
}

// Adds an entry for a parsed video stream even when its format is empty, so that an index in the
// list remains the stream's position among the output videos.
std::vector<std::optional<std::string>> output_pixel_formats(std::string_view text_after_output) {
  std::vector<std::optional<std::string>> formats;
  for (auto line : lines_of(text_after_output)) {
    if (auto video = parse_video_stream(trim_start(line))) formats.push_back(std::move(video->pixel_format));
  }
  return formats;
}

// `decoded` is the caller's word on whether decoding succeeded: it is copied into the result and
// enables the pixel format correction. The progress values are read in either case.
MediaStreamProbe media_streams_from_ffmpeg_diagnostic(std::string_view text, bool decoded) {
  MediaStreamProbe probe;
  probe.decode_succeeded = decoded;
  const auto lines = lines_of(text);

  // Stream lines also occur under outputs and the stream mapping, so they count just between an
  // "Input #" header and the next line that closes the section. Several inputs add to the same
  // lists.
  bool in_input = false;
  for (auto raw : lines) {
    const auto line = trim_start(raw);
    if (line.starts_with("Input #")) {
      in_input = true;
    } else if (line.starts_with("Stream mapping:") || line.starts_with("Output #") || line.starts_with("Press [q]")) {
      in_input = false;
    } else if (in_input && line.starts_with("Stream #")) {
      if (line.find(": Audio:") != std::string_view::npos) {
        if (auto audio = parse_audio_stream(line)) probe.audio.push_back(std::move(*audio));
      } else if (auto video = parse_video_stream(line)) {
        probe.video.push_back(std::move(*video));
      }
    }
  }

  if (decoded) {
    if (const auto output = text.find("Output #"); output != std::string_view::npos) {
      const auto formats = output_pixel_formats(text.substr(output));
      for (std::size_t i = 0; i < formats.size() && i < probe.video.size(); ++i) {
        auto& input = probe.video[i];
        // Input and output videos are matched by position. A VP8 or VP9 input listed as yuv420p
        // whose output is yuva420p is recorded with the alpha format. Other output formats are
        // ignored, since they can be the product of a conversion.
        if ((input.codec == "vp8" || input.codec == "vp9") && formats[i] == "yuva420p") input.pixel_format = "yuva420p";
      }
    }
  }

  if (auto micros = last_progress_value(text, "out_time_us=")) {
    if (auto value = unsigned_decimal<std::uint64_t>(*micros)) {
      probe.decoded_duration_seconds = static_cast<double>(*value) / 1000000.0;
    }
  }
  // The clock form is the fallback when the microsecond value is missing or unreadable:
  // "out_time_us=2500000" and "out_time=00:00:02.500000" both give 2.5.
  if (!probe.decoded_duration_seconds) {
    if (auto time = last_progress_value(text, "out_time="))
      probe.decoded_duration_seconds = parse_ffmpeg_timestamp(*time);
  }
  if (auto frames = last_progress_value(text, "frame=")) {
    probe.decoded_video_frames = unsigned_decimal<std::uint64_t>(trim(*frames));
  }

  // Searches from the end and stops at the first line with a usable size; a line with no number or
  // an unknown unit is passed over. The lower-case "audio:" does not match the "Audio:" of stream
  // lines. "audio:172KiB" gives 172 * 1024 = 176128.
  for (auto line = lines.rbegin(); line != lines.rend() && !probe.decoded_audio_bytes; ++line) {
    const auto at = line->find("audio:");
    if (at == std::string_view::npos) continue;
    const auto words = words_of(line->substr(at + 6));
    if (words.empty()) continue;
    const auto word = trim(words.front());
    std::size_t end = 0;
    while (end < word.size() && (ascii_digit(word[end]) || word[end] == '.')) ++end;
    const auto number = end == 0 ? std::nullopt : decimal_number(word.substr(0, end));
    if (!number) continue;
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"", 1},     {"b", 1},      {"kb", 1000},     {"mb", 1000000},
        {"gb", 1e9}, {"kib", 1024}, {"mib", 1048576}, {"gib", 1073741824}};
    const std::string unit = lower(trim(word.substr(end)));
    const auto factor =
        std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& u) { return u.first == unit; });
    if (factor == std::end(kUnits)) continue;
    const double bytes = *number * factor->second;
    if (!std::isfinite(bytes) || bytes < 0 || bytes > 18446744073709551616.0) continue;
    const double rounded = std::round(bytes);
    // 2^64 itself rounds to a value one past the largest count; it stands for the largest.
    probe.decoded_audio_bytes = rounded >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : static_cast<std::uint64_t>(rounded);
  }

  // The first readable duration wins, so with several inputs it is that of the earliest one to
  // state it. "Duration: 00:01:30.50, start: 0.0" is cut at the comma and gives 90.5.
  for (auto raw : lines) {
    const auto at = raw.find("Duration:");
    if (at == std::string_view::npos) continue;
    auto rest = raw.substr(at + 9);
    rest = trim(rest.substr(0, rest.find(',')));
    if (rest == "N/A") continue;
    if ((probe.duration_seconds = parse_ffmpeg_timestamp(rest))) break;
  }
  return probe;
}

}  // namespace mph::convert
