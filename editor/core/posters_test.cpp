/*
 * Runs the exported preview functions and the poster functions beneath them on files made afresh
 * in a temporary folder, then reads the results back with separate tools: the PNG header, libvips
 * pixels and qpdf page counts. Most tests are tables of cases whose lambdas build the source, so a
 * new case is usually one more table entry. Refusal tests compare the folder's file names before
 * and after the call. The fixtures shell out to qpdf, convert and heif-enc, which must be
 * installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/temp_names.h"
#include "editor/core/posters.h"
#include "editor/editor.h"
#include "tests/fakes/scoped_tmpdir.h"
#include "tests/fakes/shell_output.h"
#include "tests/fixtures/pdf_writer.h"
#include "tests/fixtures/poster_pictures.h"

namespace mph::editor {
namespace {

namespace fs = std::filesystem;
using testing_support::run_shell;
using testing_support::shell_quoted;

// The default of 0x0 doubles as the answer for a file that is not a PNG, which matches no expected
// size here.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// Lets a failed EXPECT_EQ print 360x480 rather than the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << "x" << size.height; }

// The size a PNG declares in its header.
Size png_size(const fs::path& path) {
  const auto bytes = fixtures::read_bytes(path);
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes cover the 8-byte signature, the 8 bytes of chunk length and type, and the two 4-byte
  // sizes, so the reads below stay in range.
  if (bytes.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) return {};
  // PNG numbers are big-endian: the bytes 00 00 01 68 give 1 * 256 + 104 = 360.
  auto word = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  // IHDR is the first chunk of a PNG, so its width starts at byte 16 and its height at byte 20.
  return {word(16), word(20)};
}

// 'r' or 'b' for a clearly red or blue pixel of the PNG at the fractions (u, v) of its size, else '?'.
char colour_at(const fs::path& path, double u, double v) {
  // VIPS_INIT may be called again once libvips is running, so each call can do it without shared
  // setup.
  if (VIPS_INIT("test") != 0) return '?';
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (image == nullptr) return '?';
  double* values = nullptr;
  int n = 0;
  // The fractions must stay below 1: at u = 1 the column would equal the width, one past the last
  // pixel.
  const int x = static_cast<int>(u * vips_image_get_width(image));
  const int y = static_cast<int>(v * vips_image_get_height(image));
  char out = '?';
  // Fewer than three bands means there is no blue value at index 2, so a grey picture answers '?'.
  if (vips_getpoint(image, &values, &n, x, y, nullptr) == 0 && n >= 3) {
    // The wide gap between the limits leaves room for JPEG loss and scaling; a blend such as
    // purple meets neither test and stays '?'.
    if (values[0] > 180 && values[2] < 80) out = 'r';
    if (values[2] > 180 && values[0] < 80) out = 'b';
  }
  // values is still null when no point was read, which g_free accepts.
  g_free(values);
  g_object_unref(image);
  return out;
}

// A file that qpdf cannot read gives -1, which no test expects as a real count, so a damaged
// output fails the comparison instead of throwing from stoi.
int page_count(const fs::path& pdf) {
  const auto [out, ok] = run_shell("qpdf --show-npages " + shell_quoted(pdf.string()) + " 2>/dev/null");
  return ok ? std::stoi(out) : -1;
}

// Drops the command's output and keeps only its success, so the command must report failure
// through its exit status.
bool run(const std::string& command) { return run_shell(command + " >/dev/null 2>&1").second; }

// The default size is US Letter in points, 72 to the inch. Each page holds one blue rectangle, so
// a drawn page is not blank.
std::vector<fixtures::PdfPage> plain_pages(int count, double width = 612, double height = 792) {
  std::vector<fixtures::PdfPage> pages;
  for (int i = 0; i < count; ++i) {
    fixtures::PdfPage page;
    page.media = {0, 0, width, height};
    page.content = "0 0 1 rg 50 50 200 300 re f";
    pages.push_back(page);
  }
  return pages;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own folder and file
// names such as in.pdf cannot clash.
class EditorPosters : public ::testing::Test {
 protected:
  testing::ScopedTmpdir tmp{"mph-posters"};
  fs::path at(const std::string& name) const { return tmp.base() / name; }
  // Nothing but the named files: no staging file was left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(tmp.base())) out.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order; without the sort two equal listings could compare
    // as different.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// ---- samples ----

struct SampleCase {
  const char* name;
  int source_pages;
  std::uint64_t wanted;
  // Can be lower than wanted when the source is short.
  int written;  // -1: refused, nothing written
};

class PdfSamples : public EditorPosters, public ::testing::WithParamInterface<SampleCase> {};

// Counts the pages of the result with qpdf and, for a refused count, checks that no file appeared.
// The source is counted again at the end to show that it kept its pages.
TEST_P(PdfSamples, HoldTheFirstPagesWanted) {
  const auto& c = GetParam();
  fixtures::write_pdf(at("in.pdf"), plain_pages(c.source_pages));
  const bool made = MPHCreatePDFPreviewSample(at("in.pdf").c_str(), at("out.pdf").c_str(), c.wanted);
  EXPECT_EQ(made, c.written > 0);
  if (c.written > 0) {
    EXPECT_EQ(page_count(at("out.pdf")), c.written);
  } else {
    EXPECT_FALSE(fs::exists(at("out.pdf")));
  }
  EXPECT_EQ(page_count(at("in.pdf")), c.source_pages);
}

// The cases mark the accepted range: 0 and 4 are refused, 1 and 3 are taken. Asking for three
// pages of a two-page file succeeds with two, so a short source is no error.
INSTANTIATE_TEST_SUITE_P(Posters, PdfSamples,
                         ::testing::Values(SampleCase{"NoPage", 2, 0, -1}, SampleCase{"FourPages", 5, 4, -1},
                                           SampleCase{"ThreeOfTwo", 2, 3, 2}, SampleCase{"OneOfFive", 5, 1, 1},
                                           SampleCase{"ThreeOfFive", 5, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// What every PDF function refuses: the source never changes and no destination appears.
struct RefusalCase {
  const char* name;
  // Makes the source in.pdf and answers the destination to use.
  std::function<fs::path(const fs::path& folder)> arrange;
};

class PdfRefusals : public EditorPosters, public ::testing::WithParamInterface<RefusalCase> {};

// Tries the sample and the poster on the same destination, one after the other. The case's arrange
// step runs after in.pdf is written, because it may link, lock or overwrite that file.
TEST_P(PdfRefusals, LeaveEverythingAsItWas) {
  fixtures::write_pdf(at("in.pdf"), plain_pages(2));
  const fs::path destination = GetParam().arrange(tmp.base());
  // Taken after arrange, so that the links and folders it makes count as part of the starting
  // state.
  const auto before = fixtures::read_bytes(at("in.pdf"));
  const auto names_before = names();
  EXPECT_FALSE(MPHCreatePDFPreviewSample(at("in.pdf").c_str(), destination.c_str(), 1));
  EXPECT_FALSE(MPHCreatePDFPreviewPoster(at("in.pdf").c_str(), destination.c_str()));
  EXPECT_EQ(fixtures::read_bytes(at("in.pdf")), before);
  EXPECT_EQ(names(), names_before);
}

INSTANTIATE_TEST_SUITE_P(Posters, PdfRefusals,
                         ::testing::Values(RefusalCase{"SamePath", [](const fs::path& d) { return d / "in.pdf"; }},
                                           RefusalCase{"SameFileThroughAnotherName",
                                                       [](const fs::path& d) {
                                                         // The folder must exist for the path through it to
                                                         // resolve. The text then differs from in.pdf's path
                                                         // although both reach one file.
                                                         fs::create_directory(d / "sub");
                                                         return d / "sub" / ".." / "in.pdf";
                                                       }},
                                           RefusalCase{"HardLinkToTheSource",
                                                       [](const fs::path& d) {
                                                         // Both names share one device and inode, which a
                                                         // comparison of the path text cannot show.
                                                         fs::create_hard_link(d / "in.pdf", d / "link.pdf");
                                                         return d / "link.pdf";
                                                       }},
                                           RefusalCase{"Locked",
                                                       [](const fs::path& d) {
                                                         const auto in = shell_quoted((d / "in.pdf").string());
                                                         const auto locked = shell_quoted((d / "locked.pdf").string());
                                                         // The first password is the one needed to open the
                                                         // file, so the document cannot be read without it.
                                                         // qpdf writes to a second name, which then replaces
                                                         // in.pdf.
                                                         EXPECT_TRUE(run("qpdf --encrypt secret owner 256 -- " + in +
                                                                         " " + locked + " && mv " + locked + " " + in));
                                                         return d / "out.pdf";
                                                       }},
                                           RefusalCase{"NotAPdf",
                                                       [](const fs::path& d) {
                                                         // Opening the stream truncates the valid PDF that
                                                         // the test has just written.
                                                         std::ofstream(d / "in.pdf") << "just words";
                                                         return d / "out.pdf";
                                                       }},
                                           RefusalCase{"DestinationFolderMissing",
                                                       [](const fs::path& d) { return d / "gone" / "out.png"; }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- PDF posters ----

struct PosterCase {
  const char* name;
  std::function<void(const fs::path& pdf, const fs::path& folder)> make;
  // The expected used_embedded_image flag.
  bool from_picture;
  Size size;
};

// Only the Jpeg kind gets its encoded bytes here. For Jpeg2000 the caller has to fill them in
// before writing the page.
fixtures::PicturePage picture_page(std::uint32_t width, std::uint32_t height, fixtures::PictureStorage storage) {
  fixtures::PicturePage page;
  page.picture_width = width;
  page.picture_height = height;
  page.storage = storage;
  if (storage == fixtures::PictureStorage::Jpeg) page.encoded = fixtures::jpeg_bytes(width, height);
  return page;
}

void make_picture_pdf(const fs::path& pdf, std::uint32_t width, std::uint32_t height,
                      fixtures::PictureStorage storage) {
  // ASSERT_TRUE returns from this helper only, and needs it to return void; the calling test runs
  // on and then fails on its own checks.
  ASSERT_TRUE(fixtures::write_picture_pdf(pdf, picture_page(width, height, storage)));
}

class PdfPosters : public EditorPosters, public ::testing::WithParamInterface<PosterCase> {};

// Calls the uncached step first, since only that result tells whether the embedded picture was
// used. The exported function must then write a PNG of the same size.
TEST_P(PdfPosters, ComeFromThePictureOnlyWhenItIsThePage) {
  const auto& c = GetParam();
  c.make(at("in.pdf"), tmp.base());
  const PdfPoster poster = render_pdf_poster(at("in.pdf").string());
  ASSERT_TRUE(poster.picture);
  EXPECT_EQ(poster.used_embedded_image, c.from_picture);
  EXPECT_EQ((Size{poster.picture->width, poster.picture->height}), c.size);

  ASSERT_TRUE(MPHCreatePDFPreviewPoster(at("in.pdf").c_str(), at("poster.png").c_str()));
  EXPECT_EQ(png_size(at("poster.png")), c.size);
}

using fixtures::PictureStorage;

// The expected size also reveals the path taken. A 2400 by 3200 picture fits the 480 side as 360
// by 480, while drawing the fixture's page gives 340 by 480. A Letter page gives 612 / 792 * 480 =
// 370.9, so 371. The hairline page would be 0.12 high and still gets one pixel.
INSTANTIATE_TEST_SUITE_P(
    Posters, PdfPosters,
    ::testing::Values(
        PosterCase{
            "ScannedPage",
            [](const fs::path& pdf, const fs::path&) { make_picture_pdf(pdf, 2400, 3200, PictureStorage::Jpeg); },
            true,
            {360, 480}},
        PosterCase{
            "PictureTooNarrow",
            [](const fs::path& pdf, const fs::path&) { make_picture_pdf(pdf, 1999, 2666, PictureStorage::Jpeg); },
            false,
            {340, 480}},
        PosterCase{
            "FlatePicture",
            [](const fs::path& pdf, const fs::path&) { make_picture_pdf(pdf, 2400, 3200, PictureStorage::Flate); },
            false,
            {340, 480}},
        PosterCase{
            "LandscapePictureOnPortraitPage",
            [](const fs::path& pdf, const fs::path&) { make_picture_pdf(pdf, 3200, 2400, PictureStorage::Jpeg); },
            false,
            {340, 480}},
        PosterCase{"JpegTwoThousandPicture",
                   [](const fs::path& pdf, const fs::path& folder) {
                     // There is no fixture for JPEG 2000 bytes here, so a JPEG is written out and
                     // converted by an outside command.
                     const auto jpeg = folder / "picture.jpg";
                     fixtures::write_bytes(jpeg, fixtures::jpeg_bytes(2400, 3200));
                     const auto jp2 = folder / "picture.jp2";
                     ASSERT_TRUE(run("convert " + shell_quoted(jpeg.string()) + " " + shell_quoted(jp2.string())));
                     // picture_page leaves encoded empty for this kind; the converted file's bytes
                     // go in on the next line.
                     auto page = picture_page(2400, 3200, PictureStorage::Jpeg2000);
                     page.encoded = fixtures::read_bytes(jp2);
                     ASSERT_TRUE(fixtures::write_picture_pdf(pdf, page));
                   },
                   true,
                   {360, 480}},
        PosterCase{"PageTurnedAQuarter",
                   [](const fs::path& pdf, const fs::path& folder) {
                     // The page is 595 by 842 before the turn, so the poster must be wide: 595 /
                     // 842 * 480 = 339.2, expected as 340. Ignoring the page's rotation would give
                     // 340 by 480 instead.
                     fixtures::write_pdf(folder / "upright.pdf", plain_pages(1, 595, 842));
                     ASSERT_TRUE(run("qpdf " + shell_quoted((folder / "upright.pdf").string()) + " --rotate=+90:1 " +
                                     shell_quoted(pdf.string())));
                   },
                   false,
                   {480, 340}},
        PosterCase{"LetterPage",
                   [](const fs::path& pdf, const fs::path&) { fixtures::write_pdf(pdf, plain_pages(1)); },
                   false,
                   {371, 480}},
        PosterCase{"HairlinePage",
                   [](const fs::path& pdf, const fs::path&) { fixtures::write_pdf(pdf, plain_pages(1, 2000, 0.5)); },
                   false,
                   {480, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one file through the cache: a repeated request, a rewrite under the same name, and its
// loss to newer files.
TEST_F(EditorPosters, AnUnchangedPdfIsDrawnOnce) {
  fixtures::write_pdf(at("in.pdf"), plain_pages(1));
  // The counter covers the whole process and other tests raise it too, so only differences from
  // this value mean anything.
  const auto first = pdf_poster_renders();
  ASSERT_TRUE(fast_pdf_poster(at("in.pdf").string()).picture);
  // The exported function has to share the cache with fast_pdf_poster: these two calls together
  // may draw once.
  ASSERT_TRUE(MPHCreatePDFPreviewPoster(at("in.pdf").c_str(), at("a.png").c_str()));
  EXPECT_EQ(pdf_poster_renders(), first + 1);

  // Rewritten under the same name: a new size and modification time.
  fixtures::write_pdf(at("in.pdf"), plain_pages(2, 400, 400));
  ASSERT_TRUE(MPHCreatePDFPreviewPoster(at("in.pdf").c_str(), at("b.png").c_str()));
  EXPECT_EQ(pdf_poster_renders(), first + 2);
  // A square page gives a square poster. The old Letter poster would be 371 by 480, so this shows
  // that the new content was drawn.
  EXPECT_EQ(png_size(at("b.png")), (Size{480, 480}));

  // Nine other files push the first out of the eight the cache keeps.
  for (int i = 0; i < 9; ++i) {
    // Each file needs a name of its own to take a separate place in the cache.
    fixtures::write_pdf(at("other" + std::to_string(i) + ".pdf"), plain_pages(1));
    ASSERT_TRUE(fast_pdf_poster(at("other" + std::to_string(i) + ".pdf").string()).picture);
  }
  // Read after the nine files are drawn, so that the last check counts only the request for
  // in.pdf.
  const auto before = pdf_poster_renders();
  ASSERT_TRUE(fast_pdf_poster(at("in.pdf").string()).picture);
  EXPECT_EQ(pdf_poster_renders(), before + 1);
}

// Both calls must reach the renderer. A failure kept in the cache would raise the counter by one
// only, and the file would stay without a poster. The counter goes up for failed runs as well.
TEST_F(EditorPosters, AFailedPosterIsNotKept) {
  std::ofstream(at("in.pdf")) << "not a document";
  const auto first = pdf_poster_renders();
  EXPECT_FALSE(fast_pdf_poster(at("in.pdf").string()).picture);
  EXPECT_FALSE(fast_pdf_poster(at("in.pdf").string()).picture);
  EXPECT_EQ(pdf_poster_renders(), first + 2);
}

// ---- image posters ----

struct ImageCase {
  const char* name;
  // Makes the source and answers its path.
  std::function<fs::path(const fs::path& folder)> make;
  // What the function stores through its width and height pointers: the full size of the picture,
  // not that of the poster.
  Size reported;
  // At most 1600 on the longer side and never larger than the source.
  Size poster;
  // Red or blue at the poster's top left, top right, bottom left and bottom right.
  std::string colours;
};

class ImagePosters : public EditorPosters, public ::testing::WithParamInterface<ImageCase> {};

// Checks size and direction separately, because a picture turned the wrong way round can still
// have the right width and height.
TEST_P(ImagePosters, ReportTheShownSizeAndTurnOnlyWhatSaysSo) {
  const auto& c = GetParam();
  const fs::path source = c.make(tmp.base());
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ASSERT_TRUE(MPHCreateImagePreviewPoster(source.c_str(), at("poster.png").c_str(), &width, &height));
  EXPECT_EQ((Size{width, height}), c.reported);
  EXPECT_EQ(png_size(at("poster.png")), c.poster);
  std::string colours;
  // The points keep clear of the borders and of the middle, where red meets blue. On a 1600 by
  // 1200 poster the first is pixel 320, 360.
  for (const auto& [u, v] : std::vector<std::pair<double, double>>{{0.2, 0.3}, {0.8, 0.3}, {0.2, 0.7}, {0.8, 0.7}}) {
    colours += colour_at(at("poster.png"), u, v);
  }
  EXPECT_EQ(colours, c.colours);
}

// EXIF orientation 1 means shown as stored; 6 means the stored picture needs a quarter turn
// clockwise.
fs::path photo(const fs::path& folder, const std::string& name, std::uint32_t width, std::uint32_t height,
               std::uint16_t orientation) {
  fs::path path = folder / name;
  fixtures::write_bytes(path, fixtures::with_exif_orientation(fixtures::jpeg_bytes(width, height), orientation));
  return path;
}

// The first two cases start from the same kind of photo, 4032 by 3024 with orientation 6. The HEIC
// is reported turned, and its poster is 3024 * 1600 / 4032 = 1200 wide. The JPEG keeps its stored
// size and direction, so its poster is 1600 by 1200 with red still on top.
INSTANTIATE_TEST_SUITE_P(Posters, ImagePosters,
                         ::testing::Values(
                             // Stored top red: turned a quarter clockwise, red is on the right.
                             ImageCase{"HeicTurnedAQuarter",
                                       [](const fs::path& d) {
                                         const auto jpeg = photo(d, "camera.jpg", 4032, 3024, 6);
                                         // EXPECT rather than ASSERT, because ASSERT cannot be
                                         // used in a lambda that returns a value.
                                         EXPECT_TRUE(run("heif-enc -q 60 -p preset=ultrafast -o " +
                                                         shell_quoted((d / "photo.heic").string()) + " " +
                                                         shell_quoted(jpeg.string())));
                                         return d / "photo.heic";
                                       },
                                       {3024, 4032},
                                       {1200, 1600},
                                       "brbr"},
                             ImageCase{"JpegShownAsStored",
                                       [](const fs::path& d) { return photo(d, "photo.JPG", 4032, 3024, 6); },
                                       {4032, 3024},
                                       {1600, 1200},
                                       "rrbb"},
                             ImageCase{"SmallPngIsNotEnlarged",
                                       [](const fs::path& d) {
                                         // Orientation 1 keeps the conversion from raising any
                                         // question of turning.
                                         const auto jpeg = photo(d, "small.jpg", 300, 200, 1);
                                         EXPECT_TRUE(run("convert " + shell_quoted(jpeg.string()) + " " +
                                                         shell_quoted((d / "small.png").string())));
                                         return d / "small.png";
                                       },
                                       {300, 200},
                                       {300, 200},
                                       "rrbb"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ImageRefusal {
  const char* name;
  std::function<fs::path(const fs::path& folder)> make;
  // A name inside the test's folder; it may be the source's own name.
  const char* destination;
  // Passes a null height pointer while the width pointer stays valid.
  bool no_height = false;
};

class ImageRefusals : public EditorPosters, public ::testing::WithParamInterface<ImageRefusal> {};

// A refusal must leave both the folder and the caller's two numbers alone. The listing is taken
// after make, since that step creates the source.
TEST_P(ImageRefusals, WriteNothing) {
  const auto& c = GetParam();
  const fs::path source = c.make(tmp.base());
  const auto names_before = names();
  // 7 is no size that these sources have, so any write to the numbers shows up in the last check.
  std::uint32_t width = 7;
  std::uint32_t height = 7;
  EXPECT_FALSE(
      MPHCreateImagePreviewPoster(source.c_str(), at(c.destination).c_str(), &width, c.no_height ? nullptr : &height));
  EXPECT_EQ(names(), names_before);
  EXPECT_EQ((Size{width, height}), (Size{7, 7}));
}

INSTANTIATE_TEST_SUITE_P(
    Posters, ImageRefusals,
    ::testing::Values(
        ImageRefusal{"SourceAsDestination", [](const fs::path& d) { return photo(d, "a.jpg", 64, 48, 1); }, "a.jpg"},
        ImageRefusal{"Gif",
                     [](const fs::path& d) {
                       // A well-formed GIF, so the refusal cannot be put down to a damaged file.
                       EXPECT_TRUE(run("convert -size 64x48 xc:red " + shell_quoted((d / "a.gif").string())));
                       return d / "a.gif";
                     },
                     "out.png"},
        ImageRefusal{"Svg",
                     [](const fs::path& d) {
                       // Also well formed, with a width and height of its own.
                       std::ofstream(d / "a.svg")
                           << R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"/>)";
                       return d / "a.svg";
                     },
                     "out.png"},
        ImageRefusal{"NoHeightToFill", [](const fs::path& d) { return photo(d, "a.jpg", 64, 48, 1); }, "out.png", true},
        ImageRefusal{"NotAPicture",
                     [](const fs::path& d) {
                       // The name says PNG but the content is plain text, so the extension alone
                       // must not be enough.
                       std::ofstream(d / "a.png") << "words";
                       return d / "a.png";
                     },
                     "out.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// Worker threads call these at once; each gets its own whole file.
TEST_F(EditorPosters, FourThreadsAtOnce) {
  // All sources are finished before the first thread starts; from then on the threads only read
  // them and write outputs of their own.
  for (int i = 0; i < 4; ++i) {
    fixtures::write_pdf(at("doc" + std::to_string(i) + ".pdf"), plain_pages(3));
    photo(tmp.base(), "photo" + std::to_string(i) + ".jpg", 2000, 1500, 1);
  }
  // One int per thread. Separate ints can be written at once, while vector<bool> could pack the
  // flags into one byte and make the writes race.
  std::vector<int> made(4, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // i is copied because the loop goes on changing it. The rest is held by reference, which lasts
    // because the threads are joined before the test ends.
    threads.emplace_back([&, i] {
      const auto n = std::to_string(i);
      std::uint32_t w = 0;
      std::uint32_t h = 0;
      // Adding the three results makes every call run, where && would stop at the first failure. A
      // sum of 3 means that all succeeded.
      made[i] = MPHCreatePDFPreviewPoster(at("doc" + n + ".pdf").c_str(), at("doc" + n + ".png").c_str()) +
                MPHCreatePDFPreviewSample(at("doc" + n + ".pdf").c_str(), at("sample" + n + ".pdf").c_str(), 2) +
                MPHCreateImagePreviewPoster(at("photo" + n + ".jpg").c_str(), at("photo" + n + ".png").c_str(), &w, &h);
    });
  }
  // The joins must come before the checks: they make each thread's entry in made visible here.
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) {
    const auto n = std::to_string(i);
    EXPECT_EQ(made[i], 3) << i;
    EXPECT_EQ(png_size(at("doc" + n + ".png")), (Size{371, 480}));
    EXPECT_EQ(page_count(at("sample" + n + ".pdf")), 2);
    EXPECT_EQ(png_size(at("photo" + n + ".png")), (Size{1600, 1200}));
  }
  // rfind with position 0 looks at the start of the name only, so it gives 0 exactly when the name
  // begins with the staging prefix.
  for (const auto& name : names()) EXPECT_NE(name.rfind(temp_names::kStagingPrefix, 0), 0u) << name;
}

}  // namespace
}  // namespace mph::editor
