// Tracing a raster into SVG as the vector converter calls it: the settings read from the page's arguments,
// the bounded working copy, the size restored on the traced root, SVGZ output and the temporary files.
#include "core/convert/raster_tracing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/base/fd.h"
#include "core/convert/native_converters.h"
#include "core/convert/raster_encoders.h"
#include "core/convert/vector_graphic.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;
using tracing::read_trace_settings;
using vexline::ColorMode;
using vexline::CurveMode;
using vexline::Hierarchy;
using vexline::TraceSettings;

// Starts from a default TraceSettings and sets just the five fields that tell the presets apart
// here. The other fields keep their defaults, so comparing the result with what was read also
// shows that a preset left them alone.
TraceSettings preset(ColorMode mode, std::int32_t precision, std::int32_t difference, std::int32_t corner,
                     std::size_t speckle) {
  TraceSettings s;
  s.color_mode = mode;
  s.color_precision = precision;
  s.layer_difference = difference;
  s.corner_threshold = corner;
  s.filter_speckle = speckle;
  return s;
}

// Applies one change to default settings. A case built this way fails if the option under test
// also moves a field that the lambda doesn't name.
TraceSettings with(std::function<void(TraceSettings&)> change) {
  TraceSettings s;
  change(s);
  return s;
}

struct SettingsCase {
  std::vector<std::string> args;
  std::variant<TraceSettings, std::string> expected;  // the settings, or the sentence that refuses them
};

