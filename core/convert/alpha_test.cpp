// The transparency rewrites: exact argument lists from recorded FFmpeg header texts, and the real
// Debian FFmpeg keeping a VP9 stream's alpha.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/base/paths.h"
#include "core/base/uuid.h"
#include "core/convert/avif_alpha.h"
#include "core/convert/tool_runner.h"
#include "core/convert/vpx_alpha.h"
#include "core/jobs/conversion_jobs.h"
#include "tests/fakes/eventually.h"

namespace mph::convert {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Recorded from Debian's FFmpeg 5.1 ("ffmpeg -nostdin -hide_banner -i ...").
const std::string kPngRgba =
    "Input #0, png_pipe, from 'in.png':\n"
    "  Duration: N/A, bitrate: N/A\n"
    "  Stream #0:0: Video: png, rgba(pc), 32x32 [SAR 1:1 DAR 1:1], 25 fps, 25 tbr, 25 tbn\n"
    "At least one output file must be specified\n";
// The opaque counterpart: yuv420p has no alpha plane, so an AVIF made from it needs no second
// stream.
const std::string kYuvNoAlpha =
    "Input #0, png_pipe, from 'in.png':\n"
    "  Stream #0:0: Video: png, yuv420p(tv, bt709), 32x32, 25 tbr\n";
// The pixel format here is plain yuv420p although the clip has alpha. Only the alpha_mode tag
// below the stream line gives it away, so a check of pixel formats alone would miss it.
const std::string kVp9Alpha =
    "Input #0, matroska,webm, from 'a.webm':\n"
    "  Metadata:\n"
    "    ENCODER         : Lavf59.27.100\n"
    "  Duration: 00:00:00.40, start: 0.000000, bitrate: 21 kb/s\n"
    "  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, progressive), 32x32, SAR 1:1 DAR 1:1, 25 fps, 25 tbr, 1k tbn\n"
    "    Metadata:\n"
    "      alpha_mode      : 1\n"
    "      ENCODER         : Lavc59.37.100 libvpx-vp9\n"
    "At least one output file must be specified\n";
// Header text of an AVIF that keeps colour and alpha as two video streams. The arguments are the
// two pixel formats, placed directly before the parenthesis, as in "yuv420p10le(tv, bt709)".
std::string two_stream_avif(const std::string& colour, const std::string& alpha) {
  return "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.avif':\n"
         "  Stream #0:0[0x1]: Video: av1 (libdav1d) (Main), " +
         colour +
         "(tv, bt709), 64x48, 1 fps, 1 tbr\n"
         "  Stream #0:1[0x2]: Video: av1 (libdav1d) (Main), " +
         alpha + "(pc), 64x48, 1 fps, 1 tbr\n";
}

// The options expected between the filter graph and the output name. The order of the two -map
// pairs makes colour v:0 and alpha v:1, which the ":v:1" options rely on. Index 5 is the alpha
// stream's pixel format, and the 12-bit case below replaces it.
const Args kAvifTail = {
    "-map",  "[mph_avif_color]", "-map", "[mph_avif_alpha]", "-pix_fmt:v:1", "gray", "-crf:v:1", "0", "-colorspace:v:1",
    "bt709", "-color_range:v:1", "pc"};
// Starts with a comma because it continues a filter chain. One copy of the picture goes out as
// colour; the other is reduced to its alpha plane and marked as full range.
const std::string kSplit =
    ",split[mph_avif_color][mph_avif_mask];[mph_avif_mask]alphaextract,setparams=colorspace=bt709:range=full[mph_avif_"
    "alpha]";

// Takes the first list by value, so shared constants such as kAvifTail are not changed.
Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(AvifAlpha, PixelFormatsOfStreamLines) {
  // Commas separate the fields of a stream line but also occur inside parentheses, as in "(tv,
  // progressive)", so the parentheses must go before the line is split.
  EXPECT_EQ(vpx_alpha::without_parentheses("vp9 (Profile 0), yuva420p(tv, progressive), 640x360"),
            "vp9 , yuva420p, 640x360");
  EXPECT_EQ(vpx_alpha::without_parentheses("a) b (c) d"), "ac");  // after a stray ")" only "(" restores depth 0
  EXPECT_EQ(avif_alpha::video_pixels(kPngRgba), Args{"rgba"});
  // The formats come back in stream order, colour first and alpha second.
  EXPECT_EQ(avif_alpha::video_pixels(two_stream_avif("yuv420p10le", "gray10le")), (Args{"yuv420p10le", "gray10le"}));
  // An audio stream adds nothing, and neither does a video line whose second field is a number
  // instead of a format name.
  EXPECT_EQ(avif_alpha::video_pixels("  Stream #0:1: Audio: aac, 44100 Hz, stereo\n  Stream #0:0: Video: h264, 12\n"),
            Args{});
}

TEST(AvifAlpha, WorkingPixelFormats) {
  // The rows cover each kind of choice: formats that already have alpha stay, planar yuv and gbr
  // gain an alpha plane at the same bit depth, gray becomes yuva444p because it has no colour
  // planes to extend, and pal8 and nv12 become rgba.
  const std::vector<std::pair<std::string, std::string>> cases = {{"rgba", "rgba"},
                                                                  {"ya16be", "ya16be"},
                                                                  {"pal8", "rgba"},
                                                                  {"yuvj420p", "yuva420p"},
                                                                  {"yuv420p10le", "yuva420p10le"},
                                                                  {"yuv", "yuva"},
                                                                  {"gbrp12le", "gbrap12le"},
                                                                  {"gray", "yuva444p"},
                                                                  {"gray10le", "yuva444p10le"},
                                                                  {"nv12", "rgba"}};
  for (const auto& [source, working] : cases) EXPECT_EQ(avif_alpha::alpha_working_pixel(source), working) << source;
}

TEST(AvifAlpha, RgbaPngToAvifGetsAColourAndAnAlphaStream) {
  const Args args = {"-y", "-i", "in.png", "-c:v", "libaom-av1", "out.avif"};
  // The header is passed in as text, so in.png does not have to exist.
  auto rewritten = avif_alpha::rewrite(args, kPngRgba);
  ASSERT_TRUE(rewritten) << rewritten.error();
  EXPECT_EQ(
      *rewritten,
      concat(concat({"-y", "-i", "in.png", "-c:v", "libaom-av1", "-filter_complex", "[0:v:0]format=rgba" + kSplit},
                    kAvifTail),
             {"out.avif"}));
  // A second pass must not split the picture again or add another pair of streams.
  EXPECT_EQ(avif_alpha::rewrite(*rewritten, kPngRgba).value(), *rewritten) << "a rewritten list stays as it is";

  // The simple filter moves into the complex graph and -vf disappears, since FFmpeg does not
  // accept both for one stream. The user's scale stays first and the split follows it.
  auto filtered = avif_alpha::rewrite({"-i", "in.png", "-vf", "scale=16:16", "out.avif"}, kPngRgba);
  ASSERT_TRUE(filtered);
  EXPECT_EQ(*filtered,
            concat(concat({"-i", "in.png", "-filter_complex", "[0:v:0]scale=16:16,format=rgba" + kSplit}, kAvifTail),
                   {"out.avif"}));
}

TEST(AvifAlpha, ListsThatNeedNoRewriteComeBackUnchanged) {
  // In turn: an opaque source, two outputs that go to standard output, an output that is not AVIF,
  // and a list without input. Each is a success with the same list, not an error.
  for (const auto& [args, header] : std::vector<std::pair<Args, std::string>>{
           {{"-i", "in.png", "out.avif"}, kYuvNoAlpha},
           {{"-i", "in.png", "-f", "avif", "-"}, kPngRgba},
           {{"-i", "in.png", "pipe:1"}, kPngRgba},
           {{"-i", "in.png", "out.webp"}, kPngRgba},
           {{"-y", "out.avif"}, kPngRgba},
       }) {
    auto result = avif_alpha::rewrite(args, header);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, args);
  }
}

