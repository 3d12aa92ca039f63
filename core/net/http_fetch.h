// One HTTP or HTTPS request for a page, held to a size cap and a time limit and stoppable from another
// thread. The pages fetch only remote pictures of messages through it; nothing else of the network is
// reachable from a page.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace mph::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  Headers headers = {};
  std::string body = {};
};

struct FetchLimits {
  std::size_t max_bytes = 32u * 1024 * 1024;  // a body beyond this ends the request
  std::chrono::milliseconds time_limit{60'000};
  std::chrono::milliseconds connect_limit{15'000};
  int max_redirects = 5;
  std::string ca_file = {};  // empty: the system's authorities
};

struct FetchResponse {
  long status = 0;
  std::string status_text;
  std::string url;  // after redirects
  Headers headers;  // of the last response, in arrival order, names lower-cased
  std::string body;
};

// Any status is an answer; failures are for what kept one from arriving: an address that is not http or
// https or that the client cannot parse (InvalidArgument), a cancel (Cancelled), a body over the cap, the
// time limit, a refused or broken connection (Failed).
Result<FetchResponse> fetch(const FetchRequest& request, const FetchLimits& limits, const std::atomic<bool>& cancel);

}  // namespace mph::net
