/*
 * Runs a batch of HTTPS requests side by side on the calling thread through one libcurl multi
 * handle, collecting each response in its request's body. The loop drives the transfers, during
 * which curl calls the body callback, then turns each finished one into success or a failure
 * sentence. It ends when all have finished, when a failure can be named in list order, on
 * cancellation or at the deadline, and the handles are released on each of these ways out.
 */
#include "core/tools/http_request.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "core/base/app_identity.h"
#include "core/tools/catalogue_fetch.h"

namespace mph::tools {
namespace {

// Curl keeps pointers to this object and its error buffer, so it lives behind a unique_ptr and
// stays put when the vector grows. The request pointer leads into the caller's vector, which must
// not be resized during the run.
struct Transfer {
  HttpRequest* request;
  CURL* easy = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  bool too_large = false;
  bool bad_status = false;
  bool done = false;
  std::optional<std::string> failure;
};

// Returning 0 for a non-empty chunk makes curl abort the transfer; the flags record why. With a
// limit of 10 and 8 bytes held, 2 more are accepted and 3 are refused.
std::size_t take_body(char* data, std::size_t, std::size_t size, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    transfer->bad_status = true;
    return 0;
  }
  if (transfer->request->body.size() + size > transfer->request->limit) {
    transfer->too_large = true;
    return 0;
  }
  transfer->request->body.append(data, size);
  return size;
}

std::string sentence_of(Transfer& transfer, CURLcode code) {
  const std::string& address = transfer.request->address;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  // Tested first because a refusal by take_body reaches here as curl's general write error. The
  // second half covers an error status with no body, for which take_body never ran.
  if (transfer.bad_status || (code == CURLE_OK && (status < 200 || status > 299))) {
    return fmt::format("{}: HTTP {}", address, status_text(status));
  }
  if (transfer.too_large) return fmt::format("{}: the response is too large", address);
  return fmt::format("{}: {}", address, transfer.error[0] ? transfer.error : curl_easy_strerror(code));
}

}  // namespace

HttpOutcome run_requests(const HttpSettings& http, std::vector<HttpRequest>& requests,
                         std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel) {
  // A static local runs the global set-up once, even when several threads arrive together.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  const std::string agent = fmt::format("{}/{}", identity::kProductName, identity::kVersion);

  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  std::vector<std::unique_ptr<Transfer>> transfers;
  const auto release = [&] {
    for (auto& transfer : transfers) {
      // An easy handle must leave the multi handle before it is cleaned up.
      curl_multi_remove_handle(multi.get(), transfer->easy);
      curl_easy_cleanup(transfer->easy);
    }
  };
  for (auto& request : requests) {
    // The size limit counts what body already holds, so leftovers from an earlier run would use it
    // up.
    request.body.clear();
    auto transfer = std::make_unique<Transfer>();
    transfer->request = &request;
    transfer->easy = curl_easy_init();
    CURL* easy = transfer->easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed, but one leading to plain http fails the transfer.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(http.connect_timeout.count()));
    // Limits each request separately; the deadline covers the whole batch.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(http.request_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    if (!http.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, http.ca_file.c_str());
    curl_multi_add_handle(multi.get(), easy);
    transfers.push_back(std::move(transfer));
  }

  // A failure is answered once every request before it in the list has finished, and the first failed one in
  // the list is the one named: which of two failing requests answers first must not change the sentence.
  const auto first_failure = [&]() -> std::optional<std::string> {
    for (const auto& transfer : transfers) {
      // If the second request has failed while the first still runs, this gives nothing yet.
      if (!transfer->done) return std::nullopt;
      if (transfer->failure) return transfer->failure;
    }
    return std::nullopt;
  };
  HttpOutcome outcome;
  std::size_t finished = 0;
  while (finished < transfers.size()) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      ++finished;
      for (auto& transfer : transfers) {
        if (transfer->easy != message->easy_handle) continue;
        transfer->done = true;
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        // Curl reports a 404 as a completed transfer, so the status is checked besides the result
        // code.
        if (message->data.result != CURLE_OK || status < 200 || status > 299) {
          transfer->failure = sentence_of(*transfer, message->data.result);
        }
      }
    }
    outcome.failure = first_failure();
    // Comes before the cancel and deadline checks, so a batch that has just finished is not
    // reported as cancelled or timed out.
    if (outcome.failure || finished == transfers.size()) break;
    if (cancel && cancel->load()) {
      outcome.cancelled = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // A request already failed while one before it hung: that failure says more than the time-out.
      for (const auto& transfer : transfers) {
        if (transfer->failure && !outcome.failure) outcome.failure = transfer->failure;
      }
      outcome.timed_out = !outcome.failure;
      break;
    }
    // The cast rounds down, so 0.4 ms left would become a wait of 0 and a busy loop; the added
    // millisecond prevents that. The cap of 100 ms bounds how long a cancel can go unnoticed in
    // the poll.
    const auto wait =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1),
                 std::chrono::milliseconds(100));
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  release();
  return outcome;
}

}  // namespace mph::tools
