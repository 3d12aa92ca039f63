// One HTTP or HTTPS request for a page, held to a size cap and a time limit and stoppable from another
// thread. The pages fetch only remote pictures of messages through it; nothing else of the network is
// reachable from a page.
#pragma once

#include <sys/socket.h>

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
  // Whether this computer (loopback), its network link (link-local) and private networks may be reached.
  // A page's fetch may not: only the program built for the loopback test kit allows them.
  bool local_addresses = false;
};

// Whether an address lies on this computer, its link or a private network (IPv4 and IPv6, mapped IPv4
// included), or is unspecified.
bool is_local_address(const sockaddr* address);

struct FetchResponse {
  long status = 0;
  std::string status_text;
  std::string url;  // after redirects
  Headers headers;  // of the last response, in arrival order, names lower-cased
  std::string body;
};

// Any status is an answer; failures are for what kept one from arriving: an address that is not http or
// https or that the client cannot parse (InvalidArgument), a cancel (Cancelled), a body over the cap, the
// time limit, a refused or broken connection (Failed), a connection to a local address that the limits do
// not allow (OutsideScope), redirects included.
Result<FetchResponse> fetch(const FetchRequest& request, const FetchLimits& limits, const std::atomic<bool>& cancel);

}  // namespace mph::net
