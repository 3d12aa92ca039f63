// PDF pages to PNG files, drawn by Poppler into a Cairo image that wraps a buffer of our own, so the size
// is checked before a byte is allocated and nothing but one page's pixels is ever held at a time.
#include <cairo.h>
#include <glib.h>
#include <png.h>
#include <poppler.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "core/convert/native_converters.h"
#include "core/convert/temp_files.h"

namespace mph::convert {
namespace {

constexpr double kLowestScale = 0.25;
constexpr double kHighestScale = 600.0 / 72.0;
// A page a hair past a whole pixel (100.00000001 pt at scale 1) stays that whole pixel.
constexpr double kRoundingAllowance = 1e-7;
constexpr std::uint64_t kPixelLimit = 100'000'000;

template <class T>
struct GUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
using Document = std::unique_ptr<PopplerDocument, GUnref<PopplerDocument>>;
using Page = std::unique_ptr<PopplerPage, GUnref<PopplerPage>>;

std::uint32_t pixels_for(double scale, double points) {
  const double wanted = std::ceil(scale * std::fabs(points) - kRoundingAllowance);
  if (!(wanted >= 1.0)) return 1;  // also NaN
  if (wanted >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(wanted);
}

// Cairo keeps 0xAARRGGBB words, premultiplied; PNG wants the bytes R, G, B, A with straight alpha.
void to_straight_rgba(std::uint8_t* pixels, std::size_t count) {
  auto* words = reinterpret_cast<std::uint32_t*>(pixels);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t word = words[i];
    const std::uint32_t a = word >> 24;
    std::uint32_t r = (word >> 16) & 0xFF;
    std::uint32_t g = (word >> 8) & 0xFF;
    std::uint32_t b = word & 0xFF;
    if (a != 0 && a != 255) {
      const std::uint32_t half = a / 2;
      r = std::min<std::uint32_t>(255, (r * 255 + half) / a);
      g = std::min<std::uint32_t>(255, (g * 255 + half) / a);
      b = std::min<std::uint32_t>(255, (b * 255 + half) / a);
    }
    std::uint8_t* out = pixels + i * 4;
    out[0] = static_cast<std::uint8_t>(r);
    out[1] = static_cast<std::uint8_t>(g);
    out[2] = static_cast<std::uint8_t>(b);
    out[3] = static_cast<std::uint8_t>(a);
  }
}

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}

// An 8-bit RGBA PNG; the sentence of the encoder's failure, or nothing.
std::optional<std::string> encode_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                      std::vector<std::uint8_t>& bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return "libpng could not start an encoder";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "libpng could not start an encoder";
  }
  // libpng reports by longjmp: nothing with a destructor may be made between here and the end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "libpng could not write the image";
  }
  png_set_write_fn(png, &bytes, append_png_bytes, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Pages are mostly flat paper: the quickest deflate with one cheap filter keeps them small enough.
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    png_write_row(png, const_cast<png_bytep>(rgba + row * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::nullopt;
}

Result<RenderedPdfPage> render_page(PopplerDocument* document, int number, double scale, bool transparent) {
  Page page(poppler_document_get_page(document, number - 1));
  if (!page) return fail("Could not read PDF page " + std::to_string(number));
  // The crop box, turned by the page's own rotation (normalised to 0..359 by the reader).
  double out_width = 0;
  double out_height = 0;
  poppler_page_get_size(page.get(), &out_width, &out_height);
  const std::uint32_t width = pixels_for(scale, out_width);
  const std::uint32_t height = pixels_for(scale, out_height);
  if (std::uint64_t{width} * height > kPixelLimit) {
    return fail(FailureKind::InvalidArgument, "PDF page " + std::to_string(number) +
                                                  " is too large to render safely (" + std::to_string(width) + "x" +
                                                  std::to_string(height) + ")");
  }
  const std::size_t stride = std::size_t{width} * 4;
  std::vector<std::uint8_t> pixels(stride * height, transparent ? 0x00 : 0xFF);

  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height), static_cast<int>(stride));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return fail("Could not create a bitmap for PDF page " + std::to_string(number));
  }
  cairo_t* context = cairo_create(surface);
  if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    return fail("Could not create a bitmap for PDF page " + std::to_string(number));
  }
  cairo_save(context);
  cairo_scale(context, scale, scale);
  poppler_page_render(page.get(), context);
  cairo_restore(context);
  cairo_destroy(context);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);

  to_straight_rgba(pixels.data(), std::size_t{width} * height);
  std::vector<std::uint8_t> png;
  if (auto error = encode_png(pixels.data(), width, height, png)) {
    return fail("Could not encode PDF page " + std::to_string(number) + ": " + *error);
  }
  pixels = {};
  auto written = write_temp_file(png, "png");
  if (!written) return written.failure();
  return RenderedPdfPage{*written, width, height};
}

}  // namespace

Result<std::vector<RenderedPdfPage>> render_selected_pdf_pages(const std::string& pdf,
                                                               std::optional<std::uint32_t> page, double scale,
                                                               bool transparent) {
  if (!std::isfinite(scale) || scale < kLowestScale || scale > kHighestScale) {
    return fail(FailureKind::InvalidArgument, "PDF render scale must be between 0.25 and 600/72");
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return fail(FailureKind::Io, "Could not create a file URL for PDF: " + pdf);
  }
  Document document(poppler_document_new_from_file(uri, nullptr, &error));
  g_free(uri);
  const bool locked = error != nullptr && g_error_matches(error, POPPLER_ERROR, POPPLER_ERROR_ENCRYPTED);
  g_clear_error(&error);
  if (!document) return fail(FailureKind::Failed, locked ? std::string(kPdfPasswordProtected) : kPdfUnreadable + pdf);
  const int count = poppler_document_get_n_pages(document.get());
  if (count <= 0) return fail("PDF contains no pages");

  int first = 1;
  int last = count;
  if (page) {
    if (*page < 1 || *page > static_cast<std::uint32_t>(count)) {
      return fail(FailureKind::InvalidArgument,
                  "PDF page does not exist; document has " + std::to_string(count) + " pages");
    }
    first = last = static_cast<int>(*page);
  }
  std::vector<RenderedPdfPage> rendered;
  for (int number = first; number <= last; ++number) {
    auto one = render_page(document.get(), number, scale, transparent);
    if (!one) {
      for (const auto& done : rendered) (void)remove_owned_temp_file(done.temp_file_path);
      return one.failure();
    }
    rendered.push_back(std::move(*one));
  }
  return rendered;
}

}  // namespace mph::convert
