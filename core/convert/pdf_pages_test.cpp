/*
 * Writes small PDFs, renders them with render_selected_pdf_pages and checks the page sizes, the
 * refusals and the pixels of the PNGs that come back. The fixture puts its documents in one scoped
 * folder, and the rendered pages are looked for in that object's temp() folder. Results are
 * decoded again with libpng into a plain RGBA buffer, so the tests judge the file on disk as well
 * as the size reported for it. Two tests also run command-line tools: qpdf to encrypt documents
 * and pdftocairo as a second renderer to compare with.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/convert/native_converters.h"
#include "tests/fakes/scoped_tmpdir.h"
#include "tests/fakes/shell_output.h"
#include "tests/fixtures/pdf_writer.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;
using fixtures::PdfPage;

// Decoded picture with four bytes per pixel and no padding between rows. Zero width and height
// mean that the file could not be read.
struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  // No bounds check is made. Widening y first keeps the product out of 32-bit arithmetic; in a
  // picture 200 wide, (30, 70) starts at byte (70 * 200 + 30) * 4 = 56120.
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &pixels[(std::size_t{y} * width + x) * 4]; }
};

// Uses libpng's simplified two-step read: the first call learns the dimensions, the second
// decodes. A failure gives an empty Rgba, which the callers' size checks then report.
Rgba read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  // Has to be set between the two calls, because PNG_IMAGE_SIZE computes the buffer from the
  // format and the second call converts to it.
  image.format = PNG_FORMAT_RGBA;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // The buffer is already sized here, so a failure returns a fresh empty value. Width and height
  // are filled in after success, so a nonzero width means decoded pixels.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

// Looks at the folder itself, not at subfolders, and in no particular order. A missing folder
// throws, so it cannot pass for an empty one.
std::vector<fs::path> pngs_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") found.push_back(entry.path());
  }
  return found;
}

// A red square at half opacity and a blue triangle whose slanted side is drawn with soft edges.
constexpr const char* kDrawing = "/Half gs 1 0 0 rg 10 10 40 40 re f 0 0 1 rg 100 10 m 190 90 l 100 90 l f";

class PdfPages : public ::testing::Test {
 protected:
  // The counter gives each document of a test its own name, doc-1.pdf first, so a later call does
  // not overwrite an earlier file.
  fs::path pdf(const std::vector<PdfPage>& pages) {
    const auto path = tmp.base() / ("doc-" + std::to_string(++made) + ".pdf");
    fixtures::write_pdf(path, pages);
    return path;
  }
  testing::ScopedTmpdir tmp{"pdf-pages"};
  int made = 0;
};

// Scale 1 is one pixel per point, so 612 x 792 points at scale 2 give 1224 x 1584. Rotations count
// modulo 360: 450 acts as 90 and -90 as 270, and both swap the sides. A width of 100.00000001 must
// stay 100, where a plain round-up would give 101, and a page of a fraction of a pixel still gets
// 1 x 1.
TEST_F(PdfPages, PagesComeOutAtTheirCropBoxTurnedByTheirRotation) {
  struct Case {
    const char* name;
    PdfPage page;
    double scale;
    std::uint32_t width, height;
  } cases[] = {
      {"letter at 144 dpi", {}, 2.0, 1224, 1584},
      {"a hair past a whole pixel", {.media = {0, 0, 100.00000001, 40}}, 1.0, 100, 40},
      {"crop box inside the media box",
       {.media = {0, 0, 612, 792}, .crop = std::array<double, 4>{50, 60, 250, 160}},
       1.0,
       200,
       100},
      {"rotated 90", {.media = {0, 0, 300, 500}, .rotate = 90}, 1.0, 500, 300},
      {"rotated -90", {.media = {0, 0, 300, 500}, .rotate = -90}, 1.0, 500, 300},
      {"rotated 450", {.media = {0, 0, 300, 500}, .rotate = 450}, 1.0, 500, 300},
      {"rotated 180", {.media = {0, 0, 300, 500}, .rotate = 180}, 1.0, 300, 500},
      {"rotated crop box",
       {.media = {0, 0, 612, 792}, .crop = std::array<double, 4>{0, 0, 100, 50}, .rotate = 270},
       1.0,
       50,
       100},
      {"tiny page", {.media = {0, 0, 1, 0.5}}, 0.25, 1, 1},
  };
  for (const auto& c : cases) {
    auto pages = render_selected_pdf_pages(pdf({c.page}).string(), std::nullopt, c.scale, false);
    ASSERT_TRUE(pages) << c.name << ": " << pages.error();
    ASSERT_EQ(pages->size(), 1u) << c.name;
    const auto& page = pages->front();
    EXPECT_EQ(page.width, c.width) << c.name;
    EXPECT_EQ(page.height, c.height) << c.name;
    // The decoded file is measured too, so the reported size and the written PNG cannot drift
    // apart.
    const auto image = read_png(page.temp_file_path);
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(fs::path(page.temp_file_path).parent_path(), tmp.temp()) << c.name;
    EXPECT_TRUE(fs::path(page.temp_file_path).filename().string().starts_with("quorvex-temp-")) << c.name;
  }
}

TEST_F(PdfPages, ScalesOutsideTheRangeAreRefusedBeforeTheFileIsRead) {
  const auto tiny = pdf({{.media = {0, 0, 10, 10}}}).string();
  // Both ends of the range are accepted; 600/72 is about 8.333, so 8.34 below is just outside.
  for (double scale : {0.25, 600.0 / 72.0}) {
    auto pages = render_selected_pdf_pages(tiny, std::nullopt, scale, false);
    EXPECT_TRUE(pages) << scale;
  }
  // NaN compares false with every number, so a check of the form "below the minimum or above the
  // maximum" would let it through.
  for (double scale : {0.2499, 8.34, std::numeric_limits<double>::infinity(), std::nan("")}) {
    // The path does not exist, so getting the scale message shows that the scale is judged before
    // the file is opened.
    auto pages = render_selected_pdf_pages("/nonexistent.pdf", std::nullopt, scale, false);
    ASSERT_FALSE(pages) << scale;
    EXPECT_EQ(pages.error(), "PDF render scale must be between 0.25 and 600/72") << scale;
  }
}

TEST_F(PdfPages, OnePageOrEveryPageAndOnlyPagesThatExist) {
  // Different widths tell the pages apart in the results.
  const auto two = pdf({{.media = {0, 0, 10, 10}}, {.media = {0, 0, 20, 10}}}).string();
  auto second = render_selected_pdf_pages(two, 2, 1.0, false);
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->front().width, 20u);
  auto all = render_selected_pdf_pages(two, std::nullopt, 1.0, false);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].width, 10u);
  EXPECT_EQ((*all)[1].width, 20u);
  // Page numbers start at 1, so 0 and 3 are the nearest numbers outside a two-page document.
  for (std::uint32_t page : {0u, 3u}) {
    auto refused = render_selected_pdf_pages(two, page, 1.0, false);
    ASSERT_FALSE(refused) << page;
    EXPECT_EQ(refused.error(), "PDF page does not exist; document has 2 pages");
  }
}

TEST_F(PdfPages, ADocumentThatCannotBeOpenedSaysWhyInItsOwnWords) {
  const auto two = pdf({{.media = {0, 0, 10, 10}}, {.media = {0, 0, 20, 20}}});
  const auto junk = tmp.base() / "junk.pdf";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // renderer opens the file.
  std::ofstream(junk) << "not a document";
  // A user password locks the pages; an owner password alone only restricts what readers may do.
  const auto locked = tmp.base() / "locked.pdf";
  const auto restricted = tmp.base() / "restricted.pdf";
  for (const auto& [user, target] : {std::pair{"secret", locked}, std::pair{"", restricted}}) {
    // The quotes keep an empty user password as an argument of its own; without them qpdf would
    // take "owner" in its place. Here `made` is the command's result and hides the fixture's
    // counter.
    const auto [out, made] = testing_support::run_shell(std::string("qpdf --encrypt '") + user + "' owner 256 -- " +
                                                        two.string() + " " + target.string() + " 2>&1");
    ASSERT_TRUE(made) << out;
  }
  const struct {
    std::filesystem::path file;
    std::string failure;  // empty: both pages render
  } cases[] = {
      {junk, "Could not open the PDF (the file is damaged or is not a PDF): " + junk.string()},
      {locked, std::string(kPdfPasswordProtected)},
      {restricted, ""},
  };
  for (const auto& c : cases) {
    auto rendered = render_selected_pdf_pages(c.file.string(), std::nullopt, 1.0, false);
    if (c.failure.empty()) {
      ASSERT_TRUE(rendered) << c.file << ": " << rendered.error();
      EXPECT_EQ(rendered->size(), 2u);
      // The PNGs outlive the call that made them, so they are removed here.
      for (const auto& page : *rendered) fs::remove(page.temp_file_path);
    } else {
      ASSERT_FALSE(rendered) << c.file;
      EXPECT_EQ(rendered.error(), c.failure);
    }
  }
}

TEST_F(PdfPages, OversizedPagesAreRefusedBeforeAnyPixelIsAllocated) {
  // 65536 x 65537 wraps to 65536 in 32 bits; only a 64-bit product sees the 4.3 billion pixels.
  auto huge = render_selected_pdf_pages(pdf({{.media = {0, 0, 65536, 65537}}}).string(), std::nullopt, 1.0, false);
  ASSERT_FALSE(huge);
  // The message counts pages from 1 and shows the size in pixels, which at scale 1 equals the size
  // in points.
  EXPECT_EQ(huge.error(), "PDF page 1 is too large to render safely (65536x65537)");
  // Exactly at the limit is still drawn.
  auto at_limit = render_selected_pdf_pages(pdf({{.media = {0, 0, 10000, 10000}}}).string(), std::nullopt, 1.0, false);
  EXPECT_TRUE(at_limit) << at_limit.error();
}

TEST_F(PdfPages, AFailingPageLeavesNoPngOfTheCall) {
  std::vector<PdfPage> five(5, PdfPage{.media = {0, 0, 50, 50}});
  // Index 2 is page 3. Its 400 million pixels are over the limit, while the pages on both sides of
  // it are small enough to draw.
  five[2].media = {0, 0, 20000, 20000};
  auto pages = render_selected_pdf_pages(pdf(five).string(), std::nullopt, 1.0, false);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), "PDF page 3 is too large to render safely (20000x20000)");
  // The good pages must be gone as well: a failed call returns no list, so its caller would have
  // no paths to delete.
  EXPECT_TRUE(pngs_in(tmp.temp()).empty());
}

TEST_F(PdfPages, OpaquePagesAreWhiteAndTransparentOnesKeepStraightColour) {
  const auto doc = pdf({{.media = {0, 0, 200, 100}, .content = kDrawing}});
  auto opaque = render_selected_pdf_pages(doc.string(), std::nullopt, 1.0, false);
  ASSERT_TRUE(opaque) << opaque.error();
  const auto white = read_png(opaque->front().temp_file_path);
  ASSERT_EQ(white.width, 200u);
  // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4; i / 4 names the
  // failing pixel.
  for (std::size_t i = 3; i < white.pixels.size(); i += 4) ASSERT_EQ(white.pixels[i], 255) << i / 4;
  EXPECT_EQ(std::vector<std::uint8_t>(white.at(2, 2), white.at(2, 2) + 4),
            (std::vector<std::uint8_t>{255, 255, 255, 255}));

  auto clear = render_selected_pdf_pages(doc.string(), std::nullopt, 1.0, true);
  ASSERT_TRUE(clear) << clear.error();
  const auto ours = read_png(clear->front().temp_file_path);
  // The point (2, 2) lies outside both shapes, so it shows the bare background: white above, fully
  // clear here.
  EXPECT_EQ(ours.at(2, 2)[3], 0);
  // The half-opaque square: full red at alpha about 128, not the premultiplied 128.
  const auto* square = ours.at(30, 70);
  // PDF heights count from the bottom and image rows from the top, so row 70 of 100 is about 30
  // points up, inside the square's 10 to 50.
  EXPECT_EQ(square[0], 255);
  EXPECT_NEAR(square[3], 128, 1);

  const auto reference = tmp.base() / "reference";
  // 72 dpi matches scale 1, so the pixels line up one to one. With -singlefile the output is named
  // reference.png, without a page number.
  const std::string command =
      "pdftocairo -png -transp -r 72 -singlefile '" + doc.string() + "' '" + reference.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto theirs = read_png(reference.string() + ".png");
  ASSERT_EQ(theirs.width, ours.width);
  ASSERT_EQ(theirs.height, ours.height);
  int soft_edges = 0;
  for (std::uint32_t y = 0; y < ours.height; ++y) {
    for (std::uint32_t x = 0; x < ours.width; ++x) {
      const auto* a = ours.at(x, y);
      const auto* b = theirs.at(x, y);
      ASSERT_NEAR(a[3], b[3], 2) << x << "," << y;
      // The square's own alpha of 128 is left out so that its interior does not count as a soft
      // edge.
      if (a[3] > 0 && a[3] < 255 && (a[3] != 128)) ++soft_edges;
      // Colours of nearly clear pixels carry little precision in either renderer.
      if (a[3] < 32) continue;
      // At alpha 32, one step of premultiplied colour is about 255 / 32 = 8 levels of straight
      // colour, so rounding alone can shift a channel by about 4.
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(a[c], b[c], 6) << x << "," << y << " channel " << c;
    }
  }
  // Without partly transparent pixels the comparison above would say nothing about how edges are
  // blended.
  EXPECT_GT(soft_edges, 0) << "the slanted edge should be partly transparent";
}

}  // namespace
}  // namespace mph::convert
