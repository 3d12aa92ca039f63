#include "core/previews/embedded_editors.h"

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "core/base/startup_trace.h"
#include "core/base/window_labels.h"
#include "core/previews/editor_windows.h"

namespace mph::previews {
namespace {

using nlohmann::json;

constexpr std::string_view kChannelClosed = "channel closed";
constexpr std::string_view kWindowGone = "The window is no longer open";

// The context of one embedded editor: the editor holds it from the attach until its release callback,
// which it calls once and which frees it. Meanwhile the window it lies over may hand it preview results.
struct Embedded {
  desktop::AppHandle* app;
  std::string editor_id;
  std::string label;
};

// A message of the editor reaches the converter page under the editor's own id, whatever id it carried.
void embedded_requested(void* context, const char* text) {
  if (!text) return;
  const auto* record = static_cast<const Embedded*>(context);
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  message["editorId"] = record->editor_id;
  if (message.value("action", "") == "preview") startup_trace::moment("preview-request");
  // A page that is gone loses the message.
  record->app->emit_to(labels::kMain, kEmbeddedEvent, message);
}

void embedded_released(void* context) {
  const std::unique_ptr<Embedded> record(static_cast<Embedded*>(context));
  editor_closed(record->editor_id, record->label);
}

// Runs `work` on the main thread with the web view of the window `label` and waits until it has run. Work
// the framework drops unrun takes the channel's sending end with it.
template <class Work>
Result<void> with_webview_and_wait(desktop::AppHandle& app, const std::string& label, Work work) {
  auto window = app.get_window(label);
  if (!window) return fail(FailureKind::Failed, std::string(kWindowGone));
  auto sender = std::make_shared<std::promise<void>>();
  auto signal = sender->get_future();
  auto queued = window->with_webview(
      [sender = std::move(sender), work = std::move(work)](const desktop::WebviewHandle& webview) mutable {
        work(webview);
        sender->set_value();
      });
  if (!queued) return queued.failure();
  try {
    signal.get();
  } catch (const std::future_error&) {
    return fail(FailureKind::Failed, std::string(kChannelClosed));
  }
  return {};
}

std::string compact(const json& document) { return document.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

Result<void> attach_embedded_editor(desktop::AppHandle& app, const std::string& label, const json& options) {
  if (!options.is_object() || !options.contains("editorId") || !options["editorId"].is_string()) {
    return fail(FailureKind::InvalidArgument, "Missing editor ID");
  }
  const auto attach = current_editor_windows().attach_app_preview;
  return with_webview_and_wait(app, label,
                               [&app, attach, label, editor_id = options["editorId"].get<std::string>(),
                                text = compact(options)](const desktop::WebviewHandle& webview) {
                                 // From here the editor owns the record, also when it cannot be made.
                                 editor_opened(editor_id, label);
                                 auto* record = new Embedded{&app, editor_id, label};
                                 attach(webview.view, text.c_str(), record, embedded_requested, embedded_released);
                               });
}

Result<void> update_embedded_editors(desktop::AppHandle& app, const std::string& label, const json& update) {
  const auto apply = current_editor_windows().update_app_preview;
  return with_webview_and_wait(app, label, [apply, text = compact(update)](const desktop::WebviewHandle&) {
    if (!startup_trace::enabled()) return apply(text.c_str());
    const auto started = std::chrono::steady_clock::now();
    apply(text.c_str());
    startup_trace::report(
        "update-app-preview-ms",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  });
}

void detach_embedded_editors() { current_editor_windows().update_app_preview(std::string(kDetachAll).c_str()); }

}  // namespace mph::previews