TEST(AvifAlpha, TwoStreamSourcesAreMerged) {
  // With 8-bit streams a single alphamerge is enough. The null filter stands where the user's own
  // filters would go and keeps the chain valid when there are none.
  auto eight = avif_alpha::rewrite({"-i", "in.avif", "out.png"}, two_stream_avif("yuv420p", "gray"));
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(*eight, (Args{"-i", "in.avif", "-filter_complex", "[0:v:0][0:v:1]alphamerge,null[mph_avif_video]", "-map",
                          "[mph_avif_video]", "out.png"}));

  // Deeper streams are widened to 16 bits and joined with mergeplanes. map0 to map2 take planes 0,
  // 1 and 2 of the first input, and map3s=1 with map3p=0 takes plane 0 of the second input as the
  // alpha plane.
  auto ten = avif_alpha::rewrite({"-i", "in.avif", "out.png"}, two_stream_avif("yuv420p10le", "gray10le"));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->at(3),
            "[0:v:0]format=gbrp16le[mph_avif_input_color];[0:v:1]scale=in_range=full:out_range=full,format=gray16le,"
            "format=gbrp16le,setparams=range=full:colorspace=gbr[mph_avif_input_alpha];[mph_avif_input_color]"
            "[mph_avif_input_alpha]mergeplanes=map0s=0:map0p=0:map1s=0:map1p=1:map2s=0:map2p=2:map3s=1:map3p=0:"
            "format=gbrap16le,null[mph_avif_video]");

  // An AVIF on both sides needs both steps: the streams are merged first, then split again for the
  // output. The work is done in yuva420p16le here, so the colour subsampling of the source is
  // kept.
  auto twelve = avif_alpha::rewrite({"-i", "in.avif", "out.avif"}, two_stream_avif("yuv420p12le", "gray12le"));
  ASSERT_TRUE(twelve);
  Args tail = kAvifTail;
  // The alpha stream keeps the 12 bits of its source; the 8-bit "gray" would lose precision.
  tail[5] = "gray12le";
  EXPECT_EQ(*twelve,
            concat(concat({"-i", "in.avif", "-filter_complex",
                           "[0:v:0]format=yuv420p16le[mph_avif_input_color];[0:v:1]scale=in_range=full:out_range=full,"
                           "format=gray16le,format=yuv420p16le,setparams=range=limited:colorspace=bt709"
                           "[mph_avif_input_alpha];[mph_avif_input_color][mph_avif_input_alpha]mergeplanes=map0s=0:"
                           "map0p=0:map1s=0:map1p=1:map2s=0:map2p=2:map3s=1:map3p=0:format=yuva420p16le,"
                           "format=yuva420p16le" +
                               kSplit},
                          tail),
                   {"out.avif"}));

  // In a custom graph the merge goes in front, and the reference to [0:v] is replaced by the
  // merged picture's label. The user's own output label [o] stays, so the -map that names it still
  // works.
  auto custom = avif_alpha::rewrite({"-i", "in.avif", "-filter_complex", "[0:v]scale=8:8[o]", "-map", "[o]", "out.png"},
                                    two_stream_avif("yuv420p", "gray"));
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->at(3), "[0:v:0][0:v:1]alphamerge[mph_avif_rgba];[mph_avif_rgba]scale=8:8[o]");
}

