/*
 * Lets a page fetch an address in separate steps that share one entry in a process-wide table.
 * Opening checks the window's permission and stores the request under a new id without touching
 * the network; sending runs the blocking fetch on a worker and keeps the body; reading hands the
 * body over and drops the entry. Cancelling raises a flag that the running fetch is given. The
 * table and the entries' changing fields are guarded by requests_mutex, which is not held during
 * the fetch.
 */
#include "platform/desktop/plugins/http_plugin.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/config/context.h"
#include "core/tools/kit_folder.h"
#include "platform/desktop/runtime.h"

namespace mph::desktop {
namespace {

// Held by shared_ptr, so a worker in the middle of a fetch keeps its request alive even if the
// table lets go of it.
struct Request {
  std::string label;
  net::FetchRequest request;
  // Atomic because cancel_request sets it without the lock while the fetch on the worker holds a
  // reference to it.
  std::atomic<bool> cancel{false};
  bool sent = false;
  std::optional<std::string> body;  // once the answer has arrived
};

std::mutex requests_mutex;
std::map<std::uint64_t, std::shared_ptr<Request>> requests;
// Counts up under the lock and is not reset, so the id of a finished request does not come to mean
// a later one.
std::uint64_t next_rid = 1;

std::shared_ptr<Request> find_request(const PluginCall& call, std::uint64_t rid) {
  std::lock_guard lock(requests_mutex);
  auto found = requests.find(rid);
  // A request of another window looks just like one that does not exist, so the answer does not
  // reveal which ids are in use.
  if (found == requests.end() || found->second->label != call.label) return nullptr;
  return found->second;
}

// Fields of a request other than its cancel flag change under the same lock as the map.
void forget(std::uint64_t rid) {
  std::lock_guard lock(requests_mutex);
  requests.erase(rid);
}

// On failure the call has already been rejected, so callers must return without answering again.
// Negative numbers, fractions and strings all count as missing.
std::optional<std::uint64_t> rid_of(PluginCall& call) {
  auto rid = call.args.find("rid");
  if (rid == call.args.end() || !rid->is_number_unsigned()) {
    call.resolver.reject(FailureKind::InvalidArgument, "invalid args `rid`: missing or not a number");
    return std::nullopt;
  }
  return rid->get<std::uint64_t>();
}

void unknown(PluginCall& call) { call.resolver.reject(FailureKind::InvalidArgument, "invalid request id"); }

// Pairs in an array rather than an object, so headers that share a name all survive and keep their
// order.
Json headers_json(const net::Headers& headers) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
  return list;
}

void open_request(PluginCall& call) {
  auto config = call.args.find("clientConfig");
  if (config == call.args.end() || !config->is_object() || !config->contains("url") || !(*config)["url"].is_string()) {
    return call.resolver.reject(FailureKind::InvalidArgument, "invalid args `clientConfig`: missing or not an object");
  }
  auto request = std::make_shared<Request>();
  request->label = call.label;
  request->request.url = (*config)["url"].get<std::string>();
  // Checked before anything is stored. Sending takes only an id, so the address that was permitted
  // here is the one that gets fetched.
  if (!call.app.context().capabilities->permits_url(call.label, call.command, request->request.url)) {
    return call.resolver.reject(FailureKind::OutsideScope,
                                "url not allowed on the configured scope: " + request->request.url);
  }
  if (auto method = config->find("method"); method != config->end() && method->is_string()) {
    request->request.method = method->get<std::string>();
  }
  if (auto headers = config->find("headers"); headers != config->end() && headers->is_array()) {
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return call.resolver.reject(FailureKind::InvalidArgument, "invalid args `headers`: not name and value pairs");
      }
      request->request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (auto data = config->find("data"); data != config->end() && data->is_array()) {
    for (const auto& byte : *data) {
      // The type is tested first, so -1 is turned away before the conversion to unsigned could
      // wrap it; 255 passes and 256 does not.
      if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255) {
        return call.resolver.reject(FailureKind::InvalidArgument, "invalid args `data`: not bytes");
      }
      request->request.body.push_back(static_cast<char>(byte.get<unsigned>()));
    }
  }
  std::uint64_t rid = 0;
  {
    std::lock_guard lock(requests_mutex);
    rid = next_rid++;
    requests.emplace(rid, std::move(request));
  }
  call.resolver.resolve(rid);
}

void send_request(PluginCall& call) {
  auto rid = rid_of(call);
  if (!rid) return;
  auto request = find_request(call, *rid);
  if (!request) return unknown(call);
  {
    // Testing and setting sent under one lock means that of two sends for the same id only one
    // starts a fetch; the other is told the id is unknown.
    std::lock_guard lock(requests_mutex);
    if (request->sent) return unknown(call);
    request->sent = true;
  }
  // The worker may run after this function has returned, so it takes its own copies of the
  // pointer, the id and the resolver and does not use call.
  runtime::spawn_blocking([request, rid = *rid, resolver = call.resolver] {
    auto answer = net::fetch(request->request, http_plugin_limits(), request->cancel);
    if (!answer) {
      // Dropped before the rejection goes out, so the id is already unknown when the page hears of
      // the failure.
      forget(rid);
      return resolver.reject(answer.failure());
    }
    {
      // The body has to be in place before the resolve below, because the page may ask for it as
      // soon as it has the status.
      std::lock_guard lock(requests_mutex);
      request->body = std::move(answer->body);
    }
    resolver.resolve(Json{{"status", answer->status},
                          {"statusText", answer->status_text},
                          {"url", answer->url},
                          {"headers", headers_json(answer->headers)},
                          {"rid", rid}});
  });
}

void read_body(PluginCall& call) {
  auto rid = rid_of(call);
  if (!rid) return;
  auto request = find_request(call, *rid);
  std::string body;
  {
    std::lock_guard lock(requests_mutex);
    if (!request || !request->body) return unknown(call);
    // Moved out and erased under the same lock; the answer is sent after the lock is released, so
    // a large body does not hold up other requests.
    body = std::move(*request->body);
    requests.erase(*rid);
  }
  call.resolver.resolve_bytes(std::move(body));
}

void cancel_request(PluginCall& call) {
  auto rid = rid_of(call);
  if (!rid) return;
  // Cancelling what already ended is no failure: the page's abort may race the answer.
  if (auto request = find_request(call, *rid)) {
    request->cancel = true;
    std::lock_guard lock(requests_mutex);
    // A request not yet sent, or whose body has arrived, has no fetch to wait for and is removed
    // at once. One still under way stays in the table, and the worker removes it when the fetch
    // fails.
    if (!request->sent || request->body) requests.erase(*rid);
  }
  call.resolver.resolve(nullptr);
}

constexpr PluginCommand kCommands[] = {
    {"plugin:http|fetch", open_request},
    {"plugin:http|fetch_send", send_request},
    {"plugin:http|fetch_read_body", read_body},
    {"plugin:http|fetch_cancel", cancel_request},
};

}  // namespace

std::span<const PluginCommand> http_plugin_commands() { return kCommands; }

net::FetchLimits& http_plugin_limits() {
  // Made once, on the first call, and handed out by reference, so a change made through that
  // reference applies to later fetches too.
  static net::FetchLimits limits = [] {
    net::FetchLimits made;
    // No address of this computer or its networks: only the program built for the loopback test kit
    // serves the pages' pictures from here.
    made.local_addresses = tools::loopback_kit_folder().has_value();
    return made;
  }();
  return limits;
}

}  // namespace mph::desktop
