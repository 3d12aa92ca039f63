// The HTTP plugin: a page of the converter class fetches an http or https address in three steps, so it
// can stop a request that is under way.
//
// "plugin:http|fetch" {clientConfig: {method?, url, headers?: [[name, value], ...], data?: [byte, ...]}} → rid;
// "fetch_send" {rid} → {status, statusText, url, headers: [[name, value], ...], rid} once the whole body
// has arrived (within the size cap and the time limit); "fetch_read_body" {rid} → [byte, ...], after which
// the request is gone; "fetch_cancel" {rid} stops it, and a send under way fails as cancelled.
// A request belongs to the window that made it; another window's rid is unknown.
#pragma once

#include <span>

#include "core/net/http_fetch.h"
#include "platform/desktop/plugins/plugins.h"

namespace mph::desktop {

std::span<const PluginCommand> http_plugin_commands();

// The limits every page request runs under; tests shorten them and name their own authority.
net::FetchLimits& http_plugin_limits();

}  // namespace mph::desktop
