/*
 * Loads an image file into memory, picks the codec by signature, and returns either its size or
 * its pixels as RGBA bytes. The size query sniffs the first 64 KiB and goes back for the whole
 * file only when that is a JPEG; the decoders read the whole file at once. The pixel limit is
 * checked against the reported dimensions before the output buffer is allocated. libpng and
 * libwebp report failure by return value here, while libjpeg jumps back into jpeg_run, so its work
 * is kept apart from the functions that build a Result.
 */
#include "core/convert/raster_decoders.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/base/fd.h"

namespace mph::convert::raster {
namespace {

enum class Kind { Png, Jpeg, Webp, Unknown };

// The system's error number, or 0 with up to `limit` bytes read (the whole file when limit is 0).
int read_prefix(int fd, std::string& into, std::size_t limit) {
  char chunk[1 << 16];
  for (;;) {
    // The room left under the limit: with 65536 asked for and 1000 bytes already in, at most 64536
    // are read next, and a full buffer gives 0 and ends the loop. `into` must not start out longer
    // than the limit, or the subtraction wraps.
    const std::size_t want = limit == 0 ? sizeof chunk : std::min(sizeof chunk, limit - into.size());
    if (want == 0) return 0;
    const ssize_t got = ::read(fd, chunk, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    into.append(chunk, static_cast<std::size_t>(got));
  }
}

Result<std::string> read_bytes(const std::string& path, std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  std::string bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    bytes.reserve(limit == 0 ? size : std::min(size, limit));
  }
  if (const int code = read_prefix(fd.get(), bytes, limit); code != 0) return os_failure(code);
  return bytes;
}

// The length tests come first, so a short or empty file is Unknown and memcmp stays inside the
// data. In WebP, bytes 4 to 7 hold the RIFF length and are passed over.
Kind kind_of(const std::string& head) {
  if (head.size() >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return Kind::Png;
  if (head.size() >= 3 && std::memcmp(head.data(), "\xff\xd8\xff", 3) == 0) return Kind::Jpeg;
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
    return Kind::Webp;
  }
  return Kind::Unknown;
}

Failure unknown_kind() { return fail("the file is not a PNG, JPEG or WebP image"); }

Failure too_large(Size size, std::uint64_t max_pixels) {
  return fail("the image is " + std::to_string(size.width) + "x" + std::to_string(size.height) + ", more than " +
              std::to_string(max_pixels) + " pixels");
}

// ——— PNG, through the library's simplified reader ———

Result<Size> png_size(const std::string& bytes, png_image& image) {
  // On success the image still holds the library's read state, which the caller must finish or
  // free; on failure it is already freed here. The library keeps a pointer into `bytes`, so they
  // must outlive that state.
  image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string words = image.message;
    png_image_free(&image);
    return fail(std::move(words));
  }
  return Size{image.width, image.height};
}

Result<Image> png_decode(const std::string& bytes, std::uint64_t max_pixels) {
  png_image image;
  auto size = png_size(bytes, image);
  if (!size) return size.failure();
  // Widened before multiplying: 70000 by 70000 is 4,900,000,000, which would wrap in 32 bits and
  // could slip under the limit.
  if (std::uint64_t{size->width} * size->height > max_pixels) {
    png_image_free(&image);
    return too_large(*size, max_pixels);
  }
  // Set before the buffer is sized, because PNG_IMAGE_SIZE works from the format: 3x2 pixels in
  // RGBA need 24 bytes.
  image.format = PNG_FORMAT_RGBA;
  Image out{size->width, size->height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // Row stride 0 means rows packed without padding. The call releases the read state itself, so
  // the success path has no free.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string words = image.message;
    png_image_free(&image);
    return fail(std::move(words));
  }
  return out;
}

// ——— JPEG ———

struct JpegErrors {
  jpeg_error_mgr manager;  // first, so the library's pointer to it is a pointer to the whole
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_failed(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Takes the place of the library's printing to stderr. Warnings about damaged data are dropped
// too, so such a file can still yield a picture.
void jpeg_quiet(j_common_ptr, int) {}

// Only plain data lives between the set and the jump; the caller owns the pixels.
bool jpeg_run(const std::string& bytes, JpegErrors* errors, Size* size, std::vector<std::uint8_t>* rgba,
              std::uint64_t max_pixels, bool* refused) {
  // A null `rgba` asks for the size alone. False means one of two things: `refused` is set when
  // the picture is over the limit, otherwise `errors->message` holds the library's words.
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = jpeg_failed;
  errors->manager.emit_message = jpeg_quiet;
  std::vector<std::uint8_t> cmyk_row;
  // Armed before the decompressor is created, since creating it can already fail. `info` starts
  // zeroed, which lets the destroy call cope with a half-made object.
  if (setjmp(errors->jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  *size = Size{info.image_width, info.image_height};
  if (rgba == nullptr) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  if (std::uint64_t{size->width} * size->height > max_pixels) {
    *refused = true;
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg turns YCCK into CMYK but neither into RGB, so these are taken as CMYK and converted
  // below. Both output layouts use four bytes a pixel, so one stride serves both.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  const std::size_t stride = std::size_t{info.output_width} * 4;
  rgba->resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgba->data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
    if (cmyk) {
      // Adobe writes inverted ink amounts: each channel times the key gives the colour.
      for (std::size_t x = 0; x < stride; x += 4) {
        const unsigned k = row[x + 3];
        // With a cyan byte of 200 and a key of 128 this gives 200 * 128 / 255 = 100, rounded down.
        // The key is read beforehand, and its byte then becomes opaque alpha.
        for (std::size_t c = 0; c < 3; ++c) row[x + c] = static_cast<std::uint8_t>(row[x + c] * k / 255U);
        row[x + 3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

Result<Size> jpeg_size(const std::string& bytes) {
  JpegErrors errors{};
  Size size;
  bool refused = false;
  if (!jpeg_run(bytes, &errors, &size, nullptr, 0, &refused)) return fail(errors.message);
  return size;
}

Result<Image> jpeg_decode(const std::string& bytes, std::uint64_t max_pixels) {
  JpegErrors errors{};
  Image out;
  Size size;
  bool refused = false;
  if (!jpeg_run(bytes, &errors, &size, &out.rgba, max_pixels, &refused)) {
    // jpeg_run fills in the size before it refuses, so the message can name it.
    if (refused) return too_large(size, max_pixels);
    return fail(errors.message);
  }
  out.width = size.width;
  out.height = size.height;
  return out;
}

// ——— WebP ———

Result<Size> webp_size(const std::string& bytes) {
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height)) {
    return fail("the WebP header is damaged");
  }
  return Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Result<Image> webp_decode(const std::string& bytes, std::uint64_t max_pixels) {
  auto size = webp_size(bytes);
  if (!size) return size.failure();
  if (std::uint64_t{size->width} * size->height > max_pixels) return too_large(*size, max_pixels);
  Image out{size->width, size->height, std::vector<std::uint8_t>(std::size_t{size->width} * size->height * 4)};
  if (WebPDecodeRGBAInto(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out.rgba.data(),
                         out.rgba.size(), static_cast<int>(size->width * 4)) == nullptr) {
    return fail("the WebP data is damaged");
  }
  return out;
}

// Headers sit near the start; a JPEG's may follow large metadata blocks, so it is read whole.
constexpr std::size_t kHeadBytes = 1 << 16;

}  // namespace

Result<Size> read_raster_size(const std::string& path) {
  auto head = read_bytes(path, kHeadBytes);
  if (!head) return head.failure();
  switch (kind_of(*head)) {
    case Kind::Png: {
      png_image image;
      auto size = png_size(*head, image);
      if (size) png_image_free(&image);
      return size;
    }
    case Kind::Jpeg: {
      auto whole = read_bytes(path, 0);
      if (!whole) return whole.failure();
      return jpeg_size(*whole);
    }
    case Kind::Webp: return webp_size(*head);
    case Kind::Unknown: break;
  }
  return unknown_kind();
}

Result<Image> decode_raster(const std::string& path, std::uint64_t max_pixels) {
  auto bytes = read_bytes(path, 0);
  if (!bytes) return bytes.failure();
  switch (kind_of(*bytes)) {
    case Kind::Png: return png_decode(*bytes, max_pixels);
    case Kind::Jpeg: return jpeg_decode(*bytes, max_pixels);
    case Kind::Webp: return webp_decode(*bytes, max_pixels);
    case Kind::Unknown: break;
  }
  return unknown_kind();
}

Result<Image> decode_webp_frame(const std::string& path, double seconds, std::uint64_t max_pixels) {
  auto bytes = read_bytes(path, 0);
  if (!bytes) return bytes.failure();
  if (kind_of(*bytes) != Kind::Webp) return fail("the file is not a WebP image");
  // Borrows the file's bytes without copying. The decoder keeps pointing into them, so `bytes` has
  // to be declared before it and outlive it.
  const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail("the WebP decoder is of another version");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                             WebPAnimDecoderDelete);
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail("the WebP header is damaged");
  const Size size{info.canvas_width, info.canvas_height};
  if (std::uint64_t{size.width} * size.height > max_pixels) return too_large(size, max_pixels);
  // Each frame comes composed onto the canvas, with the time its showing ends: the one shown at the time
  // asked for is the first that ends after it, and the last frame stands for any time past the end.
  const double wanted = std::isfinite(seconds) ? std::max(seconds, 0.0) * 1000 : 0;
  // Points into the decoder's own canvas, which the next frame overwrites and the decoder's
  // deletion frees; hence the copy into `out` at the end.
  std::uint8_t* canvas = nullptr;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    int ends = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &ends)) return fail("the WebP data is damaged");
    // With three frames of 125 ms the end times are 125, 250 and 375. At 0.125 s the first does
    // not end after 125, so the second is taken; at 5 s the loop runs out with the third on the
    // canvas. A still picture's one frame stays there whichever way the loop ends.
    if (ends > wanted) break;
  }
  if (!canvas) return fail("the animation contains no frames");
  Image out{size.width, size.height, {}};
  out.rgba.assign(canvas, canvas + std::size_t{size.width} * size.height * 4);
  return out;
}

}  // namespace mph::convert::raster