// Runs one table of argument lists through read_trace_settings and compares either the whole
// settings struct or the exact refusal. Rows with several options check which argument or which
// check wins, so the order inside a row matters.
TEST(TraceSettings, ReadFromEverySpellingInOrder) {
  const TraceSettings polygon = with([](auto& s) { s.mode = CurveMode::Polygon; });
  // Expected both from the black and white preset and from the colour mode given alone, so the two
  // routes must end in settings that are equal field by field.
  const TraceSettings binary = preset(ColorMode::Binary, 6, 16, 60, 4);
  const TraceSettings photo = preset(ColorMode::Color, 8, 48, 180, 10);
  // Overflow is answered differently by type. A speckle filter or color precision too large for
  // its integer is refused as not a number, while 1e400 and NaN count as numbers for the segment
  // length and fail its range. A minus differs too: "-1" is no whole number for the speckle
  // filter, but "-3" is read for color precision and then found out of range.
  const SettingsCase cases[] = {
      {{}, TraceSettings{}},
      {{"-vexline_mode", "polygon"}, polygon},
      {{"--vexline_mode", "polygon"}, polygon},
      {{"vexline_mode=polygon"}, polygon},
      {{"-vexline_mode=polygon"}, polygon},
      {{"---vexline_mode", " POLYGON "}, polygon},
      // Keys compare with their case; a value after "=" is all that follows the first "=".
      {{"-Vexline_mode", "polygon"}, TraceSettings{}},
      {{"-vexline_preset=logo=x"}, std::string("Unknown Vexline preset: logo=x")},
      // A key in last place has no value.
      {{"-vexline_mode", "polygon", "-vexline_preset"}, polygon},
      {{"-vexline_filter_speckle"}, TraceSettings{}},
      // The value after a bare key is taken whatever it looks like.
      {{"-vexline_filter_speckle", "-vexline_mode", "pixel"},
       std::string("Vexline speckle filter must be a whole number")},
      // Of two keys for one setting, the earlier argument wins.
      {{"-vexline_layer_difference", "30", "-vexline_gradient_step", "40"},
       with([](auto& s) { s.layer_difference = 30; })},
      {{"-vexline_gradient_step", "40", "-vexline_layer_difference", "30"},
       with([](auto& s) { s.layer_difference = 40; })},
      {{"-vexline_segment_length", "5", "-vexline_length_threshold", "6"},
       with([](auto& s) { s.length_threshold = 5; })},
      // Presets, by any spelling of their names.
      {{"--vexline_preset=Black and White"}, binary},
      {{"-vexline_preset", "Smooth-Photo"}, photo},
      {{"-vexline_preset", "  clean logo "}, preset(ColorMode::Color, 8, 16, 75, 8)},
      {{"-vexline_preset", "poster"}, preset(ColorMode::Color, 8, 16, 60, 4)},
      {{"-vexline_preset", "standard"}, TraceSettings{}},
      {{"-vexline_preset", ""}, TraceSettings{}},
      {{"-vexline_preset", " Fancy "}, std::string("Unknown Vexline preset:  Fancy ")},
      // The colour mode replaces the preset's and has no space or dash folding of its own.
      {{"-vexline_preset", "bw", "-vexline_color_mode", "Color"}, preset(ColorMode::Color, 6, 16, 60, 4)},
      {{"-vexline_color_mode", " Black-and-White "}, binary},
      {{"-vexline_color_mode", "black_white"}, binary},
      {{"-vexline_color_mode", "black_and_white"}, std::string("Unknown Vexline color mode: black_and_white")},
      {{"-vexline_color_mode", " Sepia "}, std::string("Unknown Vexline color mode: sepia")},
      {{"-vexline_hierarchical", "CUTOUT"}, with([](auto& s) { s.hierarchy = Hierarchy::Cutout; })},
      {{"-vexline_hierarchical", "Layered"}, std::string("Unknown Vexline hierarchy mode: layered")},
      {{"-vexline_mode", "None"}, with([](auto& s) { s.mode = CurveMode::Pixel; })},
      {{"-vexline_mode", "Bezier"}, std::string("Unknown Vexline curve mode: bezier")},
      // Numbers: whole numbers take no minus, integers no fraction, and every bound is inclusive.
      {{"-vexline_filter_speckle", "+0"}, with([](auto& s) { s.filter_speckle = 0; })},
      {{"-vexline_filter_speckle", "-1"}, std::string("Vexline speckle filter must be a whole number")},
      {{"-vexline_filter_speckle", "99999999999999999999999"},
       std::string("Vexline speckle filter must be a whole number")},
      {{"-vexline_filter_speckle", "17"}, std::string("Vexline speckle filter must be between 0 and 16")},
      {{"-vexline_color_precision", " 8 "}, with([](auto& s) { s.color_precision = 8; })},
      {{"-vexline_color_precision", "-3"}, std::string("Vexline color precision must be between 1 and 8")},
      {{"-vexline_color_precision", "+"}, std::string("Vexline color precision must be a number")},
      {{"-vexline_color_precision", "4.5"}, std::string("Vexline color precision must be a number")},
      {{"-vexline_color_precision", "99999999999"}, std::string("Vexline color precision must be a number")},
      {{"-vexline_layer_difference", "256"}, std::string("Vexline layer difference must be between 1 and 255")},
      {{"-vexline_corner_threshold", "181"}, std::string("Vexline corner threshold must be between 0 and 180")},
      {{"-vexline_corner_threshold", "0"}, with([](auto& s) { s.corner_threshold = 0; })},
      {{"-vexline_length_threshold", "3.4"}, std::string("Vexline segment length must be between 3.5 and 10")},
      {{"-vexline_length_threshold", "NaN"}, std::string("Vexline segment length must be between 3.5 and 10")},
      {{"-vexline_length_threshold", "1e400"}, std::string("Vexline segment length must be between 3.5 and 10")},
      {{"-vexline_length_threshold", "1e1"}, with([](auto& s) { s.length_threshold = 10; })},
      {{"-vexline_length_threshold", "+3.5"}, with([](auto& s) { s.length_threshold = 3.5; })},
      {{"-vexline_length_threshold", "4px"}, std::string("Vexline segment length must be a number")},
      {{"-vexline_length_threshold", ""}, std::string("Vexline segment length must be a number")},
      {{"-vexline_max_iterations", "0"}, std::string("Vexline max iterations must be between 1 and 20")},
      {{"-vexline_splice_threshold", "-1"}, std::string("Vexline splice threshold must be between 0 and 180")},
      {{"-vexline_path_precision", "NONE"}, with([](auto& s) { s.path_precision = std::nullopt; })},
      {{"-vexline_path_precision", "0"}, with([](auto& s) { s.path_precision = 0; })},
      {{"-vexline_path_precision", "7"}, std::string("Vexline path precision must be between 0 and 6")},
      {{"-vexline_path_precision", "2.0"}, std::string("Vexline path precision must be a whole number")},
      // The first bad setting in the fixed order is the one reported.
      {{"-vexline_color_mode", "sepia", "-vexline_preset", "fancy"}, std::string("Unknown Vexline preset: fancy")},
      {{"-vexline_path_precision", "9", "-vexline_filter_speckle", "x", "-vexline_color_precision", "0"},
       std::string("Vexline speckle filter must be a whole number")},
      {{"-vexline_splice_threshold", "999", "-vexline_length_threshold", "2"},
       std::string("Vexline segment length must be between 3.5 and 10")},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets keep empty and padded values visible in a failure message: a preset given as an
    // empty string shows as [-vexline_preset][].
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const auto read = read_trace_settings(c.args);
    // get_if gives null when the case holds settings, so the type stored in the variant decides
    // whether a refusal or a success is expected.
    if (const auto* sentence = std::get_if<std::string>(&c.expected)) {
      // An ASSERT rather than an EXPECT, because error() is read next and belongs to a failed
      // result. If it fails, it ends the whole test, not just this case.
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), *sentence);
      // The kind is checked besides the text, since a caller can tell bad arguments from other
      // failures by it without reading the sentence.
      EXPECT_EQ(read.kind(), FailureKind::InvalidArgument);
    } else {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_TRUE(read.value() == std::get<TraceSettings>(c.expected));
    }
  }
}

