// The editors' commands and the preview material they need. Each checks its caller and its files before it
// touches anything; the embedded editor's commands answer as a closed editor would.
#include "core/previews/preview_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/startup_trace.h"
#include "core/base/text.h"
#include "core/base/window_labels.h"
#include "core/command/command.h"
#include "core/convert/preview_storage.h"
#include "core/previews/audio_precision.h"
#include "core/previews/editor_functions.h"
#include "core/previews/editor_metadata.h"
#include "core/previews/editor_tools.h"
#include "core/previews/editor_windows.h"
#include "core/previews/embedded_editors.h"
#include "core/previews/encoder_formats.h"
#include "core/previews/posters.h"
#include "core/previews/video_playable.h"
#include "core/quick/saving_window.h"
#include "core/scope/path_access.h"
#include "core/tools/detection.h"
#include "core/tools/locations.h"
#include "core/tools/tool_choice.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;

// A preview file of the converter's own: named and placed as such, and a regular file of this user.
// A right-click worker writes the editor's choice after the window answers; its window stays with the
// progress until the outputs are written, since nothing else on this desktop shows them being made.
bool stays_while_saving(const std::string& label) { return labels::is_right_click_worker(label); }

// Both tests have to hold. The scope check comes first, so is_owned_preview sees only paths the
// scope lets through for this window.
bool owned_preview(const Call& call, const std::string& path) {
  return scope::check_path(call.app, call.label, path, {.owned_temp = true}) && preview_storage::is_owned_preview(path);
}

// An absolute regular file among the run-time additions, or a preview the application owns.
bool source_available(const Call& call, const std::string& path) {
  // With an error code the file test answers false for a missing or unreadable path instead of
  // throwing, so the caller can refuse it.
  std::error_code error;
  return fs::is_regular_file(path, error) &&
         (scope::check_path(call.app, call.label, path, {.runtime = true}) || owned_preview(call, path));
}

// A right-click worker's own files: at least one, each an existing file it was given.
bool selection_valid(const Call& call, const std::vector<std::string>& files) {
  // The empty list is turned away here because all_of is true for one.
  if (!labels::is_right_click_worker(call.label) || files.empty()) return false;
  std::error_code error;
  return std::all_of(files.begin(), files.end(), [&](const std::string& file) {
    return fs::exists(file, error) && scope::check_path(call.app, call.label, file, {.runtime = true});
  });
}

// The FFmpeg a setting control names when it is the one the native side runs, or the default one.
Result<std::string> chosen_ffmpeg(const std::string& manual) {
  return tools::admitted_program("ffmpeg", manual, tools::default_ffmpeg_executable());
}

// An owned preview; from the converter window also a file it was given.
bool poster_source_acceptable(const Call& call, const std::string& path) {
  if (owned_preview(call, path)) return true;
  std::error_code error;
  return labels::is_main_window(call.label) && fs::is_regular_file(path, error) &&
         scope::check_path(call.app, call.label, path, {.runtime = true});
}

// Files a user admitted: absolute, existing regular files (links followed) inside the scope, at least one.
bool admitted_files(const Call& call, const std::vector<std::string>& files) {
  std::error_code error;
  return !files.empty() && std::all_of(files.begin(), files.end(), [&](const std::string& file) {
    // The absolute test comes first because a relative path would be looked up in the process's
    // working folder.
    return fs::path(file).is_absolute() && fs::is_regular_file(file, error) &&
           scope::check_path(call.app, call.label, file, {.runtime = true});
  });
}

// The editor shows only files the page could name itself: a poster or movie elsewhere is left out.
nlohmann::json editor_visible_metadata(const Call& call, nlohmann::json metadata) {
  // metadata is this function's own copy, so keys can go without changing what the call holds.
  for (auto& entry : metadata) {
    // Entries are never removed, only keys inside them, so the list still matches the file list
    // index by index.
    if (!entry.is_object()) continue;
    for (const char* key : {"poster", "playbackPath"}) {
      if (!entry.contains(key) || entry[key].is_null()) continue;
      const bool shown = entry[key].is_string() &&
                         (owned_preview(call, entry[key].get<std::string>()) ||
                          scope::check_path(call.app, call.label, entry[key].get<std::string>(), {.runtime = true}));
      // A value that is not text is dropped as well, since it names no file.
      if (!shown) entry.erase(key);
    }
  }
  return metadata;
}

nlohmann::json optional_list(const Call& call, std::string_view key) {
  return call.has(key) ? call.value(key) : nlohmann::json::array();
}

