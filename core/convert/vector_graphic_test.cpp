// The vector converter on documents the tests write: which pair does what, the copies and SVGZ bytes, the
// raster size and its ceiling, the colours each encoder keeps, and which referenced images load.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/convert/native_converters.h"
#include "core/convert/raster_encoders.h"
#include "core/convert/vector_graphic.h"
#include "tests/fakes/scoped_tmpdir.h"
#include "tests/fakes/shell_output.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;
using Pixel = std::array<int, 4>;

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison instead of stopping the test.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Missing parent folders are made first, so a test can write straight to `art/picture.svg`. An
// existing file is replaced, and the temporary stream closes at the end of the statement, so the
// bytes are on disk before a conversion opens them.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// `size` goes in as raw attributes, so a case can give width and height, a viewBox, or nothing at
// all. The xlink prefix has to be declared here because the image test writes `xlink:href`.
std::string svg(const std::string& size, const std::string& body = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + size + ">" + body +
         "</svg>";
}

const std::string kSmall = svg("width=\"8\" height=\"6\"", "<rect width=\"8\" height=\"6\" fill=\"#08f\"/>");

// EXPECT is used because gtest's ASSERT macros need a function returning void. After a failure the
// empty string lets the caller carry on. Tests also compare SVGZ outputs with this result byte for
// byte, so packing one document twice must give the same bytes.
std::string gzipped(const std::string& document) {
  auto packed = vector::gzip_svg(document);
  EXPECT_TRUE(packed.ok());
  return packed.ok() ? *packed : std::string();
}

// Folding success and failure into one string makes a failed comparison print the converter's own
// error text.
std::string message(const Result<void>& result) { return result.ok() ? "ok" : result.error(); }

// Straight RGBA of a PNG or JPEG as the system's image loader reads it (JPEG's alpha reads 255).
struct Decoded {
  int width = 0, height = 0;
  std::vector<Pixel> pixels;
  // Pixels are stored row by row: in a picture 128 wide, (16, 8) is entry 8 * 128 + 16 = 1040.
  // Nothing checks the range, so callers assert the size first.
  Pixel at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A picture that cannot be read records a failure and comes back 0 x 0, which a caller's width
// assertion then catches before any pixel is looked up.
Decoded loaded(const fs::path& path) {
  Decoded image;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    ADD_FAILURE() << path << ": " << (error ? error->message : "unreadable");
    if (error) g_error_free(error);
    return image;
  }
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Rows may be padded, so each one is found by the stride and not by width times channels.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const guchar* p = bytes + y * stride + x * channels;
      // Three-channel pictures have no fourth byte to read: p[3] would belong to the next pixel or
      // lie past the row.
      image.pixels.push_back({p[0], p[1], p[2], channels == 4 ? p[3] : 255});
    }
  }
  // The pixel bytes belong to the pixbuf, so it is released only after they have been copied out.
  g_object_unref(pixbuf);
  return image;
}

// A lossless WebP read back by libwebp's own decoder program, as a PAM.
Decoded dwebp(const fs::path& path) {
  const std::string pam = testing_support::run_shell("dwebp -quiet -pam -o - '" + path.string() + "'").first;
  Decoded image;
  std::istringstream header(pam);
  std::string word;
  int depth = 0;
  // The header is read as words, each name followed by its value, and reading stops at ENDHDR so
  // that pixel bytes are never taken for text.
  while (header >> word && word != "ENDHDR") {
    if (word == "WIDTH") header >> image.width;
    if (word == "HEIGHT") header >> image.height;
    if (word == "DEPTH") header >> depth;
  }
  const auto start = pam.find("ENDHDR\n");
  // The loop below steps four bytes at a time, so anything but four channels would be read out of
  // step. Empty output from a failed run ends here too, with depth still 0.
  if (depth != 4 || start == std::string::npos) {
    ADD_FAILURE() << "dwebp did not read " << path;
    return image;
  }
  // Pixels begin right after the seven characters of "ENDHDR\n". An incomplete pixel at the end is
  // left out.
  for (std::size_t i = start + 7; i + 4 <= pam.size(); i += 4) {
    // Where char is signed, a byte of 255 would otherwise read as -1.
    image.pixels.push_back({static_cast<unsigned char>(pam[i]), static_cast<unsigned char>(pam[i + 1]),
                            static_cast<unsigned char>(pam[i + 2]), static_cast<unsigned char>(pam[i + 3])});
  }
  return image;
}

