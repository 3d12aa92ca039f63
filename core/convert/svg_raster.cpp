// SVG documents drawn by librsvg onto cairo image surfaces, then written by the raster encoders, or onto
// a cairo PDF surface, where paths stay paths and text stays text.
#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base/fd.h"
#include "core/base/tool_output.h"
#include "core/convert/raster_encoders.h"
#include "core/convert/vector_graphic.h"

namespace mph::convert::vector {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct Free {
  void operator()(void* bytes) const { std::free(bytes); }
};

// cairo refuses image surfaces past this on either side; larger rasters are drawn in tiles.
constexpr std::uint32_t kTileSide = 32767;

// A length as pixels at 96 per inch, the CSS rule; font-relative units use librsvg's 12 px default font.
double in_pixels(const RsvgLength& length) {
  switch (length.unit) {
    case RSVG_UNIT_IN: return length.length * 96.0;
    case RSVG_UNIT_CM: return length.length * 96.0 / 2.54;
    case RSVG_UNIT_MM: return length.length * 96.0 / 25.4;
    case RSVG_UNIT_PT: return length.length * 96.0 / 72.0;
    case RSVG_UNIT_PC: return length.length * 16.0;
    case RSVG_UNIT_EM: return length.length * 12.0;
    case RSVG_UNIT_EX: return length.length * 6.0;
    default: return length.length;
  }
}

// The document's own size in user units: its width and height, a percentage of them taken of the viewBox
// (of 100 units without one), as a missing side is 100 %.
std::array<double, 2> document_size(RsvgHandle* handle) {
  double width = 0, height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return {width, height};
  gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
  RsvgLength width_length{}, height_length{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width_length, &has_height, &height_length, &has_viewbox,
                                       &viewbox);
  const auto side = [&](gboolean given, const RsvgLength& length, double box) {
    if (!given) return has_viewbox ? box : 100.0;
    if (length.unit != RSVG_UNIT_PERCENT) return in_pixels(length);
    return (has_viewbox ? box : 100.0) * length.length;
  };
  return {side(has_width, width_length, viewbox.width), side(has_height, height_length, viewbox.height)};
}

// Nearest whole pixel, halves away from zero, at least one; sizes past 32 bits stay at the 32-bit ceiling,
// which is too large all the same.
std::uint32_t pixels_of(double side) {
  if (!(side >= 1.0)) return 1;
  const double rounded = std::round(side);
  return rounded >= 4294967295.0 ? 4294967295U : static_cast<std::uint32_t>(rounded);
}

// Straight alpha from premultiplied, rounded: (c * 255 + a / 2) / a.
const std::array<std::uint8_t, 256 * 256>& unpremultiplied() {
  static const auto table = [] {
    std::array<std::uint8_t, 256 * 256> values{};
    for (unsigned a = 1; a < 256; ++a) {
      for (unsigned c = 0; c < 256; ++c)
        values[a * 256 + c] = static_cast<std::uint8_t>(std::min(255U, (c * 255 + a / 2) / a));
    }
    return values;
  }();
  return table;
}

// cairo's native-endian premultiplied ARGB words become straight R, G, B, A bytes, in place.
void to_straight_rgba(std::uint8_t* pixels, std::uint64_t count) {
  const auto& table = unpremultiplied();
  for (std::uint64_t i = 0; i < count; ++i, pixels += 4) {
    std::uint32_t word;
    std::memcpy(&word, pixels, 4);
    const unsigned a = word >> 24;
    const std::uint8_t* row = table.data() + a * 256;
    pixels[0] = row[(word >> 16) & 0xFF];
    pixels[1] = row[(word >> 8) & 0xFF];
    pixels[2] = row[word & 0xFF];
    pixels[3] = static_cast<std::uint8_t>(a);
  }
}

// Draws the whole document, at its own scale, over `pixels` (width x height ARGB words, zeroed).
Result<void> draw(RsvgHandle* handle, const std::array<double, 2>& size, std::uint8_t* pixels, std::uint32_t width,
                  std::uint32_t height, const std::string& input) {
  const RsvgRectangle viewport{0, 0, size[0], size[1]};
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t top = 0; top < height; top += std::min(kTileSide, height - top)) {
    for (std::uint32_t left = 0; left < width; left += std::min(kTileSide, width - left)) {
      const auto tile_width = static_cast<int>(std::min(kTileSide, width - left));
      const auto tile_height = static_cast<int>(std::min(kTileSide, height - top));
      cairo_surface_t* surface =
          cairo_image_surface_create_for_data(pixels + stride * top + std::size_t{left} * 4, CAIRO_FORMAT_ARGB32,
                                              tile_width, tile_height, static_cast<int>(stride));
      cairo_t* cr = cairo_create(surface);
      cairo_translate(cr, -double(left), -double(top));
      GError* raw = nullptr;
      const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &raw);
      ErrorPtr error(raw);
      const cairo_status_t status = cairo_status(cr);
      cairo_destroy(cr);
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
      if (!drawn || status != CAIRO_STATUS_SUCCESS) {
        const std::string words = error ? error->message : cairo_status_to_string(status);
        return fail("Failed to render SVG " + utf8_lossy(input) + ": " + words);
      }
    }
  }
  return {};
}

