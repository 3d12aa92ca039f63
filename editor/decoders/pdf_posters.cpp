// PDF samples and first-page posters. A page that is one large photograph or scan (most scanned documents) has
// its poster decoded straight from that picture at a reduced size, which is far quicker than drawing the
// page; everything else is drawn by Poppler on white.
#include <cairo.h>
#include <glib.h>
#include <openjpeg.h>
#include <png.h>
#include <poppler.h>
#include <qpdf/qpdf-c.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "editor/core/posters.h"
#include "editor/editor.h"

namespace mph::editor {

namespace {

// Applies to width and height alike: a picture of 6000 x 1500 is passed over.
constexpr std::int64_t kEmbeddedMinimumSide = 2000;
// A distance between natural logarithms, so too wide and too tall count the same: the picture's
// ratio may be about 0.82 to 1.22 times the page's.
constexpr double kEmbeddedAspectReach = 0.2;
// Eight entries cost 7,372,800 of the 8,388,608 bytes and nine would cost 8,294,400, so at the
// fixed cost per entry this count is the limit reached first.
constexpr std::size_t kCacheEntries = 8;
constexpr std::size_t kCacheBytes = 8 * 1024 * 1024;
// What one 480 x 480 RGBA poster costs: with the byte limit above, eight of them fit either way.
constexpr std::size_t kEntryCost = std::size_t{kPdfPosterSide} * kPdfPosterSide * 4;

// Counts posters really made, by either route, and not answers from the cache. It orders no other
// memory, so relaxed access is enough.
std::atomic<std::uint64_t> renders{0};

// ---- the picture on the page ----

enum class Codec { Jpeg, Jpeg2000 };

// The picture as it lies in the PDF, still compressed; `codec` tells which decoder has to read
// `data`.
struct EmbeddedPicture {
  Codec codec = Codec::Jpeg;
  std::vector<std::uint8_t> data;
};

// One qpdf document, read; errors are answered as values and never printed.
class QpdfDocument {
 public:
  // Silenced before anything is read, since reading is where a damaged file would first produce
  // messages.
  QpdfDocument() : data_(qpdf_init()) {
    qpdf_silence_errors(data_);
    qpdf_set_suppress_warnings(data_, QPDF_TRUE);
  }
  ~QpdfDocument() { qpdf_cleanup(&data_); }
  // The destructor frees the handle, so a copy would free it twice.
  QpdfDocument(const QpdfDocument&) = delete;
  QpdfDocument& operator=(const QpdfDocument&) = delete;
  // A document that needs a password does not open.
  bool read(const char* path) { return (qpdf_read(data_, path, nullptr) & QPDF_ERRORS) == 0; }
  // Lent, not given: the object handles obtained through it belong to this document and end with
  // it.
  qpdf_data get() const { return data_; }