std::string hex_bytes(const std::string& bytes, std::size_t count) {
  std::string out;
  // Two digits, a space and the terminating null fill these four bytes exactly.
  char two[4];
  for (std::size_t i = 0; i < std::min(count, bytes.size()); ++i) {
    std::snprintf(two, sizeof two, "%02X ", static_cast<unsigned char>(bytes[i]));
    out += two;
  }
  return out.empty() ? out : out.substr(0, out.size() - 1);
}

// The tolerance holds for each channel on its own, alpha included: with 2, (229,175,152,255) is
// near (227,177,152,255), but a single channel off by 3 is not.
bool near(const Pixel& actual, const Pixel& expected, int tolerance) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::abs(actual[i] - expected[i]) > tolerance) return false;
  }
  return true;
}

std::string text_of(const Pixel& p) {
  return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
         std::to_string(p[3]) + ")";
}

// gtest builds a new fixture for each test, so every test starts with its own folder and file
// names can repeat between tests.
class VectorGraphic : public ::testing::Test {
 protected:
  mph::testing::ScopedTmpdir dir_{"mph-vector"};
  fs::path at(const std::string& name) const { return dir_.base() / name; }
  Result<void> convert(const fs::path& input, const fs::path& output, const std::string& format,
                       const std::optional<std::vector<std::string>>& args = std::nullopt) {
    return convert_vector_graphic_blocking(input.string(), output.string(), format, args);
  }
};

