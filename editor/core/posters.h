// Posters of documents and images for the editor: what the exported poster functions share with the editor's
// own document preview.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mph::editor {

// Opaque pixels as Cairo keeps them (one 0xFFRRGGBB word per pixel), rows without padding.
struct PosterPicture {
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PdfPoster {
  // None when the first page could not be drawn.
  std::shared_ptr<const PosterPicture> picture;
  // Taken from a large JPEG or JPEG 2000 picture on the page rather than drawn: a draft of the page.
  bool used_embedded_image = false;
};

inline constexpr std::uint32_t kPdfPosterSide = 480;
inline constexpr std::uint32_t kImagePosterSide = 1600;

// The first page's poster through the process-wide cache: an unchanged file is drawn once while it stays
// among the last eight posters. Posters are made one at a time.
PdfPoster fast_pdf_poster(const std::string& path);
// The uncached step.
PdfPoster render_pdf_poster(const std::string& path);
// How many times render_pdf_poster has run in this process.
std::uint64_t pdf_poster_renders();

// 1 to 8 from the EXIF block of a HEIF file that has no rotation or mirror property; none otherwise.
std::optional<int> heif_exif_orientation(const std::string& path);

namespace poster_files {

// True when `destination` names `source`: the same text, or the same file on the same device.
bool is_source(const std::string& source, const std::string& destination);
// Writes the whole file under a staging name beside the destination and renames it into place, so that a
// reader sees either nothing or all of it.
bool write_whole(const std::string& destination, const std::vector<std::uint8_t>& bytes);

}  // namespace poster_files

}  // namespace mph::editor