 private:
  qpdf_data data_;
};

// A filter may be a bare name or an array with one name. A longer chain such as Flate over DCT
// gives no codec, because the stored bytes would not then be a JPEG by themselves.
std::optional<Codec> codec_of(qpdf_data pdf, qpdf_oh filter) {
  if (qpdf_oh_is_array(pdf, filter) && qpdf_oh_get_array_n_items(pdf, filter) == 1) {
    filter = qpdf_oh_get_array_item(pdf, filter, 0);
  }
  if (qpdf_oh_is_name_and_equals(pdf, filter, "/DCTDecode")) return Codec::Jpeg;
  if (qpdf_oh_is_name_and_equals(pdf, filter, "/JPXDecode")) return Codec::Jpeg2000;
  return std::nullopt;
}

// The page's own value of a key it may inherit from the page tree above it.
qpdf_oh inherited(qpdf_data pdf, qpdf_oh page, const char* key) {
  qpdf_oh node = page;
  // The depth limit ends the climb in a damaged file whose /Parent links form a loop.
  for (int depth = 0; depth < 64 && qpdf_oh_is_dictionary(pdf, node); ++depth) {
    const qpdf_oh value = qpdf_oh_get_key(pdf, node, key);
    if (!qpdf_oh_is_null(pdf, value)) return value;
    node = qpdf_oh_get_key(pdf, node, "/Parent");
  }
  return qpdf_oh_get_key(pdf, page, key);
}

// Width over height of the page's crop box (its media box when it has none), not turned.
double crop_ratio(qpdf_data pdf, qpdf_oh page) {
  qpdf_oh box = inherited(pdf, page, "/CropBox");
  if (!qpdf_oh_is_array(pdf, box)) box = inherited(pdf, page, "/MediaBox");
  // Used when neither box is an array of four, giving a ratio of about 0.77. An entry that is not
  // a number leaves its own default standing.
  double v[4] = {0, 0, 612, 792};
  if (qpdf_oh_is_array(pdf, box) && qpdf_oh_get_array_n_items(pdf, box) == 4) {
    for (int i = 0; i < 4; ++i) qpdf_oh_get_value_as_number(pdf, qpdf_oh_get_array_item(pdf, box, i), &v[i]);
  }
  // The absolute values allow for a box whose corners are given in the opposite order, and the
  // floor of 1 keeps a box without height from dividing by zero.
  return std::fabs(v[2] - v[0]) / std::max(std::fabs(v[3] - v[1]), 1.0);
}

// The largest JPEG or JPEG 2000 picture of the first page that is at least 2000 pixels both ways and shaped
// like the page; of equal sizes the first.
std::optional<EmbeddedPicture> page_picture(const std::string& path) {
  // Declared first because every handle below points into it. Any early return here is no error
  // for the caller, which then draws the page instead.
  QpdfDocument document;
  if (!document.read(path.c_str())) return std::nullopt;
  qpdf_data pdf = document.get();
  if (qpdf_get_num_pages(pdf) < 1) return std::nullopt;
  const qpdf_oh page = qpdf_get_page_n(pdf, 0);
  const double page_ratio = crop_ratio(pdf, page);
  const qpdf_oh resources = qpdf_oh_get_key(pdf, page, "/Resources");
  if (!qpdf_oh_is_dictionary(pdf, resources)) return std::nullopt;
  const qpdf_oh objects = qpdf_oh_get_key(pdf, resources, "/XObject");
  if (!qpdf_oh_is_dictionary(pdf, objects)) return std::nullopt;
  // The names are copied out before any object is looked at, as qpdf keeps one key iterator per
  // document and owns the text it returns.
  std::vector<std::string> names;
  qpdf_oh_begin_dict_key_iter(pdf, objects);
  while (qpdf_oh_dict_more_keys(pdf)) names.emplace_back(qpdf_oh_dict_next_key(pdf));
  std::optional<EmbeddedPicture> best;
  for (const auto& name : names) {
    const qpdf_oh object = qpdf_oh_get_key(pdf, objects, name.c_str());
    if (!qpdf_oh_is_stream(pdf, object)) continue;
    const qpdf_oh dict = qpdf_oh_get_dict(pdf, object);
    if (!qpdf_oh_is_name_and_equals(pdf, qpdf_oh_get_key(pdf, dict, "/Subtype"), "/Image")) continue;
    const qpdf_oh width = qpdf_oh_get_key(pdf, dict, "/Width");
    const qpdf_oh height = qpdf_oh_get_key(pdf, dict, "/Height");
    if (!qpdf_oh_is_integer(pdf, width) || !qpdf_oh_is_integer(pdf, height)) continue;
    const long long w = qpdf_oh_get_int_value(pdf, width);
    const long long h = qpdf_oh_get_int_value(pdf, height);
    if (w < kEmbeddedMinimumSide || h < kEmbeddedMinimumSide) continue;
    const auto codec = codec_of(pdf, qpdf_oh_get_key(pdf, dict, "/Filter"));
    if (!codec) continue;
    // A scan of 2480 x 3508 on a 595 x 842 page differs by almost nothing; a square picture there
    // differs by about 0.35 and is passed over. Written as a negated "less than" so that a NaN or
    // infinity from a degenerate page box is passed over too.
    if (!(std::fabs(std::log((static_cast<double>(w) / static_cast<double>(h)) / page_ratio)) < kEmbeddedAspectReach)) {
      continue;
    }
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
    // Decode level none hands out the stream as stored, which is what the JPEG decoders need. The
    // buffer is the caller's to free, on failure as well.
    if ((qpdf_oh_get_stream_data(pdf, object, qpdf_dl_none, nullptr, &bytes, &length) & QPDF_ERRORS) != 0) {
      std::free(bytes);
      continue;
    }
    // "Largest" is measured in compressed bytes, not pixels. The strict comparison keeps the
    // earlier of two equals, and an empty stream is never taken.
    if (length > 0 && (!best || length > best->data.size())) best = EmbeddedPicture{*codec, {bytes, bytes + length}};
    std::free(bytes);
  }
  return best;
}

// A new picture of at most `side` pixels on the longer side, scaled from opaque Cairo pixels.
std::shared_ptr<PosterPicture> scaled(std::vector<std::uint32_t>& pixels, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t side) {
  // The cap at 1 means a small picture is never enlarged. For a side of 480, 4000 x 3000 gets the
  // scale 0.12 and becomes 480 x 360.
  const double scale = std::min(1.0, static_cast<double>(side) / std::max(width, height));
  auto out = std::make_shared<PosterPicture>();
  // Rounding could give a very thin picture a side of zero, as with 10000 x 5 at 480, so both
  // sides are held to at least 1.
  out->width = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(width * scale)), 1, side);
  out->height = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(height * scale)), 1, side);
  out->pixels.assign(std::size_t{out->width} * out->height, 0xFFFFFFFFu);
  // Both surfaces borrow their vectors' memory, so the vectors must stay alive and keep their size
  // until the surfaces are destroyed. Rows are packed at four bytes a pixel, which meets Cairo's
  // stride alignment.
  cairo_surface_t* from = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                              CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                              static_cast<int>(height), static_cast<int>(width * 4));
  cairo_surface_t* to = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(out->pixels.data()), CAIRO_FORMAT_RGB24, static_cast<int>(out->width),
      static_cast<int>(out->height), static_cast<int>(out->width * 4));
  cairo_t* cr = cairo_create(to);
  // Scaled separately on each axis from the rounded sizes, so that the source covers the target
  // exactly with no strip left over.
  cairo_scale(cr, static_cast<double>(out->width) / width, static_cast<double>(out->height) / height);
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Repeats the border pixels outwards; otherwise the filter would mix transparency into the
  // poster's edges.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // Drawing must be flushed before the pixels are read directly in the loop below.
  cairo_surface_flush(to);
  cairo_surface_destroy(to);
  cairo_surface_destroy(from);
  if (!ok) return nullptr;
  // Cairo leaves the top byte of an RGB24 pixel undefined, so it is set to opaque here.
  for (auto& pixel : out->pixels) pixel |= 0xFF000000u;
  return out;
}

