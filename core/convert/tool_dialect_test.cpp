/*
 * Checks how argument lists are rewritten for older ImageMagick and Pandoc releases, and how an
 * ImageMagick 6 run that reads a PDF or a HEIC is recognised. The parameterised cases hand a tool,
 * its version line and a list to the rewriter and compare the whole resulting list. The two input
 * tests follow a recognised input into the helper program's arguments and then back into
 * ImageMagick's list. They work on plain strings, so neither starts a process nor needs the named
 * files.
 */
#include "core/convert/tool_dialect.h"

#include <gtest/gtest.h>

namespace mph::convert::tool_dialect {
namespace {

using Args = std::vector<std::string>;

constexpr const char* kMagick6 = "Version: ImageMagick 6.9.11-60 Q16 x86_64 2021-01-25 https://imagemagick.org";
constexpr const char* kMagick7 = "Version: ImageMagick 7.1.1-21 Q16-HDRI aarch64 21659 https://imagemagick.org";
constexpr const char* kPandoc217 = "pandoc 2.17.1.1";
constexpr const char* kPandoc3 = "pandoc 3.1.9";

// `line` is the version line the tool would print, and an empty one stands for a release that
// could not be read. Input and output are complete lists, so a moved or dropped argument fails a
// case as surely as a wrong one.
struct Case {
  const char* name;
  const char* tool;
  const char* line;
  Args in;
  Args out;
};

class Adapt : public testing::TestWithParam<Case> {};

TEST_P(Adapt, RewritesOnlyWhatThatReleaseLacks) {
  const auto& c = GetParam();
  EXPECT_EQ(adapt(c.tool, c.line, c.in), c.out);
}

// The width expression rounds up to an even number: a width of 5 gives ceil(2.5)*2 = 6, and 6
// stays 6.
const Args kPcx{"in.png", "-background", "none", "-gravity", "northwest", "-extent", "%[fx:ceil(w/2)*2]x%[h]",
                "out.pcx"};

// The lambda at the end turns each case's name into part of the test's name, so names must be
// unique and hold no spaces or punctuation. The Pandoc 2.17 case covers an option with its value
// attached by "=" and one with its value as the next argument.
INSTANTIATE_TEST_SUITE_P(
    Releases, Adapt,
    testing::Values(Case{"Magick6EvenWidthExtentBecomesAViewport",
                         "magick",
                         kMagick6,
                         kPcx,
                         {"in.png", "-background", "none", "-gravity", "northwest", "-set", "option:distort:viewport",
                          "%[fx:ceil(w/2)*2]x%h+0+0", "-virtual-pixel", "background", "-filter", "point", "-distort",
                          "SRT", "0", "+repage", "out.pcx"}},
                    Case{"Magick6OtherExtentsStay",
                         "magick",
                         kMagick6,
                         {"a.png", "-extent", "48x48", "b.ico"},
                         {"a.png", "-extent", "48x48", "b.ico"}},
                    Case{"Magick7Unchanged", "magick", kMagick7, kPcx, kPcx},
                    Case{"UnknownMagickUnchanged", "magick", "", kPcx, kPcx},
                    Case{"Pandoc217",
                         "pandoc",
                         kPandoc217,
                         {"a.docx", "--embed-resources", "--split-level=1", "--split-level", "2", "-o", "b"},
                         {"a.docx", "--self-contained", "--epub-chapter-level=1", "--epub-chapter-level", "2", "-o",
                          "b"}},
                    Case{"Pandoc3Unchanged",
                         "pandoc",
                         kPandoc3,
                         {"a.docx", "--embed-resources", "--split-level=1"},
                         {"a.docx", "--embed-resources", "--split-level=1"}},
                    Case{"OtherToolsUnchanged",
                         "ffmpeg",
                         "ffmpeg version 5.1.6",
                         {"-extent", "%[fx:ceil(w/2)*2]x%[h]"},
                         {"-extent", "%[fx:ceil(w/2)*2]x%[h]"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Release, ReadsTheVersionAfterTheToolsName) {
  EXPECT_EQ(release_of("magick", kMagick6).major, 6);
  EXPECT_EQ(release_of("magick", kMagick6).minor, 9);
  EXPECT_EQ(release_of("pandoc", kPandoc217).minor, 17);
  // With no number after the tool's name the major version is 0, which marks an unknown release.
  EXPECT_EQ(release_of("pandoc", "pandoc.exe").major, 0);
}

}  // namespace

TEST(MagickPdfInput, OnlyAnImageMagick6RunThatReadsAPdf) {
  const Args args{"-density", "150", "/t/a b.PDF[2]", "-resize", "50%", "/t/out.png"};
  auto input = magick_pdf_input(kMagick6, args);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->index, 2u);
  EXPECT_EQ(input->path, "/t/a b.PDF");
  // The bracketed page counts from zero while Ghostscript counts from one, so "[2]" becomes
  // -dFirstPage=3 and -dLastPage=3 below.
  EXPECT_EQ(input->page, 2u);
  EXPECT_EQ(input->density, "150");
  EXPECT_EQ(
      ghostscript_pdf_pages(*input, "/t/p-%04d.png"),
      (Args{"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4",
            "-r150", "-dFirstPage=3", "-dLastPage=3", "-sOutputFile=/t/p-%04d.png", "/t/a b.PDF"}));
  EXPECT_EQ(with_pages(args, *input, {"/t/p-0001.png"}),
            (Args{"-density", "150", "/t/p-0001.png", "-resize", "50%", "/t/out.png"}));

  auto whole = magick_pdf_input(kMagick6, {"/t/a.pdf", "/t/out.gif"});
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->page);
  EXPECT_EQ(whole->density, "72");
  // One input may become several arguments: the pages take the PDF's place in order, and the
  // output stays last.
  EXPECT_EQ(with_pages({"/t/a.pdf", "/t/out.gif"}, *whole, {"/t/1.png", "/t/2.png"}),
            (Args{"/t/1.png", "/t/2.png", "/t/out.gif"}));

  EXPECT_FALSE(magick_pdf_input(kMagick7, args));
  EXPECT_FALSE(magick_pdf_input(kMagick6, {"/t/a.png", "/t/out.pdf"}));  // a PDF written, not read
}

TEST(MagickHeicInput, OnlyAnImageMagick6RunThatReadsAHeic) {
  const Args args{"-quality", "90", "/t/a b.HEIC[0]", "-strip", "/t/out.png"};
  auto input = magick_heic_input(kMagick6, args);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->index, 2u);
  EXPECT_EQ(input->path, "/t/a b.HEIC");
  EXPECT_EQ(heif_decoder_args(*input, "/t/d/picture.png"), (Args{"/t/a b.HEIC", "/t/d/picture.png"}));
  EXPECT_EQ(with_input(args, input->index, "/t/d/picture.png"),
            (Args{"-quality", "90", "/t/d/picture.png", "-strip", "/t/out.png"}));

  auto heif = magick_heic_input(kMagick6, {"/t/shot.heif", "/t/out.jpg"});
  ASSERT_TRUE(heif);
  EXPECT_EQ(heif->index, 0u);

  EXPECT_FALSE(magick_heic_input(kMagick7, args));
  EXPECT_FALSE(magick_heic_input(kMagick6, {"/t/a.png", "/t/out.heic"}));  // a HEIC written, not read
  // A file merely named "heic", with no extension, is not taken for a HEIC.
  EXPECT_FALSE(magick_heic_input(kMagick6, {"/t/heic", "/t/out.png"}));
}

}  // namespace mph::convert::tool_dialect
