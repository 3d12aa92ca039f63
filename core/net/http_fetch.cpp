/*
 * Fetches one http or https address with libcurl and returns the last response's status, headers
 * and body, or a failure that says why it stopped. fetch checks the address and headers, sets up a
 * handle and blocks in curl_easy_perform, while libcurl calls back into take_header, take_body,
 * watch_cancel and open_socket. These callbacks share one Transfer, in which they collect the
 * response and note why they refused to go on. fetch reads those notes before it falls back on
 * libcurl's own result code, which cannot tell such a refusal from an ordinary error.
 */
#include "core/net/http_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/base/app_identity.h"

namespace mph::net {
namespace {

// Lives on fetch's stack and reaches each callback as its user pointer. limits and cancel are
// borrowed from fetch's caller and must outlast the transfer.
struct Transfer {
  const FetchLimits* limits;
  const std::atomic<bool>* cancel;
  FetchResponse response;
  bool too_large = false;
  bool local_refused = false;
  char error[CURL_ERROR_SIZE] = {};
};

std::size_t take_body(char* data, std::size_t, std::size_t size, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Checked before appending, so the body never grows past the limit; exactly max_bytes still
  // passes. Returning less than size makes libcurl abort with a write error, and too_large keeps
  // the real reason.
  if (transfer->response.body.size() + size > transfer->limits->max_bytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->response.body.append(data, size);
  return size;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Every response's header block arrives here, redirects included: a status line starts a new block, so
// only the last response's headers are kept.
std::size_t take_header(char* data, std::size_t, std::size_t size, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();
    const auto code = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the text is "Not Found".
    // "HTTP/1.1 200" has no second space and gives an empty text.
    const auto text = code == std::string_view::npos ? code : line.find(' ', code + 1);
    transfer->response.status_text = text == std::string_view::npos ? "" : trimmed(line.substr(text + 1));
    return size;
  }
  const auto colon = line.find(':');
  // The blank line that ends a block has no colon. It still has to answer size, since any other
  // count aborts the transfer.
  if (colon == std::string_view::npos) return size;
  std::string name = trimmed(line.substr(0, colon));
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  transfer->response.headers.emplace_back(std::move(name), trimmed(line.substr(colon + 1)));
  return size;
}

// libcurl calls this regularly during the transfer, and a non-zero answer aborts it. The flag may
// be set from another thread.
int watch_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

// Every connection, the first and each redirect's, asks here first: a local address gets no socket.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  // The address is already resolved here, so a host name that leads to a local address is refused
  // just like the bare number.
  if (!transfer->limits->local_addresses && is_local_address(&address->addr)) {
    transfer->local_refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

bool local_ipv4(std::uint32_t host) {
  const auto in = [host](std::uint32_t network, int bits) {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0 bits.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (host & mask) == network;
  };
  return in(0x00000000, 8) ||   // "this network", the unspecified address
         in(0x0A000000, 8) ||   // private
         in(0x64400000, 10) ||  // shared address space (carrier-grade NAT)
         in(0x7F000000, 8) ||   // loopback
         in(0xA9FE0000, 16) ||  // link-local
         in(0xAC100000, 12) ||  // private
         in(0xC0A80000, 16) ||  // private
         in(0xE0000000, 4) ||   // multicast
         in(0xFFFFFFFF, 32);    // broadcast
}

bool is_web_address(std::string_view url) {
  std::string lower(url.substr(0, 8));
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

bool is_local_address(const struct sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return local_ipv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  // A family that is neither IPv4 nor IPv6 counts as local and so is refused.
  if (address->sa_family != AF_INET6) return true;
  const auto& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&six) || IN6_IS_ADDR_V4COMPAT(&six)) {
    std::uint32_t host = 0;
    std::memcpy(&host, six.s6_addr + 12, sizeof host);
    return local_ipv4(ntohl(host));
  }
  // Masking with 0xFE drops the lowest bit of the first byte, so both 0xFC and 0xFD match, which
  // is fc00::/7.
  return IN6_IS_ADDR_UNSPECIFIED(&six) || IN6_IS_ADDR_LOOPBACK(&six) || IN6_IS_ADDR_LINKLOCAL(&six) ||
         IN6_IS_ADDR_SITELOCAL(&six) || IN6_IS_ADDR_MULTICAST(&six) || (six.s6_addr[0] & 0xFE) == 0xFC;  // unique local
}

Result<FetchResponse> fetch(const FetchRequest& request, const FetchLimits& limits, const std::atomic<bool>& cancel) {
  if (!is_web_address(request.url)) {
    return fail(FailureKind::InvalidArgument, "url not allowed: only http and https addresses can be fetched");
  }
  // A function-local static runs its initialiser once, even when several threads make their first
  // fetch together.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  const std::string agent = fmt::format("{}/{}", identity::kProductName, identity::kVersion);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    // A line break would start a further header line, and a colon in the name would move the point
    // where the value begins.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return fail(FailureKind::InvalidArgument, "invalid header: " + name);
    }
    // Appending hands back the head of the list, so ownership is released for the call and taken
    // up again from its result.
    header_list.reset(curl_slist_append(header_list.release(), (name + ": " + value).c_str()));
  }

  Transfer transfer{&limits, &cancel, {}};
  CURL* easy = handle.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Redirects may not leave the web either: no file, ftp or other scheme is ever followed.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(limits.max_redirects));
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Changing the method word alone would leave libcurl waiting for a body that a HEAD response
  // does not have.
  if (request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  if (!request.body.empty()) {
    // libcurl does not copy these bytes, so request.body must stay unchanged until the transfer
    // ends. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // Stops early when the server declares too large a size; take_body still counts what arrives,
  // for responses that declare none.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_limit.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.time_limit.count()));
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process and
  // its other threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  // Without this libcurl leaves the progress callback uncalled, and watch_cancel would have no
  // effect.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, watch_cancel);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  if (!limits.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, limits.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
  // A proxy would make the connection on the page's behalf, past the address check.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");

  const CURLcode code = curl_easy_perform(easy);
  // Comes first, so a cancel that arrives just as the transfer completes still answers Cancelled.
  if (cancel.load()) return fail(FailureKind::Cancelled, "The request was cancelled");
  // A refusal alone is no failure: a host with both a local and a public address may still have
  // been reached through the public one.
  if (transfer.local_refused && code != CURLE_OK) {
    return fail(FailureKind::OutsideScope,
                fmt::format("{}: addresses on this computer or its local network cannot be fetched", request.url));
  }
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(fmt::format("{}: the response is larger than {} bytes", request.url, limits.max_bytes));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return fail(fmt::format("{}: no complete response within {} ms", request.url, limits.time_limit.count()));
  }
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    return fail(FailureKind::InvalidArgument, fmt::format("{}: {}", request.url, curl_easy_strerror(code)));
  }
  if (code != CURLE_OK) {
    // The error buffer usually says more than the general text for the code, but it can be empty.
    return fail(fmt::format("{}: {}", request.url, transfer.error[0] ? transfer.error : curl_easy_strerror(code)));
  }
  // An HTTP error is not a failure here: a 404 or 500 comes back as a response with its status and
  // body.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  // The address after any redirects. The string belongs to the handle, so it is copied before the
  // handle is cleaned up.
  transfer.response.url = effective ? effective : request.url;
  return std::move(transfer.response);
}

}  // namespace mph::net
