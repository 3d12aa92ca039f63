// The decoders module's one export. Everything else in the module is hidden, so its functions bind to
// themselves and never to the application's functions of the same names, which hand on to them.
#include "editor/decoders/decoders.h"
#include "editor/decoders/vips_picture.h"
#include "editor/editor.h"

extern "C" __attribute__((visibility("default"))) const mph::editor::decoders::Table* mph_decoders_table() {
  static const mph::editor::decoders::Table table{
      .decode_filmstrip = mph::editor::timeline::decode_filmstrip,
      .analyse = mph::editor::audio::analyse,
      .fast_pdf_poster = mph::editor::fast_pdf_poster,
      .pdf_preview_sample = MPHCreatePDFPreviewSample,
      .pdf_preview_poster = MPHCreatePDFPreviewPoster,
      .image_preview_poster = MPHCreateImagePreviewPoster,
      .vips_picture = mph::editor::documents::vips_picture,
      .describe_media = mph::editor::decoders::describe_media,
  };
  return &table;
}