// The reduction libjpeg-turbo does while decoding, the strongest that keeps the longer side at `side` or more.
std::shared_ptr<PosterPicture> decode_jpeg(const std::vector<std::uint8_t>& data, std::uint32_t side) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return nullptr;
  std::shared_ptr<PosterPicture> out;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  const auto* bytes = data.data();
  const auto size = static_cast<unsigned long>(data.size());
  // Pictures in CMYK or YCCK are left out, and the null result sends the page to Poppler.
  if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colorspace) == 0 && width > 0 &&
      height > 0 && colorspace != TJCS_CMYK && colorspace != TJCS_YCCK) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int best_w = width;
    int best_h = height;
    for (int i = 0; i < count; ++i) {
      const int w = TJSCALED(width, factors[i]);
      const int h = TJSCALED(height, factors[i]);
      // Takes the smallest area whose longer side still reaches `side`, starting from full size.
      // With 4000 x 3000 and 480, one eighth gives 500 x 375 and is taken; with a longer side of
      // 2000 an eighth gives 250, too small, and a quarter gives 500.
      if (std::max(w, h) >= static_cast<int>(side) &&
          static_cast<std::int64_t>(w) * h < std::int64_t{best_w} * best_h) {
        best_w = w;
        best_h = h;
      }
    }
    std::vector<std::uint32_t> pixels(std::size_t(best_w) * best_h);
    // BGRX is the byte order of Cairo's RGB24 words on a little-endian machine, so the pixels go
    // to scaled() without conversion. That second step makes the last small reduction, such as 500
    // to 480.
    if (tjDecompress2(handle, bytes, size, reinterpret_cast<unsigned char*>(pixels.data()), best_w, best_w * 4, best_h,
                      TJPF_BGRX, TJFLAG_FASTDCT) == 0) {
      out = scaled(pixels, static_cast<std::uint32_t>(best_w), static_cast<std::uint32_t>(best_h), side);
    }
  }
  tjDestroy(handle);
  return out;
}

