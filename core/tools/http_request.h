// HTTPS requests run side by side until every one has its body, one fails, the deadline passes or the
// caller cancels. Shared by the catalogue loader and the tool downloads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace mph::tools {

struct HttpSettings;

struct HttpRequest {
  std::string address;
  std::size_t limit;  // a body beyond this many bytes ends the request: "{}: the response is too large"
  std::string body = {};
};

struct HttpOutcome {
  bool timed_out = false;
  bool cancelled = false;
  std::optional<std::string> failure;  // the first failed request's sentence
};

// "{address}: HTTP 404 Not Found" for a status outside 200..299, "{address}: {client's text}" for a failure
// to connect or receive; of several failed requests, the first in the list is named, whichever answered first.
// Every body stays whole in its request.
HttpOutcome run_requests(const HttpSettings& http, std::vector<HttpRequest>& requests,
                         std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel);

}  // namespace mph::tools
