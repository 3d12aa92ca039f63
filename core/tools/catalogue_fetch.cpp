/*
 * Gets a verified catalogue from memory, disk or network and keeps the shared ToolState in step
 * with it. load_manifest picks the route; a foreground load and the background thread both end in
 * refresh_manifest_cache, which runs one fetch at a time over the candidate addresses and stores
 * the result on disk and in memory. refresh_permit is taken first and held for the whole fetch,
 * while manifest_mutex and last_fetch_mutex are never held together. Once refresh_flag is set, no
 * further background refresh starts for that state.
 */
#include "core/tools/catalogue_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/app_identity.h"
#include "core/base/text.h"
#include "core/tools/http_request.h"
#include "core/tools/manifest_check.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// Written under a temporary name and renamed, so a reader never meets half a file.
void write_file(const fs::path& path, const std::string& bytes) {
  // The temporary file sits in the same folder as the target, so the rename stays within one file
  // system. Failures are not reported: the old file stays and the caller carries on.
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing shows a write error, such as a full disk, before the old file is replaced. The
    // enclosing block then closes the stream ahead of the rename.
    if (!file.flush()) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return;
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) fs::remove(temporary, error);
}

// Where the first byte that does not start a well-formed sequence stands.
std::size_t first_invalid_utf8(std::string_view text) {
  // Keeps the longest well-formed prefix, and goes on past a failing length because a character of
  // several bytes is malformed until its last byte is included. For "AB\xff" lengths 1 and 2 pass
  // and 3 fails, so the answer is 2.
  std::size_t valid = 0;
  for (std::size_t length = 1; length <= text.size(); ++length) {
    if (text::is_valid_utf8(text.substr(0, length))) valid = length;
  }
  return valid;
}

}  // namespace

