/*
 * Loads a picture shrunk to fit a square, then converts it in turn to sRGB, at most four bands and
 * 8-bit samples, because the pixbuf is built from three or four 8-bit bands alone.
 */
#include "editor/decoders/vips_picture.h"

#include <vips/vips.h>

#include <memory>

namespace mph::editor::documents {

GdkPixbuf* vips_picture(const std::string& path, int side) {
  static const bool ready = VIPS_INIT("morphelio") == 0;
  if (!ready) return nullptr;
  // Takes over the reference held in `made`, so the next call can reuse that out-parameter.
  auto image = [](VipsImage* made) {
    return std::shared_ptr<VipsImage>(made, [](VipsImage* i) { g_object_unref(i); });
  };
  VipsImage* made = nullptr;
  // Both dimensions are bounded and nothing is enlarged: with side 150, 300x200 becomes 150x100
  // and 60x40 stays.
  if (vips_thumbnail(path.c_str(), &made, side, "height", side, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    vips_error_clear();
    return nullptr;
  }
  std::shared_ptr<VipsImage> picture = image(made);
  if (vips_colourspace(picture.get(), &made, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    vips_error_clear();
    return nullptr;
  }
  picture = image(made);
  if (vips_image_get_bands(picture.get()) > 4 && vips_extract_band(picture.get(), &made, 0, "n", 4, nullptr) == 0) {
    picture = image(made);
  }
  if (vips_cast_uchar(picture.get(), &made, nullptr) != 0) {
    vips_error_clear();
    return nullptr;
  }
  picture = image(made);
  const int bands = vips_image_get_bands(picture.get());
  if (bands != 3 && bands != 4) return nullptr;
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(picture.get(), &size);
  if (pixels == nullptr) return nullptr;
  const int width = vips_image_get_width(picture.get());
  // The pixbuf uses these pixels in place and frees them through the callback. Rows are packed:
  // 100 pixels of four bands take 400 bytes.
  return gdk_pixbuf_new_from_data(
      static_cast<guchar*>(pixels), GDK_COLORSPACE_RGB, bands == 4, 8, width, vips_image_get_height(picture.get()),
      width * bands, [](guchar* data, gpointer) { g_free(data); }, nullptr);
}

}  // namespace mph::editor::documents