// A read position over borrowed bytes, shared by the three OpenJPEG callbacks below. They keep
// `at` between 0 and `size`.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

OPJ_SIZE_T read_bytes(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* reader = static_cast<Reader*>(user);
  // OpenJPEG takes this value, all bits set, as the end of the stream; zero would not say that.
  if (reader->at >= reader->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(count, reader->size - reader->at);
  std::memcpy(buffer, reader->data + reader->at, n);
  reader->at += n;
  return n;
}

OPJ_OFF_T skip_bytes(OPJ_OFF_T count, void* user) {
  auto* reader = static_cast<Reader*>(user);
  // Reports the distance really moved: at byte 90 of 100, a skip of 20 moves 10 and returns 10. A
  // backward skip stops at the start.
  const auto target =
      std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(reader->at) + count, 0, static_cast<OPJ_OFF_T>(reader->size));
  const OPJ_OFF_T moved = target - static_cast<OPJ_OFF_T>(reader->at);
  reader->at = static_cast<std::size_t>(target);
  return moved;
}

OPJ_BOOL seek_bytes(OPJ_OFF_T to, void* user) {
  auto* reader = static_cast<Reader*>(user);
  // A position equal to the size is allowed; the next read there reports the end.
  if (to < 0 || static_cast<std::size_t>(to) > reader->size) return OPJ_FALSE;
  reader->at = static_cast<std::size_t>(to);
  return OPJ_TRUE;
}

