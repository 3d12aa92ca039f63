#include "core/previews/editor_hooks.h"

namespace mph::previews {

// No editor can be embedded yet, so there is nothing to detach.
void on_page_load(desktop::AppHandle&, desktop::Window&, const desktop::PageLoadEvent&) {}
void detach_all(desktop::AppHandle&) {}

}  // namespace mph::previews
