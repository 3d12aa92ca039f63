// Commands of the native editors and their previews.
#pragma once

namespace mph::command {
// A forward declaration is enough here because the handlers below take the call only by const
// reference. Code that reads a call's fields needs the full definition, which including this
// header does not bring in.
struct Call;
}

namespace mph::previews {

using command::Call;

void update_compression_preview(const Call& call);
void quick_editor_poster(const Call& call);
void video_encoder_pixel_formats(const Call& call);
void core_audio_source_precision(const Call& call);
void compression_source_headers(const Call& call);
void gif_preview_movie(const Call& call);
void quick_editor_metadata(const Call& call);
void choose_quick_edit(const Call& call);
void choose_compression(const Call& call);
void update_app_preview(const Call& call);
void attach_app_preview(const Call& call);
void sample_pdf_preview(const Call& call);

}  // namespace mph::previews