// Null keeps "not given" apart from a real 0.
nlohmann::json optional_number(const Call& call, std::string_view key) {
  const auto value = call.opt_number(key);
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json optional_text(const Call& call, std::string_view key) {
  const auto value = call.opt_text(key);
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// Takes one preview from the call, works out whether the editor can play it, and sends the editor
// a single JSON result. The files and the estimate are checked before any tool runs. A movie that
// cannot play gets a poster instead; if that cannot be made either, posterPath stays null and the
// result is still sent.
void update_compression_preview(const Call& call) {
  const auto path = call.opt_text("path");
  const auto playback = call.opt_text("playbackPath");
  const auto estimate = call.opt_number("estimatedBytes");
  if (path && !owned_preview(call, *path)) {
    return call.fail(FailureKind::InvalidArgument, "Invalid compression preview file");
  }
  // A given estimate must be finite and above zero, so NaN, infinity and 0 are refused; a missing
  // one is fine.
  if (estimate && !(std::isfinite(*estimate) && *estimate > 0)) {
    return call.fail(FailureKind::InvalidArgument, "Invalid preview size estimate");
  }
  if (playback && !owned_preview(call, *playback)) {
    return call.fail(FailureKind::InvalidArgument, "Invalid playback preview file");
  }
  const bool video = call.opt_flag("video").value_or(false);
  const bool poster = call.opt_flag("poster").value_or(false);
  nlohmann::json playable = nullptr;
  nlohmann::json poster_path = nullptr;
  // Without a video, or when the call sets poster, playable and posterPath both stay null, which
  // the editor can tell from a playable of false.
  if (video && !poster && (playback || path)) {
    const std::string& chosen = playback ? *playback : *path;
    // A preview known not to play goes straight to its poster.
    playable = !call.opt_flag("framePreview").value_or(false) && MPHPreviewVideoPlayable(chosen.c_str());
    // framePreview makes playable false without asking the player at all, so such a preview also
    // gets a poster.
    if (!playable.get<bool>()) {
      // Times count from the start of the preview: position 12 with start 10 asks for the frame at
      // 2, and a position before the start asks for 0. A NaN passes through max unchanged and is
      // stopped by valid_position.
      const double at = std::max(call.opt_number("position").value_or(0) - call.opt_number("start").value_or(0), 0.0);
      if (auto ffmpeg = tools::detect_tool(call.app, "ffmpeg"); ffmpeg && valid_position(at)) {
        // Comparing with 0 turns minus zero into plain zero. A poster that cannot be made is no
        // error here.
        if (auto made = make_poster(ffmpeg->path, chosen, at == 0 ? 0.0 : at)) poster_path = *made;
      }
    }
  }
  const auto processing = call.opt_flag("processing");
  const nlohmann::json result{{"editorId", call.text("editorId")},
                              {"generation", call.count("generation")},
                              {"path", optional_text(call, "path")},
                              {"playbackPath", optional_text(call, "playbackPath")},
                              {"error", optional_text(call, "error")},
                              {"stage", optional_text(call, "stage")},
                              {"start", optional_number(call, "start")},
                              {"position", optional_number(call, "position")},
                              {"poster", poster},
                              {"video", video},
                              {"playable", playable},
                              {"posterPath", poster_path},
                              {"sourcePreview", call.opt_flag("sourcePreview").value_or(false)},
                              {"estimatedBytes", optional_number(call, "estimatedBytes")},
                              {"processing", processing ? nlohmann::json(*processing) : nlohmann::json(nullptr)}};
  auto delivered = deliver_preview_result(call.app, call.label, call.text("editorId"), result.dump());
  // The trace notes only delivered results that carry a path; a missing stage is written as
  // "full".
  if (delivered && path && startup_trace::enabled()) {
    startup_trace::moment("preview-answer-" + call.opt_text("stage").value_or("full"));
  }
  call.answer(delivered);
}

void quick_editor_poster(const Call& call) {
  const auto path = call.text("path");
  const double position = call.number("position");
  if (!labels::is_converter_window(call.label) || !poster_source_acceptable(call, path) || !valid_position(position)) {
    return call.fail(FailureKind::InvalidArgument, "Invalid preview frame");
  }
  auto ffmpeg = tools::detect_tool(call.app, "ffmpeg");
  if (!ffmpeg) return call.fail(FailureKind::ToolMissing, "FFmpeg is needed to preview this file");
  // make_poster relies on the position having been checked above.
  call.answer(make_poster(ffmpeg->path, path, position == 0 ? 0.0 : position));
}

void video_encoder_pixel_formats(const Call& call) {
  // The manual path comes from the call, so it has to pass admitted_program before anything is
  // run.
  auto program = chosen_ffmpeg(call.text("manualToolPath"));
  if (!program) return call.fail(program.failure());
  auto formats = installed_encoder_pixels(*program);
  if (!formats) return call.fail(formats.failure());
  call.ok(nlohmann::json(*formats));
}

void core_audio_source_precision(const Call& call) {
  const auto path = call.text("path");
  if (!source_available(call, path)) return call.refuse();
  // The bundle's afinfo by its own path: the search path may hold another program of that name.
  auto precision = core_audio_precision::read_source_precision(tools::afinfo_program(), path);
  if (!precision) return call.fail(precision.failure());
  call.ok(nlohmann::json{{"bits", precision->bits}, {"kind", precision->kind}});
}

void compression_source_headers(const Call& call) {
  const auto path = call.text("path");
  // The file is checked before the program, so a call that may not read the path learns nothing
  // about the tool setting.
  if (!source_available(call, path)) return call.refuse();
  auto program = chosen_ffmpeg(call.text("manualToolPath"));
  if (!program) return call.fail(program.failure());
  auto described = ffmpeg_source_description(*program, path);
  if (!described) return call.fail(described.failure());
  call.ok(*described);
}

void gif_preview_movie(const Call& call) {
  const auto path = call.text("path");
  // The extension is compared in lower case, so ".GIF" counts. Only owned previews are converted;
  // a file admitted at run time alone is refused.
  if (text::lower(fs::path(path).extension().string()) != ".gif" || !owned_preview(call, path)) return call.refuse();
  auto ffmpeg = tools::detect_tool(call.app, "ffmpeg");
  if (!ffmpeg) return call.fail(FailureKind::ToolMissing, "FFmpeg is needed to preview this GIF");
  call.answer(gif_playback_proxy(ffmpeg->path, path));
}

// Collects what the crop and trim editors need to know about the chosen files. The window decides
// the file rule: the main window may name run-time files and owned previews, a right-click worker
// only its own files. After that temporal and video are matched to files by index and handed to
// editor_metadata with the tools to use.
void quick_editor_metadata(const Call& call) {
  const auto files = call.texts("files");
  const auto& temporal = call.value("temporal");
  const auto& video = call.value("video");
  const auto mode = call.text("mode");
  // Which files must still be available depends on the window, so the rule stays in the body.
  if (labels::is_main_window(call.label)) {
    for (const auto& file : files) {
      if (!source_available(call, file)) return call.refuse();
    }
  } else if (!selection_valid(call, files)) {
    return call.fail(FailureKind::OutsideScope, "The editor selection is no longer available");
  }
  // temporal and video are parallel to files; equal lengths are what keeps the indexing below in
  // range.
  if (temporal.size() != files.size() || video.size() != files.size() || (mode != "crop" && mode != "trim")) {
    return call.fail(FailureKind::InvalidArgument, "Invalid editor selection");
  }
  std::vector<MetadataFile> selection;
  for (std::size_t i = 0; i < files.size(); ++i) {
    selection.push_back({files[i], temporal[i].get<bool>(), video[i].get<bool>()});
  }
  // The memos live in this call and find holds references to them, so tools must not be used after
  // the function returns. Any name but "ffmpeg" uses the magick memo.
  ToolMemo ffmpeg;
  ToolMemo magick;
  desktop::AppHandle& app = call.app;
  MetadataTools tools{
      .find = [&](std::string_view tool) { return editor_tool(app, tool == "ffmpeg" ? ffmpeg : magick, tool); },
      .native_poster = editor_image_poster()};
  call.answer(editor_metadata(selection, mode, tools));
}

// Opens the crop or trim editor for files the user admitted and answers with its reply. A failed
// or null reply is passed on as it is.
void choose_quick_edit(const Call& call) {
  const auto files = call.texts("files");
  if (!labels::is_converter_window(call.label) || !admitted_files(call, files)) {
    return call.fail(FailureKind::OutsideScope, "The editor selection is no longer available");
  }
  const auto mode = call.text("mode");
  const auto& metadata = call.value("metadata");
  // The editor gets files and metadata as two lists, so their lengths have to agree.
  if ((mode != "crop" && mode != "trim") || metadata.size() != files.size()) {
    return call.fail(FailureKind::InvalidArgument, "Invalid editor mode");
  }
  const auto editor_id = call.text("editorId");
  // files goes on as sent because admitted_files has checked each of them; metadata names further
  // files, so it goes through editor_visible_metadata first.
  const nlohmann::json options{{"files", call.value("files")},
                               {"labels", call.value("labels")},
                               {"editorId", editor_id},
                               {"mode", mode},
                               {"metadata", editor_visible_metadata(call, metadata)},
                               {"stayWhileSaving", stays_while_saving(call.label)}};
  auto reply = show_quick_edit_editor(call.app, call.label, editor_id, options.dump());
  // The order of the tests matters: a failed reply holds no value to ask is_null of. Only a real
  // reply to a right-click worker starts the following.
  if (reply && !reply->is_null() && stays_while_saving(call.label))
    quick::follow_saving(call.app, call.label, editor_id);
  call.answer(reply);
}

void choose_compression(const Call& call) {
  if (!admitted_files(call, call.texts("files"))) {
    return call.fail(FailureKind::OutsideScope, "The compression selection is no longer available");
  }
  const auto editor_id = call.text("editorId");
  const nlohmann::json options{{"files", call.value("files")},
                               {"labels", call.value("labels")},
                               {"editorId", editor_id},
                               {"losslessIndicators", optional_list(call, "losslessIndicators")},
                               {"compressionControls", optional_list(call, "compressionControls")},
                               {"usingDefault", true},
                               {"stayWhileSaving", stays_while_saving(call.label)}};
  // There are three outcomes: a failure, success with no strength, and a strength. The second is
  // answered with null, not as an error, and starts no following.
  auto strength = show_compression_editor(call.app, call.label, editor_id, options.dump());
  if (!strength) return call.fail(strength.failure());
  if (*strength && stays_while_saving(call.label)) quick::follow_saving(call.app, call.label, editor_id);
  call.ok(*strength ? nlohmann::json(**strength) : nlohmann::json(nullptr));
}

void update_app_preview(const Call& call) {
  // The editors read the document themselves; none of its keys is checked here.
  call.answer(update_embedded_editors(call.app, call.label, call.value("data")));
}

void attach_app_preview(const Call& call) {
  // A copy, because index, embedded and metadata are rewritten below before the editor gets the
  // document.
  nlohmann::json data = call.value("data");
  if (!data.is_object() || !data.contains("files") || !data["files"].is_array()) {
    return call.fail(FailureKind::InvalidArgument, "Missing preview file");
  }
  std::vector<std::string> files;
  // A list entry that is not text becomes an empty path, which admitted_files refuses as not
  // absolute, so one bad entry refuses the call.
  for (const auto& file : data["files"]) files.push_back(file.is_string() ? file.get<std::string>() : std::string());
  if (!admitted_files(call, files))
    return call.fail(FailureKind::OutsideScope, "The preview file is no longer available");
  const auto& mode = data.contains("mode") ? data["mode"] : nlohmann::json();
  // A missing mode arrives here as null and fails the text test.
  if (!mode.is_string() || (mode != "crop" && mode != "trim" && mode != "preview" && mode != "compress")) {
    return call.fail(FailureKind::InvalidArgument, "Unknown preview mode");
  }
  // Anything but a whole number from 0 shows the first file; the editor gets the index that was checked.
  std::uint64_t index = 0;
  if (const auto found = data.find("index"); found != data.end()) {
    // JSON numbers may be held signed or unsigned, so both are read: 2 gives 2 in either form,
    // while -1, 2.0 and "2" leave the index at 0.
    if (found->is_number_unsigned()) {
      index = found->get<std::uint64_t>();
    } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
      index = static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
  }
  // The file list is not empty by now, so the default 0 always fits. With two files 1 passes and 2
  // is refused.
  if (index >= files.size()) return call.fail(FailureKind::InvalidArgument, "Invalid preview selection");
  // Written back even when it was missing or unusable, so the editor cannot read another number
  // than the one checked: -1 has become 0.
  data["index"] = index;
  data["embedded"] = true;
  if (data.contains("metadata") && data["metadata"].is_array()) {
    data["metadata"] = editor_visible_metadata(call, data["metadata"]);
  }
  call.answer(attach_embedded_editor(call.app, call.label, data));
}

// Makes a short PDF, or a PNG when poster is set, from a larger one. The page count must be 1 to 3
// even for a poster, which does not use it. make_pdf_sample checks neither the count nor the path
// itself, so both tests have to come before it.
void sample_pdf_preview(const Call& call) {
  const auto pages = call.count("pages");
  const auto source = call.text("filePath");
  // The page count is checked before the file is looked at.
  if (pages < 1 || pages > 3 || !source_available(call, source)) return call.refuse();
  call.answer(make_pdf_sample(source, pages, call.opt_flag("poster").value_or(false), editor_pdf_tools()));
}

}  // namespace mph::previews
