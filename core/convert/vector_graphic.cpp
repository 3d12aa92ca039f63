/*
 * Turns an SVG document into another vector or raster form, and a raster image into a traced SVG.
 * The entry point at the end picks the route from the input's extension and the requested format,
 * both lowered first. An SVG source is loaded whole into memory, inflated if its kind says so,
 * then written, compressed or handed to a renderer; a raster source goes by path straight to the
 * tracer. Failures travel back as Result values carrying a message, with system error numbers
 * worked into it where there is one.
 */
#include "core/convert/vector_graphic.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>

#include "core/base/fd.h"
#include "core/base/text.h"
#include "core/base/tool_output.h"
#include "core/convert/native_converters.h"
#include "core/convert/raster_tracing.h"

namespace mph::convert {
namespace vector {
namespace {

// For messages only: a path need not be valid UTF-8, so files are opened with the original bytes
// and never with this text.
std::string shown(const std::string& path) { return utf8_lossy(path); }

// Full Unicode lower case, as a format typed in any script compares.
std::string lower(const std::string& text) {
  // GLib expects valid UTF-8 and returns a new buffer that the caller must free, hence the copy
  // into a string before g_free.
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string answer(lowered);
  g_free(lowered);
  return answer;
}

// The text after the file name's last dot, for a name that is more than that dot: ".svg" has none.
std::optional<std::string> input_kind(const std::string& path) {
  // "a/b.tar.SVGZ" gives "svgz", as only the last dot counts. "drawing." gives an empty kind
  // rather than none, which the converter then rejects as unsupported.
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  // ".." needs its own test because its last dot is at 1, not 0; a lone "." falls under the dot ==
  // 0 case.
  if (name == ".." || dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return std::nullopt;
  return lower(extension);
}

// Both tests compare exactly, so the kind must already be in lower case.
bool is_svg(const std::string& kind) { return kind == "svg" || kind == "svgz"; }
bool is_raster(const std::string& kind) { return kind == "png" || kind == "jpg" || kind == "jpeg" || kind == "webp"; }

// The system's error number, or 0 with the whole file read.
int read_all(int fd, std::string& into) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A signal can interrupt a read before any byte arrives; that is no failure, so the read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    into.append(chunk, static_cast<std::size_t>(got));
  }
}

// zlib counts in 32 bits: long inputs go in pieces.
constexpr std::size_t kZlibPiece = std::numeric_limits<uInt>::max() / 2;

// Prefers zlib's own message and falls back on the code. Call it before the stream is ended, while
// the stream still holds its state.
std::string zlib_words(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  switch (code) {
    case Z_MEM_ERROR: return "out of memory";
    case Z_BUF_ERROR: return "unexpected end of file";
    case Z_STREAM_ERROR: return "invalid compression state";
    default: return "zlib error " + std::to_string(code);
  }
}

// The first gzip member of `packed`, or the decoder's words; it stops at the expanded-size limit.
Result<std::string> gunzip(std::string_view packed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper, not a zlib one.
  if (const int code = inflateInit2(&stream, 16 + MAX_WBITS); code != Z_OK) return fail(zlib_words(stream, code));
  std::string plain;
  std::size_t taken = 0;
  int code = Z_OK;
  char chunk[1 << 16];
  while (code != Z_STREAM_END) {
    // Refills only once the last piece is used up. With nothing left to give, avail_in stays 0,
    // which is how cut-off or empty input comes to end in Z_BUF_ERROR instead of looping.
    if (stream.avail_in == 0 && taken < packed.size()) {
      const std::size_t piece = std::min(kZlibPiece, packed.size() - taken);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + taken));
      stream.avail_in = static_cast<uInt>(piece);
      taken += piece;
    }
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    code = inflate(&stream, Z_NO_FLUSH);
    const std::size_t got = sizeof chunk - stream.avail_out;
    // Tested before the append, so plain never passes the limit and the subtraction cannot wrap.
    // With 134,217,000 bytes held, 728 more are accepted and 729 are refused.
    if (got > kMaxInflatedSvgBytes - plain.size()) {
      inflateEnd(&stream);
      return fail("The SVG exceeds the 128 MiB expanded-size limit");
    }
    plain.append(chunk, got);
    // Z_BUF_ERROR: every byte was taken and the member has not ended.
    if (code != Z_OK && code != Z_STREAM_END) {
      std::string words = zlib_words(stream, code);
      inflateEnd(&stream);
      return fail(std::move(words));
    }
  }
  inflateEnd(&stream);
  return plain;
}

}  // namespace