// Brings one sample to 8 bits. Coordinates past the component's edge take its last column or row,
// which covers components whose size was rounded down.
std::uint8_t sample8(const opj_image_comp_t& comp, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t cx = std::min(x, comp.w - 1);
  const std::uint32_t cy = std::min(y, comp.h - 1);
  int value = comp.data[std::size_t{cy} * comp.w + cx];
  // Moves signed samples into the unsigned range before any shifting: at 8 bits, -128 becomes 0
  // and 127 becomes 255.
  if (comp.sgnd) value += 1 << (static_cast<int>(comp.prec) - 1);
  const int precision = static_cast<int>(comp.prec);
  // Keeps the highest bits of a deeper sample, so 4095 at 12 bits becomes 255.
  if (precision > 8) value >>= precision - 8;
  if (precision < 8) value <<= 8 - precision;
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// A JPEG 2000 picture decoded at the lowest resolution level whose longer side is still `side` or more.
std::shared_ptr<PosterPicture> decode_jpeg2000(const std::vector<std::uint8_t>& data, std::uint32_t side) {
  static constexpr std::uint8_t kJp2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  const auto* bytes = data.data();
  const std::size_t size = data.size();
  // With this signature the codestream is wrapped in the JP2 box format; without it the data is
  // tried as a bare codestream.
  const bool boxed = size >= sizeof kJp2Signature && std::memcmp(bytes, kJp2Signature, sizeof kJp2Signature) == 0;
  Reader reader{bytes, size};
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (stream == nullptr) return nullptr;
  // The reader is on this function's stack and has nothing to free, hence the null free function.
  // It must outlive the stream, which is destroyed before the return.
  opj_stream_set_user_data(stream, &reader, nullptr);
  opj_stream_set_user_data_length(stream, size);
  opj_stream_set_read_function(stream, read_bytes);
  opj_stream_set_skip_function(stream, skip_bytes);
  opj_stream_set_seek_function(stream, seek_bytes);
  opj_codec_t* codec = opj_create_decompress(boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_image_t* image = nullptr;
  std::shared_ptr<PosterPicture> out;
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (codec != nullptr && opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) &&
      image != nullptr) {
    // One level means full size only, so a file that gives no level information is decoded without
    // reduction.
    std::uint32_t levels = 1;
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec)) {
      if (info->m_default_tile_info.tccp_info != nullptr)
        levels = info->m_default_tile_info.tccp_info[0].numresolutions;
      opj_destroy_cstr_info(&info);
    }
    const std::uint32_t full = std::max(image->x1 - image->x0, image->y1 - image->y0);
    std::uint32_t reduce = 0;
    while (reduce + 1 < levels && (full >> (reduce + 1)) >= side) ++reduce;
    // The level count is known only from the header, so the factor is set between reading it and
    // decoding. The listed colour spaces are refused because the loop below takes components as
    // red, green and blue, or as grey.
    if (opj_set_decoded_resolution_factor(codec, reduce) && opj_decode(codec, stream, image) &&
        opj_end_decompress(codec, stream) && image->numcomps >= 1 && image->comps[0].data != nullptr &&
        image->color_space != OPJ_CLRSPC_CMYK && image->color_space != OPJ_CLRSPC_SYCC &&
        image->color_space != OPJ_CLRSPC_EYCC) {
      const bool colour = image->numcomps >= 3 && image->comps[1].data != nullptr && image->comps[2].data != nullptr;
      bool usable = true;
      for (std::uint32_t i = 0; i < (colour ? 3u : 1u); ++i) {
        const opj_image_comp_t& c = image->comps[i];
        // These bounds are what sample8 and the loop below rely on: no shift by a negative count,
        // no wrap in `w - 1`, no division by a zero step.
        usable = usable && c.prec >= 1 && c.prec <= 16 && c.w > 0 && c.h > 0 && c.dx > 0 && c.dy > 0;
      }
      const opj_image_comp_t& first = image->comps[0];
      // A component's size times its step gives the size in full picture pixels. A component with
      // a step of 2 holds every second pixel, so x = 7 reads its sample 3.
      const std::uint32_t width = usable ? first.w * first.dx : 0;
      const std::uint32_t height = usable ? first.h * first.dy : 0;
      if (width > 0 && height > 0) {
        std::vector<std::uint32_t> pixels(std::size_t{width} * height);
        for (std::uint32_t y = 0; y < height; ++y) {
          for (std::uint32_t x = 0; x < width; ++x) {
            auto at = [&](const opj_image_comp_t& c) { return sample8(c, x / c.dx, y / c.dy); };
            const std::uint32_t r = at(first);
            // With fewer than three usable components the first one serves for all three colours,
            // giving grey.
            const std::uint32_t g = colour ? at(image->comps[1]) : r;
            const std::uint32_t b = colour ? at(image->comps[2]) : r;
            pixels[std::size_t{y} * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
          }
        }
        out = scaled(pixels, width, height, side);
      }
    }
  }
  // Reached from success and failure alike once the stream exists; the image and codec may still
  // be null here.
  if (image != nullptr) opj_image_destroy(image);
  if (codec != nullptr) opj_destroy_codec(codec);
  opj_stream_destroy(stream);
  return out;
}

// ---- drawing the page ----

template <class T>
struct GUnref {
  void operator()(T* object) const { g_object_unref(object); }
};

