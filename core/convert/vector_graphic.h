// The steps of the vector converter, for the converter itself, the tracer that writes SVGZ and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace mph::convert::vector {

// The largest raster a document may become: 400 MB of RGBA, and a JPEG's flattened rows on top.
inline constexpr std::uint64_t kMaxRasterPixels = 100'000'000;

// The most an SVGZ document may inflate to, as a comic page may: a small crafted file cannot fill the memory.
inline constexpr std::uint64_t kMaxInflatedSvgBytes = 134'217'728;

// The whole document: an "svgz" kind is inflated (its first gzip member, at most kMaxInflatedSvgBytes), any
// other is read as it is.
Result<std::string> read_svg_bytes(const std::string& path, const std::string& kind);

// One gzip member at level 6 with a fixed header (no name, no time, unknown system), so the same document
// always gives the same bytes.
Result<std::string> gzip_svg(std::string_view document);
Result<void> write_svgz(std::string_view document, const std::string& output);

// Draws the document at its own size, one user unit a pixel, and writes it as "png", "jpg", "jpeg" or "webp".
// Images it refers to load only from the input's folder and below.
Result<void> render_svg_to_raster(const std::string& input, const std::string& document, const std::string& output,
                                  const std::string& format);

// Draws the document as one PDF page of its own size (a pixel three quarters of a point), its shapes and
// text kept as vectors and text, transparent where the drawing is.
Result<void> render_svg_to_pdf(const std::string& input, const std::string& document, const std::string& output);

}  // namespace mph::convert::vector
