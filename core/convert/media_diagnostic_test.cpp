// The diagnostic reader on FFmpeg's own wording, case by case; each case names the JSON fields it pins.
#include "core/convert/media_diagnostic.h"

#include <gtest/gtest.h>

#include <utility>

namespace mph::convert {
namespace {

using nlohmann::json;

// Sample FFmpeg output is passed through the diagnostic reader and the results are compared with
// fixed expectations, so a change in how a line is read shows up as a named case. The small string
// builders below produce stream lines and wrap them in an input section, because the reader takes
// stream details from that section alone. The first two tests go through the whole reader and its
// JSON form; the rest call the marker, ratio, pixel format and timestamp functions directly. The
// cases share no state and can be reordered or extended freely.
constexpr const char* kH264 =
    "Stream #0:0[0x1](und): Video: h264 (High), yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1 DAR 16:9], "
    "2997 kb/s, 29.97 fps, 29.97 tbr (default)";

// The "Input #0" header is what makes the reader accept the lines that follow as input streams.
// The stream text is passed without a final newline, since one is added here; a case can therefore
// append "Output #0" or "Stream mapping:" directly and have it start a line of its own. The fixed
// duration reads as 10 seconds.
std::string input_section(const std::string& streams) {
  return "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':\n  Duration: 00:00:10.00, start: 0.000000\n" + streams +
         "\n";
}

// The index is always 0:0 and the two leading spaces imitate FFmpeg's indentation, which the
// reader has to strip itself. No newline is added, so a caller that joins several lines must put
// one between them.
std::string video(const std::string& description) { return "  Stream #0:0: Video: " + description; }
// This uses index 0:1 and a language tag, so cases built with it also show that "(eng)" does not
// end up in the stream index.
std::string audio(const std::string& description) { return "  Stream #0:1(eng): Audio: " + description; }

// One run of the reader: the text, the decode flag handed to it, and the parts of the JSON that
// matter to the case. Fields that are not listed are not checked, so a new key in the output does
// not break existing cases.
struct Case {
  const char* what;
  std::string text;
  bool decoded;
  // A braced list of key and value pairs becomes a JSON object that must match whole, while a list
  // holding a single string becomes an array. A nullptr expects the key to be present and null,
  // which differs from the key being absent.
  std::vector<std::pair<const char*, json>> fields;  // JSON pointer and its value
};

// Covers the reader from text to JSON: which section a line belongs to, audio fields, aspect
// ratios, frame rate, pixel format correction, progress blocks, the declared duration and the
// final size line. Neighbouring cases often differ in one detail, such as the decode flag, to show
// which input decides the result.
TEST(MediaDiagnostic, ReadsFfmpegsWording) {
  // Some expected values need arithmetic. At 1920x1080 with SAR 1:1 the display ratio must be
  // 16:9, so 4:3 is a contradiction. DAR 16000:9001 is about 1.77758 against 1.77778 for 16:9, a
  // relative gap of 1 in 9001, well inside the 1 in 2000 allowed, so the pairs agree and the later
  // texts are reported. In the size lines "KiB" counts 1024 bytes but "kB" counts 1000: 1875KiB is
  // 1920000 bytes, 12.5MB is 12500000. An unreadable later size leaves the earlier one standing,
  // as 3kB followed by 7XB gives 3000.
  const std::vector<Case> cases = {
      {"empty text, not decoded",
       "",
       false,
       {{"/audioStreams", 0},
        {"/videoStreams", 0},
        {"/audioCodecs", json::array()},
        {"/videoStreamDetails", json::array()},
        {"/durationSeconds", nullptr},
        {"/decodedDurationSeconds", nullptr},
        {"/decodedVideoFrames", nullptr},
        {"/decodedAudioBytes", nullptr},
        {"/decodeSucceeded", false}}},
      {"empty text, decoded", "", true, {{"/decodeSucceeded", true}, {"/audioStreams", 0}}},
      {"stream lines outside the input section",
       audio("aac, 48000 Hz, stereo") + "\n" + input_section(audio("mp3, 44100 Hz, mono")) + "Stream mapping:\n" +
           audio("opus, 48000 Hz, stereo") + "\nOutput #0, null, to 'pipe:':\n" + audio("pcm_s16le, 48000 Hz, stereo"),
       true,
       {{"/audioStreams", 1}, {"/audioCodecs", {"mp3"}}}},
      {"aac in the input section",
       input_section("  Stream #0:1(eng): Audio: aac (LC), 48000 Hz, stereo, fltp, 128 kb/s (default)"),
       true,
       {{"/audioStreamDetails/0",
         {{"streamIndex", "0:1"},
          {"codec", "aac"},
          {"sampleRate", 48000},
          {"channels", 2},
          {"channelLayout", "stereo"},
          {"sampleFormat", "fltp"},
          {"bitsPerRawSample", nullptr}}}}},
      {"24-bit samples in a 32-bit format",
       input_section(audio("pcm_s24le, 44.1 kHz, 6 channels (FL+FR+FC+LFE+BL+BR), s32 (24 bit), 4233 kb/s")),
       true,
       {{"/audioStreamDetails/0/sampleRate", 44100},
        {"/audioStreamDetails/0/channels", 6},
        {"/audioStreamDetails/0/channelLayout", "6 channels (FL+FR+FC+LFE+BL+BR)"},
        {"/audioStreamDetails/0/sampleFormat", "s32"},
        {"/audioStreamDetails/0/bitsPerRawSample", 24}}},
      {"a zero count gives way to the next field",
       input_section(audio("pcm_s16le, 48000 Hz, 0 channels, stereo, s16")),
       true,
       {{"/audioStreamDetails/0/channels", 2}, {"/audioStreamDetails/0/channelLayout", "stereo"}}},
      {"an unknown layout gives no count",
       input_section(audio("pcm_s16le, 48000 Hz, 22.2, s16")),
       true,
       {{"/audioStreamDetails/0/channels", nullptr}, {"/audioStreamDetails/0/channelLayout", nullptr}}},
      {"a named layout with a variant",
       input_section(audio("ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s")),
       true,
       {{"/audioStreamDetails/0/channels", 6}, {"/audioStreamDetails/0/channelLayout", "5.1(side)"}}},
      {"h264 with explicit aspect",
       input_section(std::string("  ") + kH264),
       true,
       {{"/videoStreamDetails/0",
         {{"streamIndex", "0:0"},
          {"codec", "h264"},
          {"pixelFormat", "yuv420p"},
          {"width", 1920},
          {"height", 1080},
          {"frameRate", 29.97},
          {"sampleAspectRatio", "1:1"},
          {"displayAspectRatio", "16:9"},
          {"aspectMetadataState", "explicit"}}},
        {"/videoCodecs", {"h264"}}}},
      {"a display ratio the size contradicts",
       input_section(video("h264, yuv420p, 1920x1080 [SAR 1:1 DAR 4:3], 25 fps")),
       true,
       {{"/videoStreamDetails/0/aspectMetadataState", "invalid"},
        {"/videoStreamDetails/0/sampleAspectRatio", nullptr},
        {"/videoStreamDetails/0/displayAspectRatio", nullptr}}},
      {"without a size the ratios are not tested against it",
       input_section(video("h264, yuv420p, [SAR 1:1 DAR 4:3], 25 fps")),
       true,
       {{"/videoStreamDetails/0/aspectMetadataState", "explicit"},
        {"/videoStreamDetails/0/displayAspectRatio", "4:3"},
        {"/videoStreamDetails/0/width", nullptr}}},
      {"a second pair that disagrees",
       input_section(video("h264, yuv420p, 1920x1080 [SAR 1:1 DAR 16:9], SAR 4:3 DAR 64:27, 25 fps")),
       true,
       {{"/videoStreamDetails/0/aspectMetadataState", "invalid"}}},
      {"a second pair within one part in 2000 reports its own texts",
       input_section(video("h264, yuv420p, 1920x1080 [SAR 1:1 DAR 16:9], SAR 1000:1000 DAR 16000:9001, 25 fps")),
       true,
       {{"/videoStreamDetails/0/aspectMetadataState", "explicit"},
        {"/videoStreamDetails/0/sampleAspectRatio", "1000:1000"},
        {"/videoStreamDetails/0/displayAspectRatio", "16000:9001"}}},
      {"a display ratio without a sample ratio",
       input_section(video("h264, yuv420p, 1920x1080, DAR 16:9, 25 fps")),
       true,
       {{"/videoStreamDetails/0/aspectMetadataState", "invalid"}}},
      {"a sample ratio with a zero",
       input_section(video("h264, yuv420p, 1920x1080 [SAR 0:1 DAR 16:9], 25 fps")),
       true,
       {{"/videoStreamDetails/0/aspectMetadataState", "invalid"}}},
      {"no aspect markers at all",
       input_section(video("mjpeg, yuvj420p, 640x480, 25 tbr")),
       true,
       {{"/videoStreamDetails/0/aspectMetadataState", "absent"}}},
      {"a zero fps does not fall back to tbr",
       input_section(video("h264, yuv420p, 640x480, 0 fps, 25 tbr")),
       true,
       {{"/videoStreamDetails/0/frameRate", nullptr}}},
      {"tbr stands in for a missing fps",
       input_section(video("h264, yuv420p, 640x480, 25 tbr")),
       true,
       {{"/videoStreamDetails/0/frameRate", 25.0}}},
      {"a codec tag of hex digits is no size",
       input_section(video("h264 (avc1 / 0x31637661), yuv420p, 320x240, 25 fps")),
       true,
       {{"/videoStreamDetails/0/width", 320}, {"/videoStreamDetails/0/height", 240}}},
      {"VP9 alpha seen by the decoder",
       input_section(video("vp9, yuv420p(tv), 64x64, SAR 1:1 DAR 1:1, 25 fps")) +
           "Output #0, null, to 'pipe:':\n  Stream #0:0: Video: wrapped_avframe, yuva420p(tv), 64x64\n",
       true,
       {{"/videoStreamDetails/0/pixelFormat", "yuva420p"}}},
      {"VP9 alpha not looked for without a decode",
       input_section(video("vp9, yuv420p(tv), 64x64, 25 fps")) +
           "Output #0, null, to 'pipe:':\n  Stream #0:0: Video: wrapped_avframe, yuva420p(tv), 64x64\n",
       false,
       {{"/videoStreamDetails/0/pixelFormat", "yuv420p"}}},
      {"a deeper alpha format is not the one",
       input_section(video("vp9, yuv420p(tv), 64x64, 25 fps")) +
           "Output #0, null, to 'pipe:':\n  Stream #0:0: Video: wrapped_avframe, yuva420p10le, 64x64\n",
       true,
       {{"/videoStreamDetails/0/pixelFormat", "yuv420p"}}},
      {"the last progress block with a time",
       "frame=10\nout_time_us=2500000\nout_time=00:00:02.500000\nprogress=continue\nframe=12\nout_time_us=N/A\n"
       "out_time=N/A\nprogress=end\n",
       true,
       {{"/decodedDurationSeconds", 2.5}, {"/decodedVideoFrames", 12}}},
      {"out_time when out_time_us does not read",
       "out_time_us=-5\nout_time=00:01:00.250000\n",
       true,
       {{"/decodedDurationSeconds", 60.25}}},
      {"progress pieces split at carriage returns", "frame=3\rframe=4\r", true, {{"/decodedVideoFrames", 4}}},
      {"an unreadable duration gives way to a later one",
       "Duration: N/A, bitrate: N/A\nDuration: 00:01:02.50, start: 0.000000\n",
       true,
       {{"/durationSeconds", 62.5}}},
      {"sixty minutes do not read", "Duration: 00:60:00.00, start: 0.000000\n", true, {{"/durationSeconds", nullptr}}},
      {"binary units",
       "video:0KiB audio:1875KiB subtitle:0KiB other streams:0KiB\n",
       true,
       {{"/decodedAudioBytes", 1875 * 1024}}},
      {"decimal units", "video:0kB audio:12.5MB subtitle:0kB\n", true, {{"/decodedAudioBytes", 12500000}}},
      {"kb counts thousands", "audio:3kB\n", true, {{"/decodedAudioBytes", 3000}}},
      {"an unknown unit gives way to the line before", "audio:3kB\naudio:7XB\n", true, {{"/decodedAudioBytes", 3000}}},
      {"a final line with CRLF", "video:0kB audio:2kB subtitle:0kB\r\n", true, {{"/decodedAudioBytes", 2000}}},
  };
  for (const auto& c : cases) {
    // Dumping and parsing again turns the ordered JSON into the plain kind used for the
    // expectations, whose objects compare without regard to key order. It also proves that the
    // output is valid JSON text. Key order has its own test below.
    const json probe = json::parse(media_streams_from_ffmpeg_diagnostic(c.text, c.decoded).to_json().dump());
    for (const auto& [pointer, expected] : c.fields) {
      // A pointer that leads nowhere yields the marker text instead of throwing, so a missing key
      // or stream fails this one expectation with its case name and the loop goes on. It also
      // keeps a missing key from passing as null.
      EXPECT_EQ(probe.value(json::json_pointer(pointer), json("<missing>")), expected) << c.what << " at " << pointer;
    }
  }
}

// Key order is part of the output's contract, and the comparison in the table test cannot see it.
// A key that is added, dropped or moved must be changed here as well.
TEST(MediaDiagnostic, WritesEveryKeyInItsOrder) {
  // One video and one audio line are needed so that both detail objects exist. The video line
  // lacks the usual indentation, hence the spaces in front, and the newline between the two keeps
  // them separate streams.
  const auto probe = media_streams_from_ffmpeg_diagnostic(
      input_section(std::string("  ") + kH264 + "\n" + audio("aac, 48000 Hz, stereo, fltp")), true);
  // Iterating over an ordered_json object follows insertion order, so the list shows the order in
  // which to_json wrote the keys. Passing a plain json here would sort them and defeat the test.
  const auto keys_of = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  };
  EXPECT_EQ(
      keys_of(probe.to_json()),
      (std::vector<std::string>{"audioStreams", "videoStreams", "audioCodecs", "videoCodecs", "audioStreamDetails",
                                "videoStreamDetails", "durationSeconds", "decodedDurationSeconds", "decodedVideoFrames",
                                "decodedAudioBytes", "decodeSucceeded"}));
  // at(0) throws when the stream was not read, which fails the test cleanly where plain indexing
  // would be undefined behaviour.
  EXPECT_EQ(keys_of(probe.video.at(0).to_json()),
            (std::vector<std::string>{"streamIndex", "codec", "pixelFormat", "width", "height", "frameRate",
                                      "sampleAspectRatio", "displayAspectRatio", "aspectMetadataState"}));
  EXPECT_EQ(keys_of(probe.audio.at(0).to_json()),
            (std::vector<std::string>{"streamIndex", "codec", "sampleRate", "channels", "channelLayout", "sampleFormat",
                                      "bitsPerRawSample"}));
}

// Runs the two steps in the order a caller uses them: the marker positions are found first and
// then handed on to have their values read. One bad value discards the good ones before it, as in
// the line where "1:1" is followed by "wide".
TEST(MediaDiagnostic, AspectValuesAreAllOrNothing) {
  struct Marked {
    std::string line;
    const char* marker;
    // Byte offsets of the marker's first letter. In "h264, 640x360 [SAR 1:1 DAR 16:9]" the bracket
    // is byte 14, so SAR starts at 15, and eight bytes later DAR starts at 23.
    std::vector<std::size_t> positions;
    // Nothing means that a marker was found whose ratio did not read; an empty list means that
    // there was no marker at all. The two must stay distinct, because a line without markers is
    // not an error.
    std::optional<std::vector<std::string>> values;
  };
  // The rejected ratios mark the limits: a zero on either side, a plus sign, a third number, and
  // 4294967296, which is one more than 32 bits can hold. Punctuation after the ratio, such as "]",
  // "," or ";", is dropped from the text.
  const std::vector<Marked> cases = {
      {"h264, 640x360 [SAR 1:1 DAR 16:9]", "SAR ", {15}, std::vector<std::string>{"1:1"}},
      {"h264, 640x360 [SAR 1:1 DAR 16:9]", "DAR ", {23}, std::vector<std::string>{"16:9"}},
      {"h264, 640x360, SAR 1:1 DAR 16:9, SAR wide DAR 16:9", "SAR ", {15, 33}, std::nullopt},
      {"h264, 640x360", "SAR ", {}, std::vector<std::string>{}},
      {"h264, SAR 0:1 DAR 16:9", "SAR ", {6}, std::nullopt},
      {"h264, SAR 1:0 DAR 16:9", "SAR ", {6}, std::nullopt},
      {"h264, SAR +1:1 DAR 16:9", "SAR ", {6}, std::nullopt},
      {"h264, SAR 1:1:1 DAR 16:9", "SAR ", {6}, std::nullopt},
      {"h264, SAR 4294967296:1", "SAR ", {6}, std::nullopt},
      {"h264, SAR 1:1; DAR 16:9", "SAR ", {6}, std::vector<std::string>{"1:1"}},
  };
  for (const auto& c : cases) {
    const auto positions = aspect_marker_positions(c.line, c.marker);
    EXPECT_EQ(positions, c.positions) << c.line;
    const auto values = aspect_values(c.line, c.marker, positions);
    // Only the texts are compared, since ParsedAspectRatio has no equality operator. The result
    // stays empty unless values were returned, and emplace turns an empty list into a present one,
    // which preserves the distinction the table relies on.
    std::optional<std::vector<std::string>> texts;
    if (values) {
      texts.emplace();
      for (const auto& value : *values) texts->push_back(value.text);
    }
    EXPECT_EQ(texts, c.values) << c.line << " " << c.marker;
  }
  // DAR starts at byte 9 and its marker is four bytes long, so reading begins at byte 13 with
  // "16:9]"; the closing bracket must not spoil the second number.
  const auto ratio = parse_stream_aspect_ratio_at("[SAR 1:1 DAR 16:9]", 9, 4);
  ASSERT_TRUE(ratio);
  EXPECT_EQ(ratio->numerator, 16u);
  EXPECT_EQ(ratio->denominator, 9u);
}

// Places matter because a caller can pair the formats with input streams by order. The audio line
// takes no place, "none" takes one without giving a format, and the comma inside "(tv,
// progressive)" does not split the field.
TEST(MediaDiagnostic, OutputPixelFormatsKeepTheirPlaces) {
  const auto formats = output_pixel_formats(
      "Output #0, null, to 'pipe:':\n  Stream #0:0: Video: wrapped_avframe, yuva420p, 64x64\n"
      "  Stream #0:1: Audio: pcm_s16le, 48000 Hz, stereo\n  Stream #0:2: Video: wrapped_avframe, none, 64x64\r\n"
      "  Stream #0:3: Video: wrapped_avframe, yuv420p(tv, progressive), 64x64\n");
  EXPECT_EQ(formats, (std::vector<std::optional<std::string>>{"yuva420p", std::nullopt, "yuv420p"}));
}

// Seconds are hours times 3600 plus minutes times 60 plus the rest, so "+1:+2:3" is 3600 + 120 + 3
// = 3723. Surrounding blanks and plus signs are accepted; negative parts, "inf", and anything
// other than three parts are not.
TEST(MediaDiagnostic, Timestamps) {
  const std::vector<std::pair<const char*, std::optional<double>>> cases = {
      {"00:01:02.50", 62.5}, {" 100:00:00 ", 360000.0},
      {"+1:+2:3", 3723.0},   {"00:59:59.999", 3599.999},
      {"00:60:00", {}},      {"00:00:60", {}},
      {"-1:00:00", {}},      {"00:-1:00", {}},
      {"00:00:-1", {}},      {"00:00", {}},
      {"0:0:0:0", {}},       {"00:00:inf", {}},
  };
  // The comparison is exact, without a tolerance, and an empty optional equals only another empty
  // one, so a failed parse cannot be mistaken for zero seconds.
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_ffmpeg_timestamp(text), seconds) << text;
}

}  // namespace
}  // namespace mph::convert