// The route for any page without a usable embedded picture. It returns null when the file cannot
// be opened, has no pages or Cairo reports an error.
std::shared_ptr<PosterPicture> draw_first_page(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  // Cleared after each call, since GLib requires the error pointer to be null when it is passed on
  // to the next one.
  g_clear_error(&error);
  if (uri == nullptr) return nullptr;
  std::unique_ptr<PopplerDocument, GUnref<PopplerDocument>> document(
      poppler_document_new_from_file(uri, nullptr, &error));
  g_free(uri);
  g_clear_error(&error);
  if (!document || poppler_document_get_n_pages(document.get()) < 1) return nullptr;
  std::unique_ptr<PopplerPage, GUnref<PopplerPage>> page(poppler_document_get_page(document.get(), 0));
  if (!page) return nullptr;
  // The crop box as the page's own rotation turns it.
  double natural_width = 0;
  double natural_height = 0;
  poppler_page_get_size(page.get(), &natural_width, &natural_height);
  natural_width = std::fabs(natural_width);
  natural_height = std::fabs(natural_height);
  // The longer side is brought to the poster's side, so small pages are enlarged. A 595 x 842 page
  // gets a scale of about 0.57 and a poster of 340 x 480. The floor of 1 prevents division by
  // zero.
  const double scale = kPdfPosterSide / std::max({natural_width, natural_height, 1.0});
  auto side = [&](double points) {
    const double pixels = std::ceil(points * scale);
    // Rounded up, then held within the poster's range; a size that is not finite becomes one
    // pixel.
    return static_cast<std::uint32_t>(std::clamp(std::isfinite(pixels) ? pixels : 1.0, 1.0, double{kPdfPosterSide}));
  };
  auto out = std::make_shared<PosterPicture>();
  out->width = side(natural_width);
  out->height = side(natural_height);
  // Opaque white serves as the paper: Poppler paints over it, and what the page leaves blank stays
  // white.
  out->pixels.assign(std::size_t{out->width} * out->height, 0xFFFFFFFFu);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(out->pixels.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(out->width),
      static_cast<int>(out->height), static_cast<int>(out->width * 4));
  cairo_t* cr = cairo_create(surface);
  if (natural_width > 0 && natural_height > 0) {
    // One factor for both axes keeps the page's shape. Rounding up left the 340-pixel width
    // slightly larger than the 339.2 the page needs, and the translation shares the difference
    // between the two edges.
    const double fit = std::min(out->width / natural_width, out->height / natural_height);
    cairo_translate(cr, (out->width - natural_width * fit) / 2, (out->height - natural_height * fit) / 2);
    cairo_scale(cr, fit, fit);
    poppler_page_render(page.get(), cr);
  }
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  if (!ok) return nullptr;
  return out;
}

// ---- the cache ----

struct Entry {
  PdfPoster poster;
  // The same upper figure for every poster, even one with fewer pixels, so that what is added and
  // taken away always agrees.
  std::size_t cost = kEntryCost;
};

// Keeps the most recently used posters, newest at the front of the list, with a map from key to
// list position. The methods take no lock themselves: the caller must hold `lock` around both, as
// find() reorders the list too.
class PosterCache {
 public:
  std::optional<PdfPoster> find(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // Splicing moves the node without copying it, so the iterators held in `index_` stay valid.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second.poster;
  }
  void store(const std::string& key, PdfPoster poster) {
    // An entry already under this key is removed with its cost first, or its bytes would be
    // counted twice.
    if (auto it = index_.find(key); it != index_.end()) {
      bytes_ -= it->second->second.cost;
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.emplace_front(key, Entry{std::move(poster)});
    index_[key] = order_.begin();
    bytes_ += kEntryCost;
    while (order_.size() > kCacheEntries || bytes_ > kCacheBytes) {
      // Drops from the back, the least recently used. The map entry goes before the node, because
      // its key is read from that node.
      bytes_ -= order_.back().second.cost;
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  std::mutex lock;

 private:
  std::list<std::pair<std::string, Entry>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> index_;
  std::size_t bytes_ = 0;
};

// Created on first use and deliberately not destroyed, so it can still be used while the program's
// static objects are being torn down.
PosterCache& cache() {
  static auto* instance = new PosterCache();
  return *instance;
}

// A file rewritten, replaced or moved under the same path gets a new key.
std::optional<std::string> cache_key(const std::string& path) {
  struct stat info {};
  // Without file information there is no key; the poster is then still attempted, but not cached.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, ":%lld:%llu:%lld.%09ld", static_cast<long long>(info.st_size),
                static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_mtim.tv_sec),
                static_cast<long>(info.st_mtim.tv_nsec));
  return path + stamp;
}

// ---- PNG ----

void append_png(png_structp png, png_bytep data, png_size_t length) {
  // The vector is the pointer that encode_png registers with png_set_write_fn.
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}

std::optional<std::vector<std::uint8_t>> encode_png(const PosterPicture& picture) {
  std::vector<std::uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  // libpng reports by longjmp: nothing with a destructor may be made between here and the end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &bytes, append_png, nullptr);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  // Cairo's words lie in memory as blue, green, red and the unused byte.
  png_set_bgr(png);
  // On writing, this makes libpng drop the fourth byte of each pixel, so four-byte words fit the
  // three-channel image declared above.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(picture.pixels.data() + std::size_t{row} * picture.width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// Refuses null, empty and non-UTF-8 text before it is turned into a path.
bool valid_path(const char* text) { return text != nullptr && *text != '\0' && g_utf8_validate(text, -1, nullptr); }

}  // namespace

// Tries the embedded picture first and falls back to drawing when there is none or its decoder
// returns null. The flag tells the caller which route was used, and the count rises once either
// way, even for a failure.
PdfPoster render_pdf_poster(const std::string& path) {
  renders.fetch_add(1, std::memory_order_relaxed);
  PdfPoster out;
  if (auto picture = page_picture(path)) {
    out.picture = picture->codec == Codec::Jpeg ? decode_jpeg(picture->data, kPdfPosterSide)
                                                : decode_jpeg2000(picture->data, kPdfPosterSide);
    if (out.picture) {
      out.used_embedded_image = true;
      return out;
    }
  }
  out.picture = draw_first_page(path);
  return out;
}

std::uint64_t pdf_poster_renders() { return renders.load(std::memory_order_relaxed); }

PdfPoster fast_pdf_poster(const std::string& path) {
  // Taken before the drawing: if the file changes meanwhile, the poster is stored under the old
  // stamp and the next call looks for a new one.
  const auto key = cache_key(path);
  PosterCache& posters = cache();
  // Held through the drawing too, so that the same poster is never made twice at once.
  std::lock_guard hold(posters.lock);
  if (key) {
    if (auto hit = posters.find(*key)) return *hit;
  }
  PdfPoster made = render_pdf_poster(path);
  // A failure is not stored, so the next call tries again.
  if (made.picture && key) posters.store(*key, made);
  return made;
}

}  // namespace mph::editor