TEST(AvifAlpha, GraphsAndMappingsThatWouldLoseAlphaAreRefused) {
  const std::string graph = "The custom AVIF filter graph must explicitly preserve the alpha stream";
  const std::string mapping = "The custom AVIF stream mapping must explicitly preserve transparency";
  const auto two = two_stream_avif("yuv420p", "gray");
  // An alpha source, but the custom graph does not produce the second stream that AVIF needs.
  EXPECT_EQ(avif_alpha::rewrite({"-i", "in.png", "-lavfi", "[0:v]scale=8:8", "out.avif"}, kPngRgba).error(), graph);
  // The graph reads input 1, so it has no reference to the first input that the merged picture
  // could replace.
  EXPECT_EQ(avif_alpha::rewrite({"-i", "in.avif", "-filter_complex", "[1:v]null", "out.png"}, two).error(), graph);
  // The option is the last argument, so its value is missing. This must give an error and not a
  // read past the end of the list.
  EXPECT_EQ(avif_alpha::rewrite({"-i", "in.avif", "out.png", "-filter_complex"}, two).error(),
            "Missing FFmpeg filter graph");
  // An explicit mapping is not silently replaced, and two inputs without a mapping get the same
  // refusal.
  EXPECT_EQ(avif_alpha::rewrite({"-i", "in.png", "-map", "0:v", "out.avif"}, kPngRgba).error(), mapping);
  EXPECT_EQ(avif_alpha::rewrite({"-i", "in.png", "-i", "b.png", "out.avif"}, kPngRgba).error(), mapping);
}

