// The store plugin: pages reach the shared store documents (core/base/store.h) by resource id. Every
// page that loaded a document hears each change of it, whoever made it, as the event below.
//
// "plugin:store|load" {path, options?: {autoSave?: false | true | milliseconds, defaults?: {...}}} → rid;
// path is relative to the data folder and never climbs out of it. "get_store" {path} → rid or null.
// With {rid}: "get" {key} → [value, exists]; "set" {key, value}; "has" / "delete" {key} → bool; "clear";
// "reset"; "keys"; "values"; "entries" → [[key, value], ...]; "length"; "reload"; "save".
#pragma once

#include <span>

#include "platform/desktop/plugins/plugins.h"

namespace mph::desktop {

// Payload: {rid, path, key, value, exists}; value is null when the key went away.
inline constexpr std::string_view kStoreChangeEvent = "store://change";

std::span<const PluginCommand> store_plugin_commands();

}  // namespace mph::desktop