// The kind alone decides about inflating: gzip data under an "svg" kind comes back still
// compressed.
Result<std::string> read_svg_bytes(const std::string& path, const std::string& kind) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string bytes;
  if (kind == "svgz") {
    if (!fd.valid()) return os_failure(errno, "Failed to open SVGZ file " + shown(path) + ": ");
    if (const int code = read_all(fd.get(), bytes); code != 0) {
      return os_failure(code, "Failed to decompress SVGZ file " + shown(path) + ": ");
    }
    auto plain = gunzip(bytes);
    if (!plain) return fail("Failed to decompress SVGZ file " + shown(path) + ": " + plain.error());
    return plain;
  }
  // A failed open and a failed read end in one code, so both share the message below.
  const int code = fd.valid() ? read_all(fd.get(), bytes) : errno;
  if (code != 0) return os_failure(code, "Failed to read SVG file " + shown(path) + ": ");
  return bytes;
}

Result<std::string> gzip_svg(std::string_view document) {
  z_stream stream{};
  gz_header header{};
  // 255 is gzip's value for an unknown system; the zeroed rest of the header leaves out the name
  // and the time.
  header.os = 255;
  if (const int code = deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY); code != Z_OK) {
    return fail("Failed to compress SVG data: " + zlib_words(stream, code));
  }
  // Must come after deflateInit2 and before the first deflate call, which may write the header
  // out. The stream keeps a pointer to it, so it has to outlive the loop.
  if (const int code = deflateSetHeader(&stream, &header); code != Z_OK) {
    std::string words = zlib_words(stream, code);
    deflateEnd(&stream);
    return fail("Failed to compress SVG data: " + words);
  }
  std::string packed;
  char chunk[1 << 16];
  std::size_t given = 0;
  int code = Z_OK;
  while (code != Z_STREAM_END) {
    if (stream.avail_in == 0 && given < document.size()) {
      const std::size_t piece = std::min(kZlibPiece, document.size() - given);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(document.data() + given));
      stream.avail_in = static_cast<uInt>(piece);
      given += piece;
    }
    // True from the round that hands over the final piece, and it stays true, as zlib requires
    // Z_FINISH to be repeated until the stream ends. An empty document finishes in the first round
    // and still gives a complete gzip member.
    const bool last = given == document.size();
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    code = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    packed.append(chunk, sizeof chunk - stream.avail_out);
    // Z_BUF_ERROR only means that this call could make no progress; the next round brings a fresh
    // output buffer, so it does not stop the loop.
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
      std::string words = zlib_words(stream, code);
      deflateEnd(&stream);
      return fail((last ? "Failed to finish SVGZ compression: " : "Failed to compress SVG data: ") + words);
    }
  }
  if (const int ended = deflateEnd(&stream); ended != Z_OK) {
    return fail("Failed to finish SVGZ compression: " + zlib_words(stream, ended));
  }
  return packed;
}

Result<void> write_svgz(std::string_view document, const std::string& output) {
  auto packed = gzip_svg(document);
  if (!packed) return packed.failure();
  // Reached only with the whole member packed, so a compression failure leaves the output path
  // untouched.
  if (const int code = write_whole_file(output, *packed); code != 0) {
    return os_failure(code, "Failed to write SVGZ file " + shown(output) + ": ");
  }
  return {};
}

}  // namespace vector

Result<void> convert_vector_graphic_blocking(const std::string& input, const std::string& output,
                                             const std::string& format,
                                             const std::optional<std::vector<std::string>>& extra_args) {
  const auto kind = vector::input_kind(input);
  if (!kind) return fail("Could not determine file extension for " + vector::shown(input));
  const std::string target = vector::lower(format);
  if (vector::is_svg(*kind) && (target == "svg" || target == "svgz" || target == "pdf" || vector::is_raster(target))) {
    // Loaded before any output is written, so an unreadable or damaged source fails first.
    auto document = vector::read_svg_bytes(input, *kind);
    if (!document) return document.failure();
    if (target == "svgz") return vector::write_svgz(*document, output);
    if (target == "pdf") return vector::render_svg_to_pdf(input, *document, output);
    if (target != "svg") return vector::render_svg_to_raster(input, *document, output, target);
    // Only "svg" is left here. The bytes are written unparsed: an SVG source is copied as it is,
    // an SVGZ one comes out inflated.
    if (const int code = write_whole_file(output, *document); code != 0) {
      return os_failure(code, "Failed to write SVG file " + vector::shown(output) + ": ");
    }
    return {};
  }
  if (vector::is_raster(*kind) && (target == "svg" || target == "svgz")) {
    // The extra arguments matter on this route only; absent ones become an empty list.
    return trace_raster_to_svg(input, output, target, extra_args.value_or(std::vector<std::string>{}));
  }
  // Catches known kinds in pairs without a route, such as "png" to "pdf", as well as unknown kinds
  // and formats.
  return fail(FailureKind::InvalidArgument, "Unsupported vector conversion: " + *kind + " to " + target);
}

}  // namespace mph::convert