TEST(VpxAlpha, DecodersFromHeaderText) {
  struct Case {
    std::string text;
    // Pairs of option and decoder. The number in the option is the stream index from the header,
    // as in "-c:1" for stream 0:1.
    std::vector<vpx_alpha::DecoderChoice> expected;
  };
  // The tag counts for the stream line above it, so it has no effect before the first stream,
  // below an audio stream or after the "Output" line. The value must be 1, the key may be in upper
  // case, and lines may end in CR LF.
  const std::vector<Case> cases = {
      {kVp9Alpha, {{"-c:0", "libvpx-vp9"}}},
      {"Input #0, webm\n  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv), 1280x720\n", {}},
      {"Input #0, webm\n  Stream #0:0: Video: vp9, yuv420p\n    Metadata:\n      alpha_mode : 0\n", {}},
      {"Input #0, webm\n  Stream #0:1: Video: vp8, yuv420p, 8x8\n      ALPHA_MODE: 1\n", {{"-c:1", "libvpx"}}},
      {"Input #0, webm\n      alpha_mode : 1\n  Stream #0:0: Video: vp9, yuv420p\n", {}},
      {"Input #0, webm\n  Stream #0:0: Audio: opus\n      alpha_mode : 1\n", {}},
      {"Input #0, webm\n  Stream #0:0: Video: vp9, yuv420p\nOutput #0, webm\n      alpha_mode : 1\n", {}},
      {"Input #0, webm\r\n  Stream #0:0: Video: vp9, yuv420p\r\n      alpha_mode : 1\r\n"
       "  Stream #0:1: Video: vp8, yuv420p\r\n      alpha_mode : 1\r\n",
       {{"-c:0", "libvpx-vp9"}, {"-c:1", "libvpx"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(vpx_alpha::alpha_decoders(c.text), c.expected) << c.text;
}

class VpxAlphaWithFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the private temporary folder, where the tools may write.
    folder_ = paths::private_temp_dir().value() / ("mph-alpha-" + new_uuid_v4());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Goes through the same runner as a real conversion, so that runner's own changes to the
  // arguments are tested as well. The callback discards what it is given.
  Result<std::string> ffmpeg(Args args) {
    return run_local_tool(ToolRun{"ffmpeg", std::move(args), "", std::nullopt, std::nullopt, "main"},
                          [](std::string_view, const std::string&) {});
  }

  // A half-transparent red VP9 clip with alpha.
  fs::path clip(const std::string& name) {
    const fs::path path = folder_ / name;
    auto made = ffmpeg({"-y", "-f", "lavfi", "-i", "color=c=red@0.5:s=32x32:d=0.2,format=rgba", "-c:v", "libvpx-vp9",
                        "-pix_fmt", "yuva420p", "-auto-alt-ref", "0", "-f", "webm", path.string()});
    // EXPECT, because gtest's fatal assertions only compile in functions that return void.
    EXPECT_TRUE(made) << made.error();
    return path;
  }

  fs::path script(const std::string& body) {
    const fs::path path = folder_ / ("fake-" + new_uuid_v4());
    // The temporary stream is closed at the end of this statement. Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  fs::path folder_;
};

TEST_F(VpxAlphaWithFfmpeg, InsertsTheDecoderAndCachesTheProbe) {
  // The upper-case suffix checks that the file type is recognised whatever its case.
  const fs::path webm = clip("Clip.WEBM");
  const Args args = {"-y", "-i", webm.string(), "out.png"};
  // Other tests in this process may have probed already, so only differences from this count are
  // compared.
  const auto before = vpx_alpha::probe_count();
  auto rewritten = vpx_alpha::preserve_alpha("ffmpeg", args);
  ASSERT_TRUE(rewritten) << rewritten.error();
  // The decoder option stands before -i, because FFmpeg applies input options to the next input;
  // after it, the option would choose an encoder for the output.
  EXPECT_EQ(*rewritten, (Args{"-y", "-c:0", "libvpx-vp9", "-i", webm.string(), "out.png"}));
  EXPECT_EQ(vpx_alpha::probe_count(), before + 1);
  EXPECT_EQ(vpx_alpha::preserve_alpha("ffmpeg", args).value(), *rewritten);
  EXPECT_EQ(vpx_alpha::probe_count(), before + 1) << "an unchanged file is not probed again";
  // Only the modification time changes, not the content, and that alone must make the cached
  // result stale.
  fs::last_write_time(webm, fs::last_write_time(webm) + 2s);
  EXPECT_EQ(vpx_alpha::preserve_alpha("ffmpeg", args).value(), *rewritten);
  EXPECT_EQ(vpx_alpha::probe_count(), before + 2);

  // Any spelling of a video decoder chosen by the user wins, and the list is left alone.
  for (const Args& chosen :
       {Args{"-c:v", "vp9", "-i", webm.string(), "o.png"}, Args{"-vcodec", "x", "-i", webm.string(), "o.png"},
        Args{"-c:v:0", "x", "-i", webm.string(), "o.png"}}) {
    EXPECT_EQ(vpx_alpha::preserve_alpha("ffmpeg", chosen).value(), chosen);
  }
  // An audio codec option is no such choice, so the video decoder is still added.
  EXPECT_EQ(vpx_alpha::preserve_alpha("ffmpeg", {"-c:a", "opus", "-i", webm.string(), "o.png"}).value(),
            (Args{"-c:a", "opus", "-c:0", "libvpx-vp9", "-i", webm.string(), "o.png"}));
  EXPECT_EQ(vpx_alpha::preserve_alpha("ffmpeg", {"-c:0", "libvpx-vp9", "-i", webm.string(), "o.png"}).value(),
            (Args{"-c:0", "libvpx-vp9", "-i", webm.string(), "o.png"}));
  // A file that cannot be probed is no error at this point; the list comes back as it was.
  const Args missing = {"-i", (folder_ / "missing.webm").string(), "o.png"};
  EXPECT_EQ(vpx_alpha::preserve_alpha("ffmpeg", missing).value(), missing);
}

TEST_F(VpxAlphaWithFfmpeg, ConvertedFrameKeepsItsAlpha) {
  const fs::path webm = clip("clip.webm");
  const fs::path png = folder_ / "frame.png";
  // No decoder is named here, and FFmpeg's built-in vp9 decoder ignores the alpha. The alpha
  // arrives only if the runner adds libvpx-vp9 itself.
  ASSERT_TRUE(ffmpeg({"-y", "-i", webm.string(), "-frames:v", "1", png.string()}));
  // The first pixel of the frame as RGBA bytes.
  const fs::path raw = folder_ / "pixel.rgba";
  auto extracted =
      ffmpeg({"-v", "error", "-i", png.string(), "-vf", "crop=1:1:0:0,format=rgba", "-f", "rawvideo", raw.string()});
  ASSERT_TRUE(extracted) << extracted.error();
  std::ifstream in(raw, std::ios::binary);
  const std::string pixel(std::istreambuf_iterator<char>(in), {});
  // Must be fatal, since pixel[3] is read next. One RGBA pixel is exactly four bytes.
  ASSERT_EQ(pixel.size(), 4u);
  // Where char is signed, a byte of 128 would read as -128 without the cast.
  const int alpha = static_cast<unsigned char>(pixel[3]);
  // Lossy encoding may shift the value a little, so 120 to 136 passes. Lost alpha would give 255,
  // far outside that range.
  EXPECT_NEAR(alpha, 128, 8) << "the half-transparent alpha survived";
}

TEST_F(VpxAlphaWithFfmpeg, HeaderReaderLimits) {
  const fs::path unreadable = folder_ / "not-media.webm";
  std::ofstream(unreadable) << "plain text";
  auto bad = vpx_alpha::read_headers("ffmpeg", unreadable.string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Could not inspect media input: ")) << bad.error();
  EXPECT_NE(bad.error().find("Invalid data found"), std::string::npos);

  // Writes two million bytes to standard error before the marker line, so the size limit must end
  // the reading although a header would follow.
  const fs::path chatty = script("head -c 2000000 /dev/zero | tr '\\0' x >&2; echo 'Input #0,' >&2");
  EXPECT_EQ(vpx_alpha::read_headers(chatty.string(), "x").error(),
            "FFmpeg source headers exceeded the inspection limit");

  const fs::path pid_file = folder_ / "pids";
  // The script notes the process id of its background sleep. That process is not a direct child of
  // the test, so it ends early only if the whole process group is killed.
  const fs::path hanging = script("sleep 60 & echo $! > '" + pid_file.string() + "'; sleep 60");
  EXPECT_EQ(vpx_alpha::read_headers(hanging.string(), "x", 300ms).error(),
            "Reading media transparency headers timed out");
  std::ifstream pids(pid_file);
  pid_t left = 0;
  // Fails if the script had not written the id before the time-out, as there would then be no
  // process to check.
  ASSERT_TRUE(pids >> left);
  // Gone, or a zombie waiting for its new parent to reap it.
  const auto running = [&] {
    // The file vanishes with the process, so getline fails and the answer is false. The state
    // letter follows the name in parentheses, as in "123 (sleep) Z 1".
    std::ifstream stat("/proc/" + std::to_string(left) + "/stat");
    std::string line;
    return std::getline(stat, line) && line.find(") Z ") == std::string::npos;
  };
  // The group was sent SIGKILL; its left-behind member may take a moment to be gone.
  EXPECT_TRUE(testing::eventually([&] { return !running(); }, 20s)) << "the whole group died on time-out";
}

}  // namespace
}  // namespace mph::convert