using mph::editor::encode_png;
using mph::editor::QpdfDocument;
using mph::editor::valid_path;
using mph::editor::poster_files::is_source;
using mph::editor::poster_files::write_whole;

// Copies the first one to three pages into a new PDF. A count beyond the document's end is cut
// short: three pages asked of a two-page file give two.
extern "C" bool MPHCreatePDFPreviewSample(const char* source, const char* destination, uint64_t pages) {
  if (!valid_path(source) || !valid_path(destination) || is_source(source, destination)) return false;
  QpdfDocument in;
  if (!in.read(source) || pages < 1 || pages > 3) return false;
  const int count = qpdf_get_num_pages(in.get());
  if (count < 1) return false;
  // Declared after `in`, so it is destroyed first: the copied pages still draw their stream data
  // from the source until the writing is done.
  QpdfDocument out;
  if ((qpdf_empty_pdf(out.get()) & QPDF_ERRORS) != 0) return false;
  for (std::size_t i = 0; i < std::min<std::size_t>(static_cast<std::size_t>(count), pages); ++i) {
    if ((qpdf_add_page(out.get(), in.get(), qpdf_get_page_n(in.get(), i), QPDF_FALSE) & QPDF_ERRORS) != 0) return false;
  }
  // qpdf needs the writer set up before its options are given, so the two settings below must stay
  // between this call and qpdf_write.
  if ((qpdf_init_write_memory(out.get()) & QPDF_ERRORS) != 0) return false;
  // The pages' streams go across as they are: nothing is decoded or compressed again.
  qpdf_set_decode_level(out.get(), qpdf_dl_none);
  qpdf_set_compress_streams(out.get(), QPDF_FALSE);
  if ((qpdf_write(out.get()) & QPDF_ERRORS) != 0) return false;
  const unsigned char* buffer = qpdf_get_buffer(out.get());
  // The buffer belongs to `out`; the bytes are copied so that write_whole gets a vector of its
  // own.
  const std::vector<std::uint8_t> bytes(buffer, buffer + qpdf_get_buffer_length(out.get()));
  return write_whole(destination, bytes);
}

extern "C" bool MPHCreatePDFPreviewPoster(const char* source, const char* destination) {
  if (!valid_path(source) || !valid_path(destination) || is_source(source, destination)) return false;
  // Callers reach this through a C interface, which an exception must not cross; a failed
  // allocation, for example, becomes false.
  try {
    const auto poster = mph::editor::fast_pdf_poster(source);
    if (!poster.picture) return false;
    const auto png = encode_png(*poster.picture);
    return png && write_whole(destination, *png);
  } catch (...) {
    return false;
  }
}
