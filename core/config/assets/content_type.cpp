/*
 * Maps a path's extension to a MIME type and supplies the content security policy string. The
 * extension is cut from the last path segment, lowercased into a small stack buffer and looked up
 * by binary search, so no memory is allocated. Anything without a known extension gets the generic
 * binary type.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "core/config/assets/assets.h"

namespace mph::assets {
namespace {

// Text types name their charset so a page's scripts and styles never fall back to a guessed encoding.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kTypes{{
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"cjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
}};
// Pairs compare by extension first, so a new row must go in its alphabetical place, with \"htm\"
// before \"html\"; otherwise the build stops here.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end()), "content_type searches the rows by extension");

constexpr std::string_view kDefaultType = "application/octet-stream";

}  // namespace

std::string_view content_type(std::string_view path) {
  // Without a slash, rfind returns npos and adding 1 wraps to 0, which keeps the whole path.
  // Cutting here also stops the dot in \"/scripts.js/readme\" from counting.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kDefaultType;
  const std::string_view ext = name.substr(dot + 1);

  // The longest extension in the table, \"webmanifest\", has 11 characters. A longer row than 12
  // would need a bigger buffer, or it could never match.
  std::array<char, 12> lower{};
  if (ext.empty() || ext.size() > lower.size()) return kDefaultType;
  // Folds ASCII letters only, independent of the locale.
  std::transform(ext.begin(), ext.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const std::string_view key(lower.data(), ext.size());

  // lower_bound gives the first row not below the key, which may be a different extension, so
  // equality is checked before its type is used.
  const auto it = std::lower_bound(kTypes.begin(), kTypes.end(), key,
                                   [](const auto& row, std::string_view k) { return row.first < k; });
  return it != kTypes.end() && it->first == key ? it->second : kDefaultType;
}

// WebAssembly codecs need 'wasm-unsafe-eval'; the FFmpeg and archive workers start from blob: URLs; previews and
// pages built in memory show data: and blob: images and media.
std::string_view content_security_policy() {
  // The literals join into one string, so each piece except the last must keep its closing space.
  // Inline styles are allowed, while inline scripts are not.
  return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' blob:; worker-src 'self' blob:; "
         "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob: data:; "
         "font-src 'self' data:; connect-src 'self' blob: data:; object-src 'none'; base-uri 'self'; "
         "frame-src 'none'";
}

}  // namespace mph::assets
