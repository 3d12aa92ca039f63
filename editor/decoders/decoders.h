// The decoders module: the editor's and the previews' work with FFmpeg's libraries, libvips, qpdf, libjpeg-turbo,
// OpenJPEG and FFTW, built as a shared module beside the executable. Those libraries and the dozens behind them
// take longer to load and relocate than the rest of the program together, so the application does not link
// them: it opens the module on a background thread once its first window's page is loading, and a caller waits
// for it only when it first needs one of these functions. Tests and tools link the same functions directly
// (the build chooses, per program, with the MPH_LOADS_DECODERS property).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/base/result.h"
#include "editor/audio/analysis.h"
#include "editor/core/posters.h"
#include "editor/decoders/media_description.h"
#include "editor/timeline/filmstrip.h"

namespace mph::editor::decoders {

// The module's file: "Contents/Frameworks/<kModuleFile>" of the application folder.
inline constexpr const char* kModuleFile = "MorphelioDecoders.so";
// The one symbol the module exports: a function answering its table.
inline constexpr const char* kTableSymbol = "mph_decoders_table";
// Raised whenever a member of the table changes; a module of another layout is refused.
inline constexpr std::uint32_t kTableLayout = 2;

struct Table {
  std::uint32_t layout = kTableLayout;
  std::size_t size = sizeof(Table);
  bool (*decode_filmstrip)(const std::string& path, double duration, int height, const std::function<bool()>& cancelled,
                           const std::function<void(std::size_t, timeline::Thumbnail)>& deliver) = nullptr;
  Result<audio::AudioAnalysis> (*analyse)(const audio::AnalysisRequest& request,
                                          const std::atomic<bool>& cancelled) = nullptr;
  PdfPoster (*fast_pdf_poster)(const std::string& path) = nullptr;
  bool (*pdf_preview_sample)(const char* source, const char* destination, std::uint64_t pages) = nullptr;
  bool (*pdf_preview_poster)(const char* source, const char* destination) = nullptr;
  bool (*image_preview_poster)(const char* source, const char* destination, std::uint32_t* width,
                               std::uint32_t* height) = nullptr;
  GdkPixbuf* (*vips_picture)(const std::string& path, int side) = nullptr;
  Result<std::string> (*describe_media)(const std::string& path, const std::string& format) = nullptr;
};

using TableFunction = const Table* (*)();

// The module of the running executable's application folder; none outside one.
std::optional<std::filesystem::path> module_path();

// Opens the module at `path` and reads its table. A missing or unreadable file, a module without the table
// and one of another layout each fail with a sentence naming the file.
Result<const Table*> open_module(const std::filesystem::path& path);

// Starts opening the application's module on a background thread; later calls do nothing. Does nothing in a
// program that links the decoders.
void preload();

// The application's module, opened once: waits for the load preload() started, or starts it. A module that
// could not be opened fails every caller with the same failure.
Result<const Table*> table();

}  // namespace mph::editor::decoders