TEST_F(VectorGraphic, EachPairOfKindAndFormatTakesItsPath) {
  put(at("Logo.SVG"), kSmall);
  put(at("small.svg"), kSmall);
  put(at("packed.svgz"), gzipped(kSmall));
  // Gzip bytes under a plain .svg name: the PNG row below succeeds only if compression is
  // recognised from the content. `plain.svgz` is the reverse and must be refused.
  put(at("packed-named.svg"), gzipped(kSmall));
  put(at("plain.svgz"), kSmall);
  // Spaces inflate a few hundred kilobytes into one byte past the limit.
  std::string padded(kSmall);
  // A document of n bytes gets limit + 1 - n spaces in front of its root element, which makes it
  // exactly limit + 1 bytes long.
  padded.insert(padded.find("<svg"), vector::kMaxInflatedSvgBytes + 1 - padded.size(), ' ');
  put(at("bomb.svgz"), gzipped(padded));
  put(at("broken.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"");
  put(at("noext"), kSmall);
  // A lone 0xFF is not valid UTF-8. The error must show it as the replacement character, EF BF BD,
  // and in the next file, where it sits in the extension, it makes the extension count as
  // undetermined.
  put(at("bad\xff"), kSmall);
  put(at("small.sv\xff"), kSmall);
  // An empty picture passes the check of the pair and has to fail later, at inspection. The empty
  // PDF is refused for its pair alone.
  put(at("photo.PNG"), "");
  put(at("report.pdf"), "");
  const std::string base = dir_.base().string();
  // No file is put under `gone`, so opening an output there fails with the system's "No such file
  // or directory".
  const std::string missing_folder = base + "/gone/out";
  struct Case {
    std::string input, format, output;
    std::string expected;  // "ok", a whole sentence, or a sentence's start ending in ": "
    // Left empty, the output's content is not looked at; otherwise these are the bytes it must
    // begin with.
    std::string signature = "";
  };
  const std::string png = "\x89PNG\r\n\x1a\n";
  const Case cases[] = {
      // The extension and the format compare in lower case; the output's own name plays no part.
      {"Logo.SVG", "PNG", "out.bin", "ok", png},
      {"small.svg", "jpg", "out.png", "ok", "\xFF\xD8\xFF"},
      {"small.svg", "JPEG", "out", "ok", "\xFF\xD8\xFF"},
      {"small.svg", "webp", "out", "ok", "RIFF"},
      {"small.svg", "svgz", "out", "ok", "\x1F\x8B"},
      {"packed.svgz", "pdf", "out", "ok", "%PDF-"},
      {"packed.svgz", "png", "out", "ok", png},
      {"packed-named.svg", "png", "out", "ok", png},
      {"noext", "png", "out", "Could not determine file extension for " + base + "/noext"},
      {"bad\xff", "png", "out", "Could not determine file extension for " + base + "/bad\xEF\xBF\xBD"},
      {"small.sv\xff", "png", "out", "Could not determine file extension for " + base + "/small.sv\xEF\xBF\xBD"},
      {"small.svg", "gif", "out", "Unsupported vector conversion: svg to gif"},
      {"report.pdf", "svg", "out", "Unsupported vector conversion: pdf to svg"},
      {"photo.PNG", "SVGZ", "out", "Could not inspect vector input " + base + "/photo.PNG: "},
      {"plain.svgz", "svg", "out", "Failed to decompress SVGZ file " + base + "/plain.svgz: "},
      {"bomb.svgz", "png", "out",
       "Failed to decompress SVGZ file " + base + "/bomb.svgz: The SVG exceeds the 128 MiB expanded-size limit"},
      {"absent.svgz", "svg", "out",
       "Failed to open SVGZ file " + base + "/absent.svgz: No such file or directory (os error 2)"},
      {"absent.svg", "png", "out",
       "Failed to read SVG file " + base + "/absent.svg: No such file or directory (os error 2)"},
      {"broken.svg", "png", "out", "Failed to parse SVG " + base + "/broken.svg: "},
      {"small.svg", "png", missing_folder,
       "Failed to create output file " + missing_folder + ": No such file or directory (os error 2)"},
      {"small.svg", "svg", missing_folder,
       "Failed to write SVG file " + missing_folder + ": No such file or directory (os error 2)"},
      {"small.svg", "svgz", missing_folder,
       "Failed to write SVGZ file " + missing_folder + ": No such file or directory (os error 2)"},
      {"small.svg", "pdf", missing_folder,
       "Failed to create output file " + missing_folder + ": No such file or directory (os error 2)"},
      // A full disk is the encoder's failure, in the system's words.
      {"small.svg", "png", "/dev/full", "Failed to encode PNG: No space left on device (os error 28)"},
      {"small.svg", "jpg", "/dev/full", "Failed to encode JPEG: No space left on device (os error 28)"},
      {"small.svg", "webp", "/dev/full", "Failed to encode WebP: No space left on device (os error 28)"},
      {"small.svg", "pdf", "/dev/full", "Failed to write PDF file /dev/full: No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.format + " at " + c.output);
    const fs::path output = c.output.starts_with("/") ? fs::path(c.output) : at(c.output);
    // Outputs left by an earlier row are removed so they cannot satisfy this row's signature. The
    // parent check keeps /dev/full from being deleted and skips the folder that does not exist.
    if (output.parent_path() == dir_.base()) fs::remove(output);
    // Meaningless arguments go with every row, and the expected results hold only if they change
    // nothing.
    const auto result = convert(at(c.input), output, c.format, std::vector<std::string>{"--ignored", "1"});
    // What follows the colon is not pinned down. The row asks only that the sentence starts as
    // given and that some cause comes after it.
    if (c.expected.ends_with(": ")) {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
      EXPECT_GT(result.error().size(), c.expected.size()) << "the cause is missing";
    } else {
      EXPECT_EQ(message(result), c.expected);
    }
    if (!c.signature.empty()) {
      EXPECT_EQ(slurp(output).substr(0, c.signature.size()), c.signature);
    }
  }
}

// SVG counts 96 pixels to the inch and PDF 72 points, so 640 x 360 pixels become 640 * 0.75 = 480
// by 360 * 0.75 = 270 points. The half-transparent shape is there because transparency could tempt
// a PDF writer into storing a picture.
TEST_F(VectorGraphic, PdfKeepsTheDrawingItsOwnSizeWithTextAsTextAndNoPicture) {
  // 640 x 360 pixels, a half-transparent shape over nothing, and words.
  put(at("chart.svg"),
      svg("width=\"640\" height=\"360\"",
          "<rect x=\"10\" y=\"10\" width=\"300\" height=\"200\" fill=\"#08f\" fill-opacity=\"0.5\"/>"
          "<text x=\"20\" y=\"300\" font-family=\"sans-serif\" font-size=\"32\">Quarterly figures</text>"));
  ASSERT_EQ(message(convert(at("chart.svg"), at("chart.pdf"), "pdf")), "ok");
  const std::string pdf = testing_support::shell_quoted(at("chart.pdf").string());
  const auto [info, read] = testing_support::run_shell("pdfinfo " + pdf);
  ASSERT_TRUE(read) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       480 x 270 pts"), std::string::npos) << info;
  // Position 0 is asked for, so the words must be the first thing extracted and in one piece.
  EXPECT_EQ(testing_support::run_shell("pdftotext " + pdf + " -").first.find("Quarterly figures"), 0U);
  const auto fonts = testing_support::run_shell("pdffonts " + pdf).first;
  // pdffonts prints two heading lines even when there are no fonts, so a third line means at least
  // one is listed.
  EXPECT_GT(std::count(fonts.begin(), fonts.end(), '\n'), 2) << "no font is embedded:\n" << fonts;
  const auto pictures = testing_support::run_shell("pdfimages -list " + pdf).first;
  // pdfimages also prints two heading lines, so exactly two lines means an empty list.
  EXPECT_EQ(std::count(pictures.begin(), pictures.end(), '\n'), 2) << "the page holds pictures:\n" << pictures;
}

TEST_F(VectorGraphic, SvgOutputsCarryTheDocumentBytesUnchanged) {
  // Bytes a parser would rewrite: a declaration, a comment, odd spacing and a character reference.
  const std::string document =
      "<?xml version=\"1.0\"?>\n<!-- kept -->\r\n" + svg("width='3'  height='2'", "<text>&#233;</text>") + "\n\n";
  put(at("doc.svg"), document);
  // The extra bytes must appear in neither output: the SVG is the document alone, and the SVGZ
  // equals a fresh packing of it.
  put(at("doc.svgz"), gzipped(document) + "trailing bytes after the first member");
  // Asked for SVG, this file is copied as it stands, still compressed, although its content is
  // gzip.
  put(at("still-packed.svg"), gzipped(document));
  const struct {
    std::string input, format, expected;
  } cases[] = {
      {"doc.svgz", "svg", document},
      {"doc.svg", "svg", document},
      {"still-packed.svg", "svg", gzipped(document)},
      {"doc.svgz", "svgz", gzipped(document)},
      {"doc.svg", "svgz", gzipped(document)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.format);
    // Every row writes to the same `out`, so a conversion must replace what the row before left
    // and not append to it.
    ASSERT_EQ(message(convert(at(c.input), at("out"), c.format)), "ok");
    EXPECT_EQ(slurp(at("out")), c.expected);
  }
}

TEST_F(VectorGraphic, SvgzOutputIsOneCheckedGzipMemberWithAFixedHeader) {
  std::string document = svg("width=\"4\" height=\"4\"");
  // The comments follow the root element, where XML still allows them, and bring the document to
  // about 80 KB. The changing number keeps the lines from being identical.
  for (int i = 0; i < 2000; ++i) document += "<!-- a long document compresses " + std::to_string(i) + " -->\n";
  put(at("long.svg"), document);
  ASSERT_EQ(message(convert(at("long.svg"), at("long.svgz"), "svgz")), "ok");
  const std::string packed = slurp(at("long.svgz"));
  // The flags byte is 0, so no file name is stored, and the four time bytes are 0, so the same
  // document packs to the same bytes at any moment.
  EXPECT_EQ(hex_bytes(packed, 10), "1F 8B 08 00 00 00 00 00 00 FF");
  // A stored, uncompressed member would also be valid gzip; this bound rules it out.
  EXPECT_LT(packed.size(), document.size() / 4);
  // gzip -t checks the checksum and length and prints nothing on success. With its error output
  // merged in, even a warning about trailing bytes would break the exact match.
  EXPECT_EQ(testing_support::run_shell("gzip -t '" + at("long.svgz").string() + "' 2>&1 && echo good").first, "good\n");
  EXPECT_EQ(testing_support::run_shell("gzip -dc '" + at("long.svgz").string() + "'").first, document);
}

TEST_F(VectorGraphic, TheRasterIsTheDocumentsSizeUpToItsCeiling) {
  // Sizes round to the nearest pixel but never below 1: 0.4 gives 1, 99.5 gives 100 and 100.49
  // gives 100. Units use 96 pixels to the inch, so 2in is 192 and 36pt is 48. A percentage is
  // taken of the viewBox, so 50% of 30 is 15. The last two rows sit on either side of the ceiling,
  // 100,000,000 pixels and one column more.
  const struct {
    std::string size;
    int width, height;  // 0: refused
  } cases[] = {
      {"width=\"0.4\" height=\"0.4\"", 1, 1},
      {"width=\"99.5\" height=\"100.49\"", 100, 100},
      {"width=\"2in\" height=\"36pt\"", 192, 48},
      {"viewBox=\"0 0 30 20\"", 30, 20},
      {"width=\"50%\" viewBox=\"0 0 30 20\"", 15, 20},
      {"", 100, 100},
      {"width=\"10000\" height=\"10000\"", 10000, 10000},
      {"width=\"10001\" height=\"10000\"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    put(at("sized.svg"), svg(c.size, "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" fill=\"red\"/>"));
    // The row before the refused one leaves a PNG under this name, and the check that no output
    // exists would find it.
    fs::remove(at("sized.png"));
    const auto result = convert(at("sized.svg"), at("sized.png"), "png");
    if (c.width == 0) {
      // The size in this message is that of the one refused row; another refused size would need
      // its own text.
      EXPECT_EQ(message(result), "SVG output is too large (10001x10000). Resize the SVG before converting.");
      EXPECT_FALSE(fs::exists(at("sized.png"))) << "the output was touched before the size was checked";
      continue;
    }
    ASSERT_EQ(message(result), "ok");
    const std::string png = slurp(at("sized.png"));
    ASSERT_GE(png.size(), 24U);
    // A PNG holds its width at byte 16 and its height at byte 20, highest byte first: 10000 is 00
    // 00 27 10, or 39 * 256 + 16. Reading the header avoids decoding a picture of 100 million
    // pixels. The parameter `at` hides the fixture's method inside this lambda.
    const auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), c.width);
    EXPECT_EQ(be32(20), c.height);
  }
}

