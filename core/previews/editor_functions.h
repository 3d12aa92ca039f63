// The native editor's document and image poster functions in the shapes the preview commands take, so that
// tests of those commands' logic can hand in their own.
#pragma once

#include "core/previews/editor_metadata.h"
#include "core/previews/pdf_samples.h"

namespace mph::previews {

PdfSampleTools editor_pdf_tools();

// The editor's image poster; nothing when it could not make one (ImageMagick is tried next).
ImagePoster editor_image_poster();

}  // namespace mph::previews
