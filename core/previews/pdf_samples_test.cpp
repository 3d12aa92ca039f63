/*
 * Runs make_pdf_sample with fake editor functions that only record what they were asked and return
 * a set answer; the free space is set too. No PDF is opened, so the source path need not exist.
 * Each case then compares the request, the returned path or failure sentence, and what is left in
 * the temporary folder.
 */
#include "core/previews/pdf_samples.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fakes/scoped_tmpdir.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(PdfSamples, WhatTheEditorIsAskedAndWhatRemains) {
  const struct {
    std::uint64_t free_bytes;
    bool poster;
    bool editor_writes;
    std::string expected;  // the new file's extension, or the failure
    std::string asked;     // what the editor was asked for, "" for nothing
  } cases[] = {
      {10 * kMiB, false, true, std::string(preview_storage::kDiskSentence), ""},
      {64 * kMiB, false, true, ".pdf", "sample 2"},
      {64 * kMiB, true, true, ".png", "poster"},
      {1 << 30, false, false, std::string(kLockedPdfSentence), "sample 2"},
      {1 << 30, true, false, std::string(kLockedPdfSentence), "poster"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so the emptiness check below sees only what this one call
    // left.
    testing::ScopedTmpdir tmp("mph-pdf-samples");
    std::string asked;
    const PdfSampleTools tools{.sample =
                                   [&](const char*, const char*, std::uint64_t pages) {
                                     asked = "sample " + std::to_string(pages);
                                     // Nothing is written here: on success the empty file made
                                     // before this call is what comes back.
                                     return c.editor_writes;
                                   },
                               .poster =
                                   [&](const char*, const char*) {
                                     asked = "poster";
                                     return c.editor_writes;
                                   },
                               .free_space = [&] { return std::optional<std::uint64_t>(c.free_bytes); }};
    const auto made = make_pdf_sample("/m/in.pdf", 2, c.poster, tools);
    EXPECT_EQ(asked, c.asked) << c.expected;
    if (made) {
      EXPECT_EQ(fs::path(made.value()).extension(), c.expected);
      EXPECT_EQ(fs::path(made.value()).parent_path(), tmp.temp());
    } else {
      EXPECT_EQ(made.error(), c.expected);
      // After a disk refusal nothing was made; after a failed write the file made beforehand has
      // been unlinked.
      EXPECT_TRUE(fs::is_empty(tmp.temp())) << c.expected;
    }
  }
}

}  // namespace
}  // namespace mph::previews
