#include "core/previews/editor_hooks.h"

#include "core/base/window_labels.h"
#include "core/previews/embedded_editors.h"

namespace mph::previews {

void on_page_load(desktop::AppHandle&, desktop::Window& window, const desktop::PageLoadEvent& event) {
  // A new page of the converter finds no editor of the old one over it; a finished load changes nothing.
  if (event.phase != desktop::PageLoadPhase::Started || !labels::is_main_window(window.label())) return;
  (void)window.with_webview([](const desktop::WebviewHandle&) { detach_embedded_editors(); });
}

void detach_all(desktop::AppHandle&) { detach_embedded_editors(); }

}  // namespace mph::previews