// An opacity of 0.50196 times 255 is 128. On white, each JPEG channel becomes (c * 128 + 255 *
// 127) / 255: black gives 127, and the orange's 200, 100 and 50 give 227, 177 and 152.
TEST_F(VectorGraphic, EncodersKeepStraightColourAndJpegLaysItOnWhite) {
  // Four columns, each a whole number of JPEG blocks: black at alpha 128, nothing, orange at alpha 128,
  // opaque teal.
  put(at("colours.svg"), svg("width=\"128\" height=\"16\"",
                             "<rect x=\"0\" width=\"32\" height=\"16\" fill=\"#000\" fill-opacity=\"0.50196\"/>"
                             "<rect x=\"64\" width=\"32\" height=\"16\" fill=\"rgb(200,100,50)\" "
                             "fill-opacity=\"0.50196\"/>"
                             "<rect x=\"96\" width=\"32\" height=\"16\" fill=\"rgb(0,128,128)\"/>"));
  const struct {
    std::string format;
    // Each format names its reader, since WebP goes through `dwebp` and the others through the
    // image loader; both return the same straight RGBA.
    Decoded (*read)(const fs::path&);
    std::array<Pixel, 4> expected;
    int tolerance;
  } cases[] = {
      {"png", loaded, {{{0, 0, 0, 128}, {0, 0, 0, 0}, {200, 100, 50, 128}, {0, 128, 128, 255}}}, 1},
      {"webp", dwebp, {{{0, 0, 0, 128}, {0, 0, 0, 0}, {200, 100, 50, 128}, {0, 128, 128, 255}}}, 1},
      {"jpg", loaded, {{{127, 127, 127, 255}, {255, 255, 255, 255}, {227, 177, 152, 255}, {0, 128, 128, 255}}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const fs::path output = at("colours." + c.format);
    ASSERT_EQ(message(convert(at("colours.svg"), output, c.format)), "ok");
    const Decoded image = c.read(output);
    ASSERT_EQ(image.width, 128);
    ASSERT_EQ(image.height, 16);
    for (int column = 0; column < 4; ++column) {
      // Samples fall at x = 16, 48, 80 and 112, in the middle of each column, where blending or
      // JPEG ringing at the column edges does not reach.
      const Pixel got = image.at(column * 32 + 16, 8);
      // Greys carry no chroma, so even JPEG keeps them exactly; colours move by a step or two.
      EXPECT_TRUE(near(got, c.expected[column], column < 2 ? 0 : c.tolerance))
          << "column " << column << " came out " << text_of(got);
    }
  }
}

// Alpha 0 gives plain white whatever colour lies beneath it, and alpha 255 leaves the colour
// alone. The last three bytes are not a whole pixel and add nothing: 23 bytes in, five pixels or
// 15 bytes out.
TEST(RgbaOnWhite, BlendsEachWholePixelOverWhite) {
  const std::vector<std::uint8_t> rgba = {0,   0,   0,   128,  //
                                          9,   9,   9,   0,    //
                                          10,  20,  30,  255,  //
                                          200, 100, 50,  128,  //
                                          255, 255, 255, 1,    //
                                          7,   7,   7};
  EXPECT_EQ(raster::rgba_to_rgb_on_white(rgba),
            (std::vector<std::uint8_t>{127, 127, 127, 255, 255, 255, 10, 20, 30, 227, 177, 152, 255, 255, 255}));
}

TEST_F(VectorGraphic, OnlyImagesInTheInputsFolderLoad) {
  // A red dot beside the document and in a folder below it; a blue one outside, reached several ways.
  const auto dot = [](const fs::path& path, std::uint8_t red, std::uint8_t blue) {
    const std::vector<std::uint8_t> pixels = {red, 0, blue, 255, red, 0, blue, 255,
                                              red, 0, blue, 255, red, 0, blue, 255};
    fs::create_directories(path.parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(raster::write_png(fileno(file), {pixels.data(), 2, 2}).ok());
    std::fclose(file);
  };
  dot(at("art/dot.png"), 255, 0);
  dot(at("art/parts/dot.png"), 255, 0);
  dot(at("elsewhere/blue.png"), 0, 255);
  // The link's own path is inside the input's folder and its target is not, so this passes only if
  // the resolved place decides.
  fs::create_symlink(at("elsewhere/blue.png"), at("art/linked.png"));
  // The order matters: the check below takes the first three as inside the folder and the rest as
  // outside.
  const std::string hrefs[] = {"dot.png",
                               "parts/dot.png",
                               "./parts/../dot.png",
                               "../elsewhere/blue.png",
                               at("elsewhere/blue.png").string(),
                               "file://" + at("elsewhere/blue.png").string(),
                               "linked.png"};
  std::string body;
  for (std::size_t i = 0; i < std::size(hrefs); ++i) {
    // Image i covers x from i * 10 up to (i + 1) * 10, so each reference has a square of its own
    // that no other can paint over.
    body += "<image x=\"" + std::to_string(i * 10) + "\" y=\"0\" width=\"10\" height=\"10\" xlink:href=\"" + hrefs[i] +
            "\"/>";
  }
  put(at("art/picture.svg"), svg("width=\"" + std::to_string(std::size(hrefs) * 10) + "\" height=\"10\"", body));
  // The PNG goes one folder above the document, and `elsewhere` lies below that folder, so
  // measuring from the output's folder would let the blue dot in. References that are refused must
  // not fail the conversion.
  ASSERT_EQ(message(convert(at("art/picture.svg"), at("picture.png"), "png")), "ok");
  const Decoded image = loaded(at("picture.png"));
  ASSERT_EQ(image.width, static_cast<int>(std::size(hrefs) * 10));
  for (std::size_t i = 0; i < std::size(hrefs); ++i) {
    const bool inside = i < 3;
    const Pixel got = image.at(static_cast<int>(i * 10 + 5), 5);
    // A refused image leaves its square fully transparent, with neither blue nor a placeholder
    // drawn.
    const Pixel expected = inside ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 0};
    EXPECT_EQ(got, expected) << hrefs[i] << " came out " << text_of(got);
  }
}

TEST_F(VectorGraphic, TextIsDrawnWithTheSystemFonts) {
  put(at("text.svg"), svg("width=\"120\" height=\"60\"",
                          "<text x=\"5\" y=\"50\" font-family=\"sans-serif\" font-size=\"48\">Mw</text>"));
  ASSERT_EQ(message(convert(at("text.svg"), at("text.png"), "png")), "ok");
  const Decoded image = loaded(at("text.png"));
  // Letter shapes differ between installed fonts, so the test counts fully opaque pixels and does
  // not compare the drawing. Softened edges are left out of the count, and a page without text
  // would give 0.
  const auto inked =
      std::count_if(image.pixels.begin(), image.pixels.end(), [](const Pixel& p) { return p[3] == 255; });
  EXPECT_GT(inked, 200) << "the text left no solid strokes";
}

}  // namespace
}  // namespace mph::convert
