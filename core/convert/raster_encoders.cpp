/*
 * Encodes RGBA pixels as PNG, JPEG or lossless WebP into a descriptor that the caller opened and
 * still owns afterwards. The three writers follow one path: a FileSink over the descriptor, a
 * codec callback that puts compressed pieces into it, and a final flush, without which the
 * buffered tail would be lost. The sink remembers its first system error, and the writers report
 * it in words. libpng and libjpeg leave on failure by longjmp, so their buffers and messages live
 * in state owned by the calling writer.
 */
#include "core/convert/raster_encoders.h"

#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace mph::convert::raster {
namespace {

// Codecs hand over small pieces; the file gets them in large writes, and the first system error is kept.
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kChunk); }

  // With 1,000,000 bytes held and 100,000 arriving, the sum passes 1,048,576: the held bytes are
  // written out and the new ones buffered. A piece of a whole chunk or more then goes straight to
  // the file, behind the held bytes, so the order stands. The buffer stays within its reserved
  // size and does not reallocate inside a codec's callback.
  bool put(const void* data, std::size_t size) {
    if (error_ != 0) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (buffer_.size() + size > kChunk) {
      if (!flush()) return false;
      if (size >= kChunk) return drain(bytes, size);
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
  }

  // Has to be called once the codec is done, as there is no destructor that writes the rest.
  bool flush() {
    if (error_ != 0) return false;
    const bool drained = drain(buffer_.data(), buffer_.size());
    buffer_.clear();
    return drained;
  }

  int error() const { return error_; }

 private:
  static constexpr std::size_t kChunk = 1 << 20;

  bool drain(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A write of 0 bytes sets no errno and could repeat endlessly, so it counts as an
        // input/output error.
        error_ = written < 0 ? errno : EIO;
        return false;
      }
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  int fd_;
  int error_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// Black at alpha 128 gives 255 * 127 / 255 = 127; 200 at alpha 128 gives 57985 / 255 = 227. The
// sum is at most 255 * 255, so the result fits a byte.
inline std::uint8_t on_white(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((unsigned{c} * a + 255U * (255U - a)) / 255U);
}

Failure encode_failure(const char* codec, const std::string& words) {
  return fail(std::string("Failed to encode ") + codec + ": " + words);
}

// ——— PNG ———

// libpng reports errors by a long jump: only plain data lives between the set and the jump.
struct PngState {
  FileSink* sink;
  char message[256];
};

void png_failed(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  // png_put formats its text straight into `state->message` and raises it from there; copying a
  // buffer onto itself with snprintf is undefined, so that case is passed over.
  if (message != state->message) std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

void png_put(png_structp png, png_bytep data, png_size_t size) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  if (state->sink->put(data, size)) return;
  std::snprintf(state->message, sizeof state->message, "%s", os_error_text(state->sink->error()).c_str());
  png_error(png, state->message);
}

// Given to libpng because a null flush function would make it fall back to its own, which expects
// a FILE.
void png_flushed(png_structp) {}

bool encode_png(PngState* state, Rgba image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, png_failed, png_warned);
  if (png == nullptr) {
    std::snprintf(state->message, sizeof state->message, "%s", "could not start the encoder");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // Checked only now because png_error needs the setjmp above to land on. `info` is assigned
  // before the setjmp, so its value is still defined after a jump.
  if (info == nullptr) png_error(png, "could not start the encoder");
  png_set_write_fn(png, state, png_put, png_flushed);
  // Rendered drawings are flat colour and smooth edges: the Sub and Up filters with fast deflate keep them
  // about as small as the slow settings do, in a fraction of the time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image.pixels + stride * y));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ——— JPEG ———

constexpr std::size_t kJpegChunk = 1 << 16;

struct JpegState {
  jpeg_error_mgr errors;  // first, so the library's pointer to it is a pointer to the whole state
  jpeg_destination_mgr destination;
  std::jmp_buf jump;
  FileSink* sink;
  std::uint8_t* chunk;
  std::uint8_t* row;
  char message[JMSG_LENGTH_MAX];
};

JpegState* jpeg_state(j_common_ptr info) { return reinterpret_cast<JpegState*>(info->err); }

void jpeg_failed(j_common_ptr info) {
  auto* state = jpeg_state(info);
  (*info->err->format_message)(info, state->message);
  std::longjmp(state->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

void jpeg_started(j_compress_ptr info) {
  auto* state = jpeg_state(reinterpret_cast<j_common_ptr>(info));
  state->destination.next_output_byte = state->chunk;
  state->destination.free_in_buffer = kJpegChunk;
}

void jpeg_write_failed(JpegState* state) {
  std::snprintf(state->message, sizeof state->message, "%s", os_error_text(state->sink->error()).c_str());
  std::longjmp(state->jump, 1);
}

// libjpeg calls this with the chunk full and expects the whole of it to be written, whatever
// `free_in_buffer` says. TRUE means there is room again; FALSE would suspend the compressor.
boolean jpeg_chunk_full(j_compress_ptr info) {
  auto* state = jpeg_state(reinterpret_cast<j_common_ptr>(info));
  if (!state->sink->put(state->chunk, kJpegChunk)) jpeg_write_failed(state);
  jpeg_started(info);
  return TRUE;
}

void jpeg_finished(j_compress_ptr info) {
  auto* state = jpeg_state(reinterpret_cast<j_common_ptr>(info));
  // The last chunk may be part full: with 60000 bytes still free, 65536 - 60000 = 5536 are handed
  // on.
  if (!state->sink->put(state->chunk, kJpegChunk - state->destination.free_in_buffer)) jpeg_write_failed(state);
}

// `info` belongs to the caller because it changes after the setjmp, and a local changed there
// would have no defined value after the jump. It must arrive zeroed, so that it can be destroyed
// even if creating it fails.
bool encode_jpeg(JpegState* state, jpeg_compress_struct* info, Rgba image, int quality) {
  info->err = jpeg_std_error(&state->errors);
  state->errors.error_exit = jpeg_failed;
  state->errors.emit_message = jpeg_quiet;
  if (setjmp(state->jump)) {
    jpeg_destroy_compress(info);
    return false;
  }
  jpeg_create_compress(info);
  state->destination.init_destination = jpeg_started;
  state->destination.empty_output_buffer = jpeg_chunk_full;
  state->destination.term_destination = jpeg_finished;
  info->dest = &state->destination;
  info->image_width = image.width;
  info->image_height = image.height;
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  // The defaults depend on `in_color_space`, so that is set first; they also set a quality of
  // their own, so the wanted one comes after.
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  jpeg_start_compress(info, TRUE);
  const std::size_t stride = std::size_t{image.width} * 4;
  while (info->next_scanline < info->image_height) {
    const std::uint8_t* from = image.pixels + stride * info->next_scanline;
    std::uint8_t* to = state->row;
    for (std::uint32_t x = 0; x < image.width; ++x, from += 4, to += 3) {
      to[0] = on_white(from[0], from[3]);
      to[1] = on_white(from[1], from[3]);
      to[2] = on_white(from[2], from[3]);
    }
    JSAMPROW rows[1] = {state->row};
    jpeg_write_scanlines(info, rows, 1);
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return true;
}

// ——— WebP ———

int webp_put(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  // Answering 0 makes the encoder stop with a bad-write error; the sink holds the real cause.
  return static_cast<FileSink*>(picture->custom_ptr)->put(data, size) ? 1 : 0;
}

std::string webp_words(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while writing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the picture is larger than 16383 pixels on a side";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 is too big";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "a partition is too big";
    case VP8_ENC_ERROR_BAD_WRITE: return "could not write the output";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would be larger than 4 GiB";
    case VP8_ENC_ERROR_USER_ABORT: return "stopped";
    default: return "error " + std::to_string(static_cast<int>(code));
  }
}

}  // namespace

Result<void> write_png(int fd, Rgba image) {
  FileSink sink(fd);
  PngState state{&sink, {}};
  if (!encode_png(&state, image)) return encode_failure("PNG", state.message);
  if (!sink.flush()) return encode_failure("PNG", os_error_text(sink.error()));
  return {};
}

Result<void> write_jpeg(int fd, Rgba image, int quality) {
  FileSink sink(fd);
  std::vector<std::uint8_t> chunk(kJpegChunk);
  std::vector<std::uint8_t> row(std::size_t{image.width} * 3);
  JpegState state{};
  state.sink = &sink;
  state.chunk = chunk.data();
  state.row = row.data();
  jpeg_compress_struct info{};
  if (!encode_jpeg(&state, &info, image, quality)) return encode_failure("JPEG", state.message);
  if (!sink.flush()) return encode_failure("JPEG", os_error_text(sink.error()));
  return {};
}

Result<void> write_webp_lossless(int fd, Rgba image) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    return encode_failure("WebP", "the library does not match its header");
  }
  // `exact` keeps its default of 0, so the colour under fully transparent pixels may change; the
  // other pixels are kept bit for bit.
  config.lossless = 1;
  config.thread_level = 1;
  FileSink sink(fd);
  // Set before the import, so that the pixels are stored as ARGB; otherwise the import would
  // convert them to YUV and lose precision.
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.writer = webp_put;
  picture.custom_ptr = &sink;
  // Tested here, because a failed import below is put down to memory.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return encode_failure("WebP", webp_words(VP8_ENC_ERROR_BAD_DIMENSION));
  }
  if (!WebPPictureImportRGBA(&picture, image.pixels, static_cast<int>(image.width * 4))) {
    WebPPictureFree(&picture);
    return encode_failure("WebP", webp_words(VP8_ENC_ERROR_OUT_OF_MEMORY));
  }
  const bool encoded = WebPEncode(&config, &picture) != 0;
  const WebPEncodingError code = picture.error_code;
  WebPPictureFree(&picture);
  if (!encoded) {
    // A system error says more than the encoder's own "could not write the output", so it goes
    // first.
    return encode_failure("WebP", sink.error() != 0 ? os_error_text(sink.error()) : webp_words(code));
  }
  if (!sink.flush()) return encode_failure("WebP", os_error_text(sink.error()));
  return {};
}

std::vector<std::uint8_t> rgba_to_rgb_on_white(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  // For 10 bytes, 10 / 4 * 3 reserves 6, two groups are converted and the last two bytes are left
  // out.
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) rgb.push_back(on_white(rgba[i + c], rgba[i + 3]));
  }
  return rgb;
}

}  // namespace mph::convert::raster
