// Image posters through libvips, whose thumbnails shrink while they load (a JPEG decodes at an eighth of its
// size when that is enough) and stream through the picture instead of holding it whole.
#include <gio/gio.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editor/core/posters.h"
#include "editor/editor.h"

namespace mph::editor {
namespace {

constexpr std::array<const char*, 10> kSourceExtensions = {"png",  "jpg",  "jpeg", "heic", "heif",
                                                           "webp", "avif", "tif",  "tiff", "bmp"};

bool vips_ready() {
  static const bool ready = [] {
    if (VIPS_INIT("morphelio") != 0) return false;
    // Posters are made once per file and the file may change between calls: nothing is kept.
    vips_cache_set_max(0);
    // Several worker threads make posters at once; each needs only a couple of threads of its own.
    vips_concurrency_set(2);
    return true;
  }();
  return ready;
}

bool known_extension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (extension.empty()) return false;
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kSourceExtensions.begin(), kSourceExtensions.end(), extension) != kSourceExtensions.end();
}

// HEIC, HEIF and AVIF photos are turned as they say they should be; every other kind is shown as stored.
bool applies_orientation(const std::string& path) {
  std::array<char, 512> head{};
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), head.size());
  const auto read = static_cast<gsize>(in.gcount());
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(head.data()), read, &uncertain);
  const bool applies =
      type != nullptr && (g_content_type_is_a(type, "image/heif") || g_content_type_is_a(type, "image/heic") ||
                          g_content_type_is_a(type, "image/avif"));
  g_free(type);
  return applies;
}

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

bool valid_path(const char* text) { return *text != '\0' && g_utf8_validate(text, -1, nullptr); }

VipsImage* made_thumbnail(const char* source, int longer_side, bool apply_orientation) {
  VipsImage* made = nullptr;
  const int side = static_cast<int>(kImagePosterSide);
  const char* loader = vips_foreign_find_load(source);
  if (loader != nullptr && std::string_view(loader) == "VipsForeignLoadJpegFile") {
    // The thumbnailer leaves a JPEG between two and four times the poster's size at full size; decoding it
    // at half size already is twice as quick and needs a quarter of the memory.
    int shrink = 1;
    while (shrink < 8 && longer_side / (shrink * 2) >= side) shrink *= 2;
    VipsImage* loaded = nullptr;
    if (vips_jpegload(source, &loaded, "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) == 0) {
      Image image(loaded);
      if (vips_thumbnail_image(image.get(), &made, side, "height", side, "size", VIPS_SIZE_DOWN, "no_rotate",
                               apply_orientation ? FALSE : TRUE, nullptr) == 0) {
        return made;
      }
    }
  } else if (vips_thumbnail(source, &made, side, "height", side, "size", VIPS_SIZE_DOWN, "no_rotate",
                            apply_orientation ? FALSE : TRUE, nullptr) == 0) {
    return made;
  }
  vips_error_clear();
  return nullptr;
}

}  // namespace
}  // namespace mph::editor

extern "C" bool MPHCreateImagePreviewPoster(const char* source, const char* destination, uint32_t* width,
                                            uint32_t* height) {
  using namespace mph::editor;
  if (source == nullptr || destination == nullptr || width == nullptr || height == nullptr) return false;
  if (!valid_path(source) || !valid_path(destination) || poster_files::is_source(source, destination)) return false;
  if (!known_extension(source) || !vips_ready()) return false;

  Image header(vips_image_new_from_file(source, "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) {
    vips_error_clear();
    return false;
  }
  const int stored_width = vips_image_get_width(header.get());
  const int stored_height = vips_image_get_height(header.get());
  if (stored_width < 1 || stored_height < 1) return false;
  const bool apply = applies_orientation(source);
  int orientation = 0;
  if (vips_image_get_typeof(header.get(), VIPS_META_ORIENTATION) != 0) {
    vips_image_get_int(header.get(), VIPS_META_ORIENTATION, &orientation);
  }
  // Turned by its EXIF block alone: the reader shows it as stored, so the poster is turned here.
  int exif_turn = 0;
  if (apply && orientation == 0) exif_turn = orientation = heif_exif_orientation(source).value_or(0);
  const bool quarter_turn = apply && orientation >= 5 && orientation <= 8;
  const auto shown_width = static_cast<std::uint32_t>(quarter_turn ? stored_height : stored_width);
  const auto shown_height = static_cast<std::uint32_t>(quarter_turn ? stored_width : stored_height);
  header.reset();

  Image thumbnail(made_thumbnail(source, std::max(stored_width, stored_height), apply));
  if (!thumbnail) return false;
  if (exif_turn >= 2 && exif_turn <= 8) {
    VipsImage* tagged = nullptr;
    VipsImage* turned = nullptr;
    if (vips_copy(thumbnail.get(), &tagged, nullptr) != 0) {
      vips_error_clear();
      return false;
    }
    vips_image_set_int(tagged, VIPS_META_ORIENTATION, exif_turn);
    const int failed = vips_autorot(tagged, &turned, nullptr);
    g_object_unref(tagged);
    if (failed != 0) {
      vips_error_clear();
      return false;
    }
    thumbnail.reset(turned);
  }
  if (static_cast<std::uint32_t>(vips_image_get_width(thumbnail.get())) > kImagePosterSide ||
      static_cast<std::uint32_t>(vips_image_get_height(thumbnail.get())) > kImagePosterSide) {
    ::unlink(destination);
    return false;
  }
  void* png = nullptr;
  std::size_t length = 0;
  // Fast deflate: a poster is looked at once and thrown away.
  if (vips_pngsave_buffer(thumbnail.get(), &png, &length, "compression", 1, "strip", TRUE, nullptr) != 0) {
    vips_error_clear();
    ::unlink(destination);
    return false;
  }
  const std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(png), static_cast<std::uint8_t*>(png) + length);
  g_free(png);
  if (!poster_files::write_whole(destination, bytes)) {
    ::unlink(destination);
    return false;
  }
  *width = shown_width;
  *height = shown_height;
  return true;
}
