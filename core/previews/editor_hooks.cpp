#include "core/previews/editor_hooks.h"

namespace mph::previews {

// No editor can be embedded yet, so there is nothing to detach.
void on_page_load(desktop::AppHandle&, desktop::Window&, const desktop::PageLoadEvent&) {}

}  // namespace mph::previews
