/*
 * Wraps the native editor's functions in the callables the preview commands take; for image
 * posters, the two size out-parameters become a PixelSize and a false return becomes nothing.
 */
#include "core/previews/editor_functions.h"

#include "editor/editor.h"

namespace mph::previews {

PdfSampleTools editor_pdf_tools() { return {.sample = MPHCreatePDFPreviewSample, .poster = MPHCreatePDFPreviewPoster}; }

ImagePoster editor_image_poster() {
  return [](const std::string& source, const std::string& poster) -> std::optional<PixelSize> {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!MPHCreateImagePreviewPoster(source.c_str(), poster.c_str(), &width, &height)) return std::nullopt;
    return PixelSize{width, height};
  };
}

}  // namespace mph::previews