// The parsed document. The input's own location is the base: librsvg then loads referenced files only from
// its folder and the folders below it, never through "../", an outside absolute path or another scheme.
Result<GObjectPtr<RsvgHandle>> parsed(const std::string& input, const std::string& document) {
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(document.data(), static_cast<gssize>(document.size()), nullptr));
  GObjectPtr<GFile> base(g_file_new_for_path(input.c_str()));
  GError* raw = nullptr;
  GObjectPtr<RsvgHandle> handle(
      rsvg_handle_new_from_stream_sync(stream.get(), base.get(), RSVG_HANDLE_FLAGS_NONE, nullptr, &raw));
  ErrorPtr error(raw);
  if (!handle) {
    return fail("Failed to parse SVG " + utf8_lossy(input) + ": " + (error ? error->message : "unknown error"));
  }
  rsvg_handle_set_dpi(handle.get(), 96.0);
  return handle;
}

}  // namespace

Result<void> render_svg_to_pdf(const std::string& input, const std::string& document, const std::string& output) {
  auto handle = parsed(input, document);
  if (!handle) return handle.failure();
  Fd fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_failure(errno, "Failed to create output file " + utf8_lossy(output) + ": ");
  // cairo writes through this, which keeps the system's reason of a failed write.
  struct Sink {
    int fd;
    int error = 0;
  } sink{fd.get()};
  const cairo_write_func_t write = [](void* closure, const unsigned char* data, unsigned int length) {
    auto* into = static_cast<Sink*>(closure);
    while (length > 0) {
      const ssize_t put = ::write(into->fd, data, length);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        into->error = put < 0 ? errno : EIO;
        return CAIRO_STATUS_WRITE_ERROR;
      }
      data += put;
      length -= static_cast<unsigned int>(put);
    }
    return CAIRO_STATUS_SUCCESS;
  };
  // One page of the drawing's own size: a CSS pixel is three quarters of a PDF point.
  const auto size = document_size(handle->get());
  const double points = 72.0 / 96.0;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write, &sink, size[0] * points, size[1] * points);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, points, points);
  const RsvgRectangle viewport{0, 0, size[0], size[1]};
  GError* raw = nullptr;
  const bool drawn = rsvg_handle_render_document(handle->get(), cr, &viewport, &raw);
  ErrorPtr error(raw);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (sink.error != 0) return os_failure(sink.error, "Failed to write PDF file " + utf8_lossy(output) + ": ");
  if (!drawn)
    return fail("Failed to render SVG " + utf8_lossy(input) + ": " + (error ? error->message : "unknown error"));
  if (status != CAIRO_STATUS_SUCCESS) {
    return fail("Failed to write PDF file " + utf8_lossy(output) + ": " + cairo_status_to_string(status));
  }
  return {};
}

Result<void> render_svg_to_raster(const std::string& input, const std::string& document, const std::string& output,
                                  const std::string& format) {
  auto handle = parsed(input, document);
  if (!handle) return handle.failure();
  const auto size = document_size(handle->get());
  const std::uint32_t width = pixels_of(size[0]);
  const std::uint32_t height = pixels_of(size[1]);
  if (std::uint64_t{width} * height > kMaxRasterPixels) {
    return fail(FailureKind::InvalidArgument, "SVG output is too large (" + std::to_string(width) + "x" +
                                                  std::to_string(height) + "). Resize the SVG before converting.");
  }
  const std::uint64_t count = std::uint64_t{width} * height;
  std::unique_ptr<std::uint8_t, Free> pixels(static_cast<std::uint8_t*>(std::calloc(count, 4)));
  if (!pixels) return fail("Failed to allocate SVG raster buffer");
  if (auto drawn = draw(handle->get(), size, pixels.get(), width, height, input); !drawn) return drawn;
  // Every encoder, and the white backing of JPEG, expects colour that alpha has not scaled.
  to_straight_rgba(pixels.get(), count);

  Fd fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_failure(errno, "Failed to create output file " + utf8_lossy(output) + ": ");
  const raster::Rgba image{pixels.get(), width, height};
  if (format == "png") return raster::write_png(fd.get(), image);
  if (format == "webp") return raster::write_webp_lossless(fd.get(), image);
  return raster::write_jpeg(fd.get(), image, 92);
}

}  // namespace mph::convert::vector