// ——— Preparation and output ———

std::string slurp(const fs::path& path) {
  // Binary mode, so the comparison sees the exact bytes on disk. A file that can't be opened comes
  // back as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Picks the encoder in write_image. The file name plays no part there, so a test has to pass a
// codec that fits the extension it chose.
enum class Codec { Png, Jpeg, Webp };

// Two flat halves with a disc, so every size traces to a few regions.
void write_image(const fs::path& path, std::uint32_t width, std::uint32_t height, Codec codec) {
  // Four bytes a pixel with no padding between rows. Widening the width first makes the whole
  // product size_t, so it can't wrap at 32 bits.
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // For an image 800 wide, the pixel at x = 2, y = 1 starts at byte (1 * 800 + 2) * 4 = 3208.
      std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
      const double dx = x - width / 2.0, dy = y - height / 2.0;
      // The radius is a quarter of the height whatever the width. At 2000x1000 it is 250 and the
      // disc fits; at 900x3200 it is 800, more than the half width of 450, so the disc is cut off
      // at both sides.
      const bool disc = dx * dx + dy * dy < (height / 4.0) * (height / 4.0);
      // The disc is tested first and so covers both halves. Outside it the halves differ in red
      // alone, 240 on the left and 30 on the right.
      p[0] = disc ? 20 : x < width / 2 ? 240 : 30;
      p[1] = disc ? 40 : 200;
      p[2] = disc ? 220 : 40;
      // Fully opaque, because JPEG has no alpha channel and the picture should mean the same in
      // all three codecs.
      p[3] = 255;
    }
  }
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  // An ASSERT in a helper returns from the helper only. The test is marked as failed but goes on,
  // so later errors about a missing input may follow from this one.
  ASSERT_TRUE(fd.valid());
  const raster::Rgba image{rgba.data(), width, height};
  const auto written = codec == Codec::Png    ? raster::write_png(fd.get(), image)
                       : codec == Codec::Jpeg ? raster::write_jpeg(fd.get(), image, 90)
                                              : raster::write_webp_lossless(fd.get(), image);
  ASSERT_TRUE(written.ok()) << written.error();
}

// A PNG that is only its header, claiming a size no test could afford to write out.
void write_png_header(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  // The chunk type goes in the same string as the data because a PNG checksum covers both, but not
  // the length before them.
  std::string ihdr = "IHDR";
  for (std::uint32_t v : {width, height}) {
    // PNG stores numbers with the highest byte first: 10001 is 0x2711 and becomes 00 00 27 11. The
    // shift must be signed, as the loop ends when it drops below zero.
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<char>(v >> shift));
  }
  // The explicit length of 5 is needed: without it the string would end at the first zero byte and
  // hold two bytes instead of five.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
  // The chunk length counts the data alone: two sizes of 4 bytes and 5 more make 13, or 0x0d. The
  // 4 bytes of the type aren't counted, though the checksum covers all 17.
  std::string bytes = "\x89PNG\r\n\x1a\n" + std::string("\x00\x00\x00\x0d", 4) + ihdr;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(crc >> shift));
  // An empty image-data chunk, so the header reads as complete; its pixels never follow.
  bytes += std::string("\x00\x00\x00\x00IDAT\x35\xaf\x06\x1e", 12);
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before a test opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the text from "<svg " up to, but not including, the first ">" after it, or an empty
// string if there is no such tag. With no ">" the count is larger than the string and substr stops
// at its end.
std::string root_of(const std::string& document) {
  const auto start = document.find("<svg ");
  if (start == std::string::npos) return "";
  return document.substr(start, document.find('>', start) - start);
}

