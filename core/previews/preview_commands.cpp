// The native editors come later; until then each command checks its caller and its files as the editors
// will, and answers with the sentence the pages expect when the work cannot be done. The audio precision
// is read already: the converter's afconvert step needs it.
#include "core/previews/preview_commands.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/base/window_labels.h"
#include "core/command/command.h"
#include "core/previews/audio_precision.h"
#include "core/scope/path_access.h"
#include "core/tools/locations.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;

// An absolute regular file among the run-time additions, or a preview the application owns.
bool source_available(const Call& call, const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) &&
         scope::check_path(call.app, call.label, path, {.runtime = true, .owned_temp = true});
}

}  // namespace

void update_compression_preview(const Call& call) { call.ok(); }

void quick_editor_poster(const Call& call) { call.fail(FailureKind::Failed, "FFmpeg is needed to preview this file"); }

void video_encoder_pixel_formats(const Call& call) {
  call.fail(FailureKind::Failed, "FFmpeg is needed to inspect the encoders");
}

void core_audio_source_precision(const Call& call) {
  const auto path = call.text("path");
  if (!source_available(call, path)) return call.refuse();
  auto precision = core_audio_precision::read_source_precision(tools::afinfo_program(), path);
  if (!precision) return call.fail(precision.failure());
  call.ok(nlohmann::json{{"bits", precision->bits}, {"kind", precision->kind}});
}

void compression_source_headers(const Call& call) {
  if (!source_available(call, call.text("path"))) return call.refuse();
  call.fail(FailureKind::Failed, "FFmpeg is needed to inspect this file");
}

void gif_preview_movie(const Call& call) {
  const auto path = call.text("path");
  if (fs::path(path).extension() != ".gif" || !scope::check_path(call.app, call.label, path, {.owned_temp = true})) {
    return call.refuse();
  }
  call.fail(FailureKind::Failed, "FFmpeg is needed to preview this GIF");
}

void quick_editor_metadata(const Call& call) {
  const auto files = call.texts("files");
  const auto& temporal = call.value("temporal");
  const auto& video = call.value("video");
  const auto mode = call.text("mode");
  // Which files must still be available depends on the window: only the converter's own selection is
  // checked here, so the rule stays in the body.
  if (labels::is_main_window(call.label)) {
    for (const auto& file : files) {
      if (!source_available(call, file)) return call.refuse();
    }
  }
  if (temporal.size() != files.size() || video.size() != files.size() || (mode != "crop" && mode != "trim")) {
    return call.fail(FailureKind::InvalidArgument, "Invalid editor selection");
  }
  call.fail(FailureKind::Failed, "The preview selection is no longer available");
}

void choose_quick_edit(const Call& call) {
  const auto mode = call.text("mode");
  if (mode != "crop" && mode != "trim") return call.fail(FailureKind::InvalidArgument, "Invalid editor mode");
  call.ok(nullptr);
}

void choose_compression(const Call& call) { call.ok(nullptr); }

void update_app_preview(const Call& call) { call.ok(); }

void attach_app_preview(const Call& call) {
  const auto& data = call.value("data");
  if (!data.is_object() || !data.contains("editorId") || !data["editorId"].is_string()) {
    return call.fail(FailureKind::InvalidArgument, "Missing editor ID");
  }
  if (!data.contains("path") || !data["path"].is_string())
    return call.fail(FailureKind::InvalidArgument, "Missing preview file");
  if (!source_available(call, data["path"].get<std::string>()))
    return call.fail(FailureKind::Io, "The preview file is no longer available");
  call.fail(FailureKind::InvalidArgument, "Unknown preview mode");
}

void sample_pdf_preview(const Call& call) {
  const auto pages = call.count("pages");
  if (pages < 1 || pages > 3 || !source_available(call, call.text("filePath"))) return call.refuse();
  call.fail(FailureKind::Failed, "The PDF preview is not available in this build");
}

}  // namespace mph::previews
