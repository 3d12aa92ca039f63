// The document preview's pictures of image files through libvips, which reads WebP, HEIF and AVIF too and
// shrinks while it loads.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace mph::editor::documents {

// An 8-bit sRGB pixbuf of at most `side` pixels on its longer side, turned as its EXIF orientation says; the
// caller owns it. None when libvips cannot read the file.
GdkPixbuf* vips_picture(const std::string& path, int side);

}  // namespace mph::editor::documents