class RasterTracing : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_.base() / name; }

  // The tracer's own files, wherever they are under the temporary folder.
  std::vector<std::string> leftovers() const {
    // Walks subfolders too, since working files may lie in a folder below the temporary one. The
    // iterator throws if "tmp" is missing, so an empty list means the folder was really searched.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.base() / "tmp")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("vexline-")) names.push_back(name);
    }
    return names;
  }

  // GoogleTest builds a new fixture for each test, so every test has its own folder object and
  // can't count another test's files as leftovers.
  testing::ScopedTmpdir dir_{"mph-trace"};
};

// Checks the whole path from file to root attributes. 2000x1000 is traced at 1600/2000 = 0.8 of
// its size, 1600x800, and 900x3200 at half, 450x1600; the root then shows the input size, with the
// traced size in the viewBox.
TEST_F(RasterTracing, PreparesTracesAndRestoresTheInputSize) {
  write_image(at("wide.png"), 2000, 1000, Codec::Png);
  write_image(at("small.webp"), 800, 600, Codec::Webp);
  write_image(at("square.jpg"), 1600, 1600, Codec::Jpeg);
  write_image(at("tall.JPEG"), 900, 3200, Codec::Jpeg);
  // 10001 * 10000 is 100,010,000 pixels, just over the limit of 100,000,000, so a check that is
  // slightly too loose would let it pass.
  write_png_header(at("huge.png"), 10001, 10000);
  std::ofstream(at("text.png")) << "not an image at all";
  const std::string base = dir_.base().string();
  struct Case {
    std::string input, format;
    std::string expected;  // the root's size attributes, or the sentence (a start ending in ": ")
  };
  // In the rows without a viewBox, xmlns follows directly on height. That pins the root as the
  // tracer wrote it, with nothing inserted between the two.
  const Case cases[] = {
      {"wide.png", "svg", R"(width="2000" height="1000" viewBox="0 0 1600 800" preserveAspectRatio="none")"},
      {"wide.png", "svgz", R"(width="2000" height="1000" viewBox="0 0 1600 800" preserveAspectRatio="none")"},
      {"tall.JPEG", "svg", R"(width="900" height="3200" viewBox="0 0 450 1600" preserveAspectRatio="none")"},
      {"small.webp", "svg", R"(width="800" height="600" xmlns=)"},
      {"square.jpg", "svgz", R"(width="1600" height="1600" xmlns=)"},
      {"text.png", "svg",
       "Could not inspect vector input " + base + "/text.png: the file is not a PNG, JPEG or WebP image"},
      {"absent.png", "svgz",
       "Could not inspect vector input " + base + "/absent.png: No such file or directory (os error 2)"},
      {"huge.png", "svg",
       "Could not decode vector input " + base + "/huge.png: the image is 10001x10000, more than 100000000 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.format);
    const fs::path output = at("out." + c.format);
    // Cases with the same format share one output name. Without the removal, a file from an
    // earlier success would make the later check for no output fail.
    fs::remove(output);
    const auto result = convert_vector_graphic_blocking(at(c.input), output, c.format, std::vector<std::string>{});
    if (c.expected.starts_with("width=")) {
      ASSERT_TRUE(result.ok()) << result.error();
      // The format is passed along so that an SVGZ result can be checked as the same plain text as
      // an SVG.
      auto document = vector::read_svg_bytes(output, c.format);
      ASSERT_TRUE(document.ok()) << document.error();
      EXPECT_NE(root_of(*document).find(c.expected), std::string::npos) << root_of(*document);
      // Both sides must agree, so this also catches a viewBox that turns up in an output traced at
      // its own size, anywhere in the document.
      EXPECT_EQ(document->find("viewBox") == std::string::npos, c.expected.find("viewBox") == std::string::npos);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected);
      EXPECT_FALSE(fs::exists(output));
    }
    // Runs after successes and refusals alike: temporary files have to be gone in both.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(RasterTracing, WorkingCopiesAreMadeOnlyForLargeOrWebpInputs) {
  write_image(at("small.webp"), 800, 600, Codec::Webp);
  write_image(at("square.jpg"), 1600, 1600, Codec::Jpeg);
  // With no temporary folder to write into, only the inputs that need a working copy fail.
  const std::string gone = (dir_.base() / "no-such-folder").string();
  ::setenv("TMPDIR", gone.c_str(), 1);
  // At 1600x1600 the JPEG is exactly at the side limit, which still counts as within it, so it is
  // traced from the input itself and the broken temporary folder doesn't matter.
  const auto direct = convert_vector_graphic_blocking(at("square.jpg"), at("square.svg"), "svg", std::nullopt);
  EXPECT_TRUE(direct.ok()) << direct.error();
  // 800x600 is well inside the limit, so the failure comes from the format: a WebP input needs a
  // working copy at any size.
  const auto webp = convert_vector_graphic_blocking(at("small.webp"), at("small.svg"), "svg", std::nullopt);
  ASSERT_FALSE(webp.ok());
  // The message is nested: the outer part names the input, the inner one the per-user folder,
  // whose name ends in the effective user id.
  EXPECT_EQ(webp.error(), "Could not prepare normalized vector input " + at("small.webp").string() +
                              ": The temporary folder \"" + gone + "/morphelio-" + std::to_string(::geteuid()) +
                              "\" cannot be created: No such file or directory (os error 2)");
  ::setenv("TMPDIR", (dir_.base() / "tmp").c_str(), 1);
}

// The working files live only in the private temporary folder: one that other users could reach is refused
// before anything is written, and nothing lands beside it in the shared folder.
TEST_F(RasterTracing, WorkingFilesAreMadeOnlyInThePrivateTemporaryFolder) {
  write_image(at("small.webp"), 800, 600, Codec::Webp);
  write_image(at("square.jpg"), 64, 64, Codec::Jpeg);
  const std::string refused = "The temporary folder \"" + dir_.temp().string() +
                              "\" has permissions 0755 instead of 0700, so other users could reach its files.";
  // fs::permissions replaces the mode by default and ignores the umask, so the folder has exactly
  // the 0755 that the expected sentence quotes.
  fs::permissions(dir_.temp(), fs::perms(0755));
  struct Case {
    std::string input, format, expected;
  };
  // Three ways to depend on the folder: WebP needs a working copy, SVGZ a temporary SVG before
  // compression, and a small JPEG to plain SVG neither, so it succeeds despite the open
  // permissions.
  const Case cases[] = {
      {"small.webp", "svg", "Could not prepare normalized vector input " + at("small.webp").string() + ": " + refused},
      {"square.jpg", "svgz", "Failed to create temporary SVG output: " + refused},
      {"square.jpg", "svg", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.format);
    const auto result = convert_vector_graphic_blocking(at(c.input), at("out." + c.format), c.format, std::nullopt);
    EXPECT_EQ(result.ok() ? "ok" : result.error(), c.expected);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  fs::permissions(dir_.temp(), fs::perms(0700));
}

TEST_F(RasterTracing, FailuresAfterTracingStillRemoveTheTemporaryFiles) {
  // Too wide to trace directly and written as SVGZ, so this one conversion needs both kinds of
  // temporary file, the scaled copy and the traced SVG.
  write_image(at("wide.png"), 2000, 1000, Codec::Png);
  // The parent folder is never created, which delays the failure until the compressed output is
  // written, when the temporary files have already served their purpose.
  const std::string missing = (dir_.base() / "gone" / "out.svgz").string();
  const auto result = convert_vector_graphic_blocking(at("wide.png"), missing, "svgz", std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to write SVGZ file " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(RasterTracing, SettingsAreCheckedBeforeTheInputIsOpened) {
  // Both the input and the option are wrong: the file is absent, and 21 is one above the upper
  // bound. The sentence about the option shows which check comes first.
  const auto result = convert_vector_graphic_blocking(at("absent.png"), at("out.svg"), "svg",
                                                      std::vector<std::string>{"-vexline_max_iterations", "21"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Vexline max iterations must be between 1 and 20");
  EXPECT_FALSE(fs::exists(at("out.svg")));
}

TEST_F(RasterTracing, ViewportRestoreNeedsTheWorkingSizeOnTheRoot) {
  struct Case {
    std::string document, expected;  // the document after, or the sentence
  };
  const raster::Size input{30, 20}, working{15, 10};
  // The root must start with width and then height at the working size. Swapped attributes, a
  // width of 16, or the right pair on an inner element are all refused. A root without ">" is
  // incomplete, and "<svgwidth" is no root because no space follows the name.
  const Case cases[] = {
      {R"(<?xml version="1.0"?><svg width="15" height="10" x="1"><path d="M0 0"/></svg>)",
       R"(<?xml version="1.0"?><svg width="30" height="20" viewBox="0 0 15 10" preserveAspectRatio="none" x="1"><path d="M0 0"/></svg>)"},
      {R"(<svg height="10" width="15"></svg>)", "Traced SVG dimensions do not match the working raster"},
      {R"(<svg width="16" height="10"></svg>)", "Traced SVG dimensions do not match the working raster"},
      {R"(<svg x="1"><g width="15" height="10"/></svg>)", "Traced SVG dimensions do not match the working raster"},
      {R"(<svg width="15" height="10")", "Traced SVG root is incomplete"},
      {R"(<svgwidth="15" height="10"/>)", "Traced output is missing its SVG root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // Rewritten for each case, as a success changes the file in place. The stream is closed at the
    // end of the statement, so the call below reads the full document.
    std::ofstream(at("traced.svg"), std::ios::binary | std::ios::trunc) << c.document;
    const auto result = tracing::restore_vector_viewport(at("traced.svg"), input, working);
    if (c.expected.starts_with("<")) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(slurp(at("traced.svg")), c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected);
      // A refusal must leave the traced file byte for byte as it was, with no partial rewrite.
      EXPECT_EQ(slurp(at("traced.svg")), c.document);
    }
  }
  // Equal sizes leave the file alone, whatever it holds.
  std::ofstream(at("traced.svg"), std::ios::binary | std::ios::trunc) << "anything";
  // "anything" has no SVG root and would be refused if it were examined, so success here means
  // that equal sizes are handled before the content counts.
  EXPECT_TRUE(tracing::restore_vector_viewport(at("traced.svg"), input, input).ok());
  EXPECT_EQ(slurp(at("traced.svg")), "anything");
}

TEST(TraceResample, BoundsTheLongerSideAndKeepsFlatColour) {
  // The shorter side is rounded to the nearest whole number: 8000 * 1600 / 12000 = 1066.67 gives
  // 1067, and 5 * 1600 / 1700 = 4.7 gives 5. It never drops to zero: 3 * 1600 / 100000 = 0.048
  // still gives 1.
  const std::pair<raster::Size, raster::Size> sizes[] = {
      {{2000, 1000}, {1600, 800}}, {{1600, 1600}, {1600, 1600}}, {{12000, 8000}, {1600, 1067}},
      {{100000, 3}, {1600, 1}},    {{1601, 1}, {1600, 1}},       {{5, 1700}, {5, 1600}},
  };
  for (const auto& [from, to] : sizes) {
    SCOPED_TRACE(std::to_string(from.width) + "x" + std::to_string(from.height));
    EXPECT_EQ(tracing::bounded_size(from), to);
  }
  // A flat picture stays flat, and a two-tone edge lands between its tones.
  raster::Image image{37, 9, std::vector<std::uint8_t>(37 * 9 * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    // i / 4 is the pixel and its remainder by 37 the column, so columns 0 to 19 have red 10 and
    // columns 20 to 36 have red 200.
    const bool right = (i / 4) % 37 >= 20;
    image.rgba[i] = right ? 200 : 10, image.rgba[i + 1] = 77, image.rgba[i + 2] = 0, image.rgba[i + 3] = 255;
  }
  // Each new pixel stands for about 3.4 columns and 3 rows. The edge at column 20 falls near 20 *
  // 11 / 37 = 5.9, so the mixed tones lie in the middle of a row, not at its ends.
  const raster::Image small = tracing::resample(image, {11, 3});
  ASSERT_EQ(small.rgba.size(), std::size_t{11 * 3 * 4});
  EXPECT_EQ(small.rgba[0], 10);
  // Index 40 is the red of the last pixel in the first row. Like the first pixel, it is far enough
  // from the edge to keep its tone exactly.
  EXPECT_EQ(small.rgba[10 * 4], 200);
  for (std::size_t i = 0; i < small.rgba.size(); i += 4) {
    // Equality, not a tolerance: if the whole-number weights lost anything in rounding, a flat 77
    // would come out as 76 or the alpha as 254.
    EXPECT_EQ(small.rgba[i + 1], 77);
    EXPECT_EQ(small.rgba[i + 3], 255);
    // A triangle filter has no negative weights, so a blend of 10 and 200 can't overshoot either
    // tone at the edge.
    EXPECT_GE(small.rgba[i], 10);
    EXPECT_LE(small.rgba[i], 200);
  }
}

}  // namespace
}  // namespace mph::convert
