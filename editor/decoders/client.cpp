// The application's side of the decoders module: opening it once, off the main thread, and the functions the
// rest of the program calls, each handing on to the module's table.
#include <dlfcn.h>

#include <future>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/base/startup_trace.h"
#include "core/tools/locations.h"
#include "editor/decoders/decoders.h"
#include "editor/decoders/vips_picture.h"
#include "editor/editor.h"

namespace mph::editor::decoders {

std::optional<std::filesystem::path> module_path() {
  const auto contents = tools::bundle_contents_dir();
  if (!contents) return std::nullopt;
  return *contents / "Frameworks" / kModuleFile;
}

Result<const Table*> open_module(const std::filesystem::path& path) {
  // Every library behind the module is bound now, on the loading thread, rather than at a first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return fail(FailureKind::Failed,
                "The decoders module " + path.string() + " could not be loaded: " + (reason ? reason : "unknown"));
  }
  auto entry = reinterpret_cast<TableFunction>(dlsym(handle, kTableSymbol));
  const Table* table = entry ? entry() : nullptr;
  if (table == nullptr) {
    dlclose(handle);
    return fail(FailureKind::Failed, "The decoders module " + path.string() + " has no table of functions");
  }
  if (table->layout != kTableLayout || table->size != sizeof(Table)) {
    dlclose(handle);
    return fail(FailureKind::Failed, "The decoders module " + path.string() + " belongs to another build of Morphelio");
  }
  // Kept open for the rest of the process: the table's functions live in it.
  return table;
}

namespace {

struct Loading {
  std::once_flag started;
  std::promise<Result<const Table*>> promise;
  std::shared_future<Result<const Table*>> done = promise.get_future().share();
};

// Never destroyed: the loading thread may still be at work while the process exits.
Loading& loading() {
  static auto* state = new Loading();
  return *state;
}

Result<const Table*> open_application_module() {
  const auto path = module_path();
  if (!path) return fail(FailureKind::Failed, "The decoders module is missing: Morphelio runs outside its folder");
  auto opened = open_module(*path);
  startup_trace::mark("decoders-loaded");
  if (!opened) spdlog::error("{}", opened.error());
  return opened;
}

// The table for a function that answers only yes or no: a module that could not be opened is a no.
const Table* table_or_null() {
  const auto& opened = table();
  return opened ? opened.value() : nullptr;
}

}  // namespace

void preload() {
  Loading& state = loading();
  std::call_once(state.started,
                 [&state] { std::thread([&state] { state.promise.set_value(open_application_module()); }).detach(); });
}

Result<const Table*> table() {
  preload();
  return loading().done.get();
}

Result<std::string> describe_media(const std::string& path, const std::string& format) {
  const auto& opened = table();
  if (!opened) return opened.failure();
  return opened.value()->describe_media(path, format);
}

}  // namespace mph::editor::decoders

namespace mph::editor {

PdfPoster fast_pdf_poster(const std::string& path) {
  const auto* table = decoders::table_or_null();
  return table ? table->fast_pdf_poster(path) : PdfPoster{};
}

namespace timeline {

bool decode_filmstrip(const std::string& path, double duration, int height, const std::function<bool()>& cancelled,
                      const std::function<void(std::size_t, Thumbnail)>& deliver) {
  const auto* table = decoders::table_or_null();
  return table && table->decode_filmstrip(path, duration, height, cancelled, deliver);
}

}  // namespace timeline

namespace audio {

Result<AudioAnalysis> analyse(const AnalysisRequest& request, const std::atomic<bool>& cancelled) {
  const auto& opened = decoders::table();
  if (!opened) return opened.failure();
  return opened.value()->analyse(request, cancelled);
}

}  // namespace audio

namespace documents {

GdkPixbuf* vips_picture(const std::string& path, int side) {
  const auto* table = decoders::table_or_null();
  return table ? table->vips_picture(path, side) : nullptr;
}

}  // namespace documents

}  // namespace mph::editor

extern "C" bool MPHCreatePDFPreviewSample(const char* source, const char* destination, uint64_t pages) {
  const auto* table = mph::editor::decoders::table_or_null();
  return table && table->pdf_preview_sample(source, destination, pages);
}

extern "C" bool MPHCreatePDFPreviewPoster(const char* source, const char* destination) {
  const auto* table = mph::editor::decoders::table_or_null();
  return table && table->pdf_preview_poster(source, destination);
}

extern "C" bool MPHCreateImagePreviewPoster(const char* source, const char* destination, uint32_t* width,
                                            uint32_t* height) {
  const auto* table = mph::editor::decoders::table_or_null();
  return table && table->image_preview_poster(source, destination, width, height);
}
