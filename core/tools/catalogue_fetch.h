// Loading the signed tool catalogue: from memory, from the verified copy cached on disk, or from the
// maker's addresses with its detached signature. Nothing is believed before it verifies, wherever it came
// from, and a failed fetch never loses a catalogue already held.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/tools/catalogue.h"
#include "core/tools/http_request.h"
#include "core/tools/tool_state.h"

namespace mph::tools {

// How requests are made (see http_request.h). Only HTTPS is ever spoken, redirects included.
struct HttpSettings {
  std::string ca_file;  // empty: the system's trust store
  std::chrono::milliseconds request_timeout{8000};
  std::chrono::milliseconds connect_timeout{20000};
};

// Everything a load depends on besides the shared record, so tests can point it at their own server.
struct CatalogueSource {
  BundleConfig config;
  HttpSettings http;
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> cache;  // catalogue, signature
  std::chrono::nanoseconds budget = std::chrono::seconds(8);                     // all candidates of one fetch
};

inline constexpr std::size_t kCatalogueLimit = 8u << 20;
inline constexpr std::size_t kSignatureLimit = 4u << 10;

// "404 Not Found": the status and its reason phrase.
std::string status_text(long status);

// The configured address, then the fallback base (trailing "/" stripped) with the bundle name.
std::vector<std::string> candidate_addresses(const BundleConfig& config, const std::string& bundle);

struct FetchedCatalogue {
  Manifest manifest;
  std::string bytes;
  std::string signature;
};

// Tries the candidates in order, each with an even share of the budget that a quick failure does not
// shorten for the next one; fails with "Couldn't load tool downloads ({})" and every attempt's sentence.
Result<FetchedCatalogue> fetch_manifest_candidates(const HttpSettings& http, const std::vector<std::string>& candidates,
                                                   const std::string& public_key, std::chrono::nanoseconds budget);

// The verified cached catalogue, or none for missing, unreadable or unverified files.
std::optional<Manifest> verified_cached_manifest(const CatalogueSource& source);

// One fetch, one at a time; a caller that waited while another fetch ended takes that fetch's outcome.
Result<Manifest> refresh_manifest_cache(ToolState& state, const CatalogueSource& source,
                                        std::chrono::steady_clock::time_point call_start);

// Called when a background refresh ends with a catalogue; `changed` tells whether it differs from the one
// held before. The record and the source must outlive the refresh.
using RefreshedHook = std::function<void(bool changed)>;

// From memory, else from the verified cache (then refreshing once per process in the background), else
// or with `refresh` from the network in the foreground.
Result<Manifest> load_manifest(ToolState& state, const CatalogueSource& source, bool refresh,
                               const RefreshedHook& refreshed);

// Starts the background refresh unless one was started or a foreground fetch decided on.
void start_catalogue_refresh(ToolState& state, const CatalogueSource& source, RefreshedHook refreshed);

}  // namespace mph::tools