std::string status_text(long status) {
  static const std::map<long, const char*> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {416, "Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  const auto found = kPhrases.find(status);
  if (found == kPhrases.end()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, found->second);
}

std::vector<std::string> candidate_addresses(const BundleConfig& config, const std::string& bundle) {
  std::string base = config.fallbackBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {config.manifestUrl, fmt::format("{}/{}/manifest.json", base, bundle)};
}

Result<FetchedCatalogue> fetch_manifest_candidates(const HttpSettings& http, const std::vector<std::string>& candidates,
                                                   const std::string& public_key, std::chrono::nanoseconds budget) {
  const auto overall = Clock::now() + budget;
  // With 8 s and two candidates the share is 4 s. If the first fails after 1 s, the second may run
  // until 5 s; if the first uses up its 4 s, until 8 s. The lower bound of 1 avoids dividing by
  // zero for an empty list.
  const auto share = budget / static_cast<std::int64_t>(std::max<std::size_t>(1, candidates.size()));
  std::vector<std::string> failures;
  for (const auto& candidate : candidates) {
    const auto deadline = std::min(Clock::now() + share, overall);
    std::vector<HttpRequest> requests;
    requests.push_back(HttpRequest{candidate, kCatalogueLimit});
    requests.push_back(HttpRequest{candidate + ".sig", kSignatureLimit});
    const auto outcome = run_requests(http, requests, deadline, nullptr);
    if (outcome.timed_out) {
      failures.push_back(fmt::format("{}: timed out", candidate));
    } else if (outcome.failure) {
      failures.push_back(*outcome.failure);
    } else if (!text::is_valid_utf8(requests[1].body)) {
      failures.push_back(fmt::format("invalid utf-8 sequence from index {}", first_invalid_utf8(requests[1].body)));
    } else {
      // Verification runs over the bytes exactly as received, and those same bytes are handed on,
      // so the cached pair can be verified again later.
      auto verified = verify_manifest(requests[0].body, requests[1].body, public_key);
      if (verified) {
        return FetchedCatalogue{std::move(verified).value(), std::move(requests[0].body), std::move(requests[1].body)};
      }
      failures.push_back(verified.error());
    }
    if (Clock::now() >= overall) break;
  }
  std::string joined;
  for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
  return fail(fmt::format("Couldn't load tool downloads ({})", joined));
}

std::optional<Manifest> verified_cached_manifest(const CatalogueSource& source) {
  if (!source.cache) return std::nullopt;
  const auto bytes = read_file(source.cache->first);
  const auto signature = read_file(source.cache->second);
  if (!bytes || !signature || !text::is_valid_utf8(*signature)) return std::nullopt;
  auto verified = verify_manifest(*bytes, *signature, source.config.publicKey);
  if (!verified) return std::nullopt;
  return std::move(verified).value();
}

Result<Manifest> refresh_manifest_cache(ToolState& state, const CatalogueSource& source, Clock::time_point call_start) {
  std::lock_guard permit(state.refresh_permit);
  {
    std::lock_guard lock(state.last_fetch_mutex);
    // The stored time is when a fetch ended. A caller that arrived at 1.0 s and waited for a fetch
    // ending at 1.5 s takes its outcome, error included; one arriving at 2.0 s fetches anew.
    if (state.last_fetch && state.last_fetch->first >= call_start) {
      if (const auto* manifest = std::get_if<Manifest>(&state.last_fetch->second)) return *manifest;
      return fail(std::get<std::string>(state.last_fetch->second));
    }
  }
  std::optional<Manifest> previous;
  {
    std::lock_guard lock(state.manifest_mutex);
    // Serves twice: its bundle name goes into the fallback address, and it is the answer if the
    // fetch fails.
    previous = state.manifest ? state.manifest : verified_cached_manifest(source);
  }
  const auto candidates = candidate_addresses(source.config, previous ? previous->bundle : source.config.defaultBundle);
  auto fetched = fetch_manifest_candidates(source.http, candidates, source.config.publicKey, source.budget);

  std::variant<Manifest, std::string> outcome = std::string();
  if (fetched) {
    if (source.cache) {
      std::error_code ignored;
      fs::create_directories(source.cache->first.parent_path(), ignored);
      // The two files are replaced one after the other, so a reader in between can meet a changed
      // catalogue with the old signature; that pair does not verify and reads as no cache.
      write_file(source.cache->first, fetched->bytes);
      write_file(source.cache->second, fetched->signature);
    }
    outcome = fetched->manifest;
  } else if (previous) {
    outcome = *previous;
  } else {
    outcome = fetched.error();
  }
  if (const auto* manifest = std::get_if<Manifest>(&outcome)) {
    std::lock_guard lock(state.manifest_mutex);
    state.manifest = *manifest;
  }
  {
    std::lock_guard lock(state.last_fetch_mutex);
    state.last_fetch = std::pair{Clock::now(), outcome};
  }
  if (auto* manifest = std::get_if<Manifest>(&outcome)) return std::move(*manifest);
  return fail(std::get<std::string>(outcome));
}

// The exchange lets one caller through. The detached thread has its own copies of the source and
// the hook but only a reference to the state, which must therefore live until the thread is done
// with it.
void start_catalogue_refresh(ToolState& state, const CatalogueSource& source, RefreshedHook refreshed) {
  if (state.refresh_flag.exchange(true)) return;
  std::thread([&state, source, refreshed = std::move(refreshed)] {
    std::optional<std::string> before;
    {
      // The baseline is taken before the refresh, which overwrites state.manifest. With no
      // baseline the hook hears true; after a failed fetch answered by the catalogue already held
      // it hears false; with no catalogue at all it is not called.
      std::lock_guard lock(state.manifest_mutex);
      if (state.manifest) before = canonical_form(*state.manifest);
    }
    const auto outcome = refresh_manifest_cache(state, source, Clock::now());
    if (!outcome.ok()) return;
    const bool changed = !before || *before != canonical_form(outcome.value());
    if (refreshed) refreshed(changed);
  }).detach();
}

Result<Manifest> load_manifest(ToolState& state, const CatalogueSource& source, bool refresh,
                               const RefreshedHook& refreshed) {
  if (refresh) {
    state.refresh_flag.store(true);
  } else {
    {
      std::lock_guard lock(state.manifest_mutex);
      if (state.manifest) return *state.manifest;
    }
    if (auto cached = verified_cached_manifest(source)) {
      Manifest copy;
      {
        std::lock_guard lock(state.manifest_mutex);
        // Another thread may have stored a catalogue while the disk was being read; that one is
        // kept. The copy is taken before the background refresh can replace it.
        if (!state.manifest) state.manifest = std::move(*cached);
        copy = *state.manifest;
      }
      start_catalogue_refresh(state, source, refreshed);
      return copy;
    }
    state.refresh_flag.store(true);
  }
  return refresh_manifest_cache(state, source, Clock::now());
}

}  // namespace mph::tools
