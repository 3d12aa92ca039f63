// The decoders module as the application meets it: this program links the module's client, not the decoders,
// and lies in an application folder of its own whose Contents/Frameworks is the build's.
#include <cairo.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <string>

#include "editor/decoders/decoders.h"
#include "editor/editor.h"

namespace {

namespace fs = std::filesystem;
using mph::FailureKind;
namespace decoders = mph::editor::decoders;

// Walks the objects the dynamic linker has mapped and looks for the name as a substring of each
// path, so "libvips" also matches a file name with a version after ".so".
bool loaded(const char* name) {
  struct Search {
    const char* name;
    bool found = false;
  } search{name};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::string(info->dlpi_name).find(s->name) != std::string::npos) s->found = true;
        // Zero keeps the walk going; a match does not end it early, it only leaves `found` set.
        return 0;
      },
      &search);
  return search.found;
}

// The process id keeps two runs at the same time out of each other's files. The tests that call
// this remove the folder at their end.
fs::path scratch_folder() {
  auto folder = fs::temp_directory_path() / ("mph-decoders-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

// First in this program: nothing has asked for the module yet.
TEST(DecodersModule, ItsLibrariesLoadOnlyWithTheModule) {
  // These checks hold only while this program links none of the five libraries, directly or
  // through something else it links. A test placed above this one that called a decoder would
  // break them.
  for (const char* library : {"libavcodec", "libavformat", "libvips", "libqpdf", "libfftw3f"}) {
    EXPECT_FALSE(loaded(library)) << library;
  }
  const auto table = decoders::table();
  ASSERT_TRUE(table) << table.error();
  EXPECT_TRUE(loaded("libavcodec"));
  EXPECT_TRUE(loaded("libvips"));
}

// The picture is made here with Cairo, so its size is known: 40 by 30 must come back unchanged
// through the two out parameters.
TEST(DecodersModule, CallsReachTheModule) {
  const auto folder = scratch_folder();
  const auto picture = (folder / "wide.png").string();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
  ASSERT_EQ(cairo_surface_write_to_png(surface, picture.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  EXPECT_TRUE(MPHCreateImagePreviewPoster(picture.c_str(), (folder / "poster.png").c_str(), &width, &height));
  EXPECT_EQ(width, 40u);
  EXPECT_EQ(height, 30u);
  EXPECT_TRUE(fs::is_regular_file(folder / "poster.png"));

  const std::atomic<bool> cancelled{false};
  // A failure must cross the module boundary as a value too: a missing sound file gives a result
  // with a kind, not an exception.
  const auto analysis = mph::editor::audio::analyse({.path = (folder / "missing.wav").string()}, cancelled);
  ASSERT_FALSE(analysis);
  EXPECT_EQ(analysis.kind(), FailureKind::Failed);
  fs::remove_all(folder);
}

// Covers two ways to fail: the loader refuses the file (absent, or not a library), or the file
// loads but lacks the module's export.
TEST(DecodersModule, WhatIsNotTheModuleIsRefusedWithAKind) {
  const auto folder = scratch_folder();
  std::FILE* junk = std::fopen((folder / "junk.so").c_str(), "w");
  ASSERT_NE(junk, nullptr);
  std::fputs("not a library", junk);
  std::fclose(junk);
  Dl_info libc{};
  // Asks the linker which file holds fopen, which gives the path of a real library that is certain
  // to load on this machine.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::fopen), &libc), 0);
  const struct {
    fs::path path;
    std::string says;
  } cases[] = {
      {folder / "absent.so", "could not be loaded"},
      {folder / "junk.so", "could not be loaded"},
      {libc.dli_fname, "has no table of functions"},
  };
  for (const auto& c : cases) {
    const auto opened = decoders::open_module(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.kind(), FailureKind::Failed) << c.path;
    // The message must name the path that was tried as well as the reason.
    EXPECT_NE(opened.error().find(c.path.string()), std::string::npos) << opened.error();
    EXPECT_NE(opened.error().find(c.says), std::string::npos) << opened.error();
  }
  fs::remove_all(folder);
}

}  // namespace
