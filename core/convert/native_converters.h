// The converters that live in Morphelio itself. The commands run them on a worker thread, or in the one-shot
// conversion helper when the work belongs to a conversion job; the converters never know which.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace mph::convert {

// One rendered PDF page: a converter-owned temporary PNG file and its size in pixels.
struct RenderedPdfPage {
  std::string temp_file_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What a PDF that cannot be opened says: a locked one that no conversion can read without its password, and
// any other (the path follows).
inline constexpr std::string_view kPdfPasswordProtected =
    "This PDF is protected by a password, so no conversion can read it. Open it in a PDF reader, save a copy "
    "without the password and convert that copy.";
inline constexpr const char* kPdfUnreadable = "Could not open the PDF (the file is damaged or is not a PDF): ";

// Renders one page (numbered from 1) or every page at `scale` pixels per point, on white or kept transparent.
// Each page lands in a new converter-owned temporary PNG file; on failure none of them remains.
Result<std::vector<RenderedPdfPage>> render_selected_pdf_pages(const std::string& pdf,
                                                               std::optional<std::uint32_t> page, double scale,
                                                               bool transparent);

// SVG/SVGZ to PNG, JPEG, WebP or SVGZ (and the copies), written to `output`.
Result<void> convert_vector_graphic_blocking(const std::string& input, const std::string& output,
                                             const std::string& format,
                                             const std::optional<std::vector<std::string>>& extra_args);

namespace comic_archive {

// Repacks the RAR comic at `input` as "cbz" or "cbt" into the new file `output`; answers the pages written.
Result<std::uint64_t> repack(const std::string& input, const std::string& output, const std::string& format);

}  // namespace comic_archive

}  // namespace mph::convert
