// The editors embedded over the converter window's page: placing one over the calling window's web view,
// handing the page's updates to them, taking them all down, and the road of their messages back to the
// page. Every call into an editor runs on the main thread, with the calling window's web view.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::previews {

// The event that carries an embedded editor's messages to the converter page.
inline constexpr std::string_view kEmbeddedEvent = "app-preview://event";
// The update that disposes every embedded editor.
inline constexpr std::string_view kDetachAll = R"({"action":"detachAll"})";

// Places a new editor, made from `options` (its "editorId" a string), over the web view of the window
// `label`, and returns once it stands.
Result<void> attach_embedded_editor(desktop::AppHandle& app, const std::string& label, const nlohmann::json& options);

// Hands `update` to the embedded editors and returns once they have applied it.
Result<void> update_embedded_editors(desktop::AppHandle& app, const std::string& label, const nlohmann::json& update);

// Main thread: disposes every embedded editor.
void detach_embedded_editors();

}  // namespace mph::previews
