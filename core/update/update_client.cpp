/*
 * Asks an https endpoint for a newer version and fetches the package it offers, both through one
 * blocking curl transfer. check_endpoint and download_package each fill a Transfer with a cap and
 * a cancel flag and pass it to perform, whose curl callbacks check headers, collect the body and
 * watch for cancellation. A callback can only stop curl, not say why, so it leaves the reason in
 * the Transfer, and perform turns that into a failure once curl returns. An answer then goes
 * through read_answer and the version comparison, while a package is handed out only after its
 * signature verified.
 */
#include "core/update/update_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/utsname.h>

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/base/app_identity.h"
#include "core/config/app_config.h"
#include "core/update/minisign.h"

namespace mph::update {
namespace {

// State shared by perform and the curl callbacks for one request. cap and cancel must be set
// beforehand: with cap left at 0 the first body byte is refused, and cancel is dereferenced on
// every progress call.
struct Transfer {
  CURL* easy = nullptr;
  std::uint64_t cap = 0;
  std::optional<std::uint64_t> announced;
  long status = 0;
  bool refused_status = false;
  bool too_large = false;
  bool timed_out = false;
  std::string body;
  bool keep_body = true;
  const DownloadEvents* events = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  // Zeroed, so an empty first character tells perform that curl left no message and
  // curl_easy_strerror must serve.
  char error[CURL_ERROR_SIZE] = {};
};

// The whole text must be digits once blanks and the line end are trimmed: " 1024" with its line
// end gives 1024, while "12a", an empty value or a number over 64 bits gives none.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Decides at the end of each header block, before any byte of the body is read: a refused status or an
// announced size over the cap ends the transfer there. Redirect blocks are passed over.
std::size_t take_header(char* data, std::size_t, std::size_t size, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new response, so a size announced by a redirect must not count
    // for the one after it.
    transfer->announced.reset();
    return size;
  }
  if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->status);
    if (transfer->status >= 300 && transfer->status < 400) return size;
    if (transfer->status < 200 || transfer->status > 299) {
      transfer->refused_status = true;
      return 0;
    }
    if (transfer->announced && *transfer->announced > transfer->cap) {
      transfer->too_large = true;
      return 0;
    }
    // The announced size is taken at once, so a package is held once and never copied while it grows.
    if (transfer->announced) transfer->body.reserve(*transfer->announced);
    return size;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size;
  std::string name(line.substr(0, colon));
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "content-length") transfer->announced = parse_count(line.substr(colon + 1));
  return size;
}

// Holds the cap for responses that announced no size too. The piece that would cross it is neither
// stored nor reported: with a cap of 4096 and 4000 bytes held, 96 more pass and 97 end the
// transfer.
std::size_t take_body(char* data, std::size_t, std::size_t size, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->body.size() + size > transfer->cap) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, size);
  if (transfer->events && transfer->events->piece) transfer->events->piece(size, transfer->announced);
  return size;
}

// Any value but 0 makes curl abort. curl calls this also while no data arrives, so a stalled
// request can be cancelled.
int watch_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

// Blocks until the request ends and succeeds only for a final status from 200 to 299. The caller
// then finds the body and the status in the Transfer and decides which of the 2xx codes it
// accepts.
Result<void> perform(const ClientSettings& settings, const std::string& url, const std::vector<std::string>& headers,
                     std::chrono::milliseconds limit, Transfer& transfer) {
  if (!url.starts_with("https://")) return fail(fmt::format("{}: only https addresses are used", url));
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  const std::string agent = fmt::format("{}/{}", identity::kProductName, identity::kVersion);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  // Appending returns the head of the same list, so ownership is released first; otherwise reset
  // would free the very list it is given.
  for (const auto& header : headers) list.reset(curl_slist_append(list.release(), header.c_str()));
  CURL* easy = handle.get();
  transfer.easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.cap));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(15'000, static_cast<long>(limit.count())));
  // curl reads 0 as no time limit, so a limit of zero or less becomes 1 ms.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limit.count())));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A receive buffer of half a megabyte: a package of many megabytes takes fewer trips through the transfer.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // Progress calls are off by default; without this watch_cancel would never run.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, watch_cancel);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  if (!settings.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.c_str());

  const CURLcode code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.status);
  // The handle dies with this function while the Transfer lives on in the caller.
  transfer.easy = nullptr;
  // The recorded reasons are tried before the curl code, because a stop from a callback shows
  // there only as an abort or a write error. Cancellation comes first, so it wins over any other
  // failure and even over a transfer that just completed.
  if (transfer.cancel->load()) return fail(FailureKind::Cancelled, "The request was cancelled");
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(fmt::format("{}: the response is larger than {} bytes", url, transfer.cap));
  }
  // The second half catches a redirect status that curl had nothing to follow, which take_header
  // lets pass.
  if (transfer.refused_status || (code == CURLE_OK && (transfer.status < 200 || transfer.status > 299))) {
    return fail(fmt::format("{}: HTTP {}", url, transfer.status));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    transfer.timed_out = true;
    return fail(fmt::format("{}: no complete response in time", url));
  }
  if (code != CURLE_OK) {
    return fail(fmt::format("{}: {}", url, transfer.error[0] ? transfer.error : curl_easy_strerror(code)));
  }
  return {};
}

struct Version {
  std::uint64_t core[3] = {};
  std::vector<std::string> pre;
};

// Splits "2.1.0-beta.2+7" into core 2, 1, 0 and pre "beta", "2". The build part is cut off first,
// so a dash inside it is not taken for the start of a pre-release.
std::optional<Version> parse_version(std::string_view text) {
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version version;
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), version.core[i]);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    const std::string_view part = pre.substr(0, dot);
    if (part.empty()) return std::nullopt;
    version.pre.emplace_back(part);
    pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
  }
  return version;
}

bool numeric(const std::string& part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
}

// <0, 0, >0 by precedence; build metadata never counts.
int compare(const Version& a, const Version& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.core[i] != b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
  }
  // A release ranks above its own pre-releases: 2.0.1 is newer than 2.0.1-rc.1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    if (x == y) continue;
    const bool xn = numeric(x);
    const bool yn = numeric(y);
    if (xn && yn) {
      // Numbers are compared as text, the shorter being the smaller, so 9 comes before 10 and long
      // digit runs cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    if (xn != yn) return xn ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // With all shared parts equal the longer list wins: 1.0.0-alpha comes before 1.0.0-alpha.1.
  return a.pre.size() == b.pre.size() ? 0 : (a.pre.size() < b.pre.size() ? -1 : 1);
}

Result<std::optional<UpdateDescription>> read_answer(const std::string& body, std::string_view current) {
  // With exceptions off, a parse error yields a discarded value, which is not an object and so
  // fails the next check.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return fail("the update answer is not a JSON object");
  const auto text = [&](const char* key) -> const std::string* {
    const auto at = json.find(key);
    return at != json.end() && at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
  };
  const auto* version = text("version");
  const auto* url = text("url");
  const auto* signature = text("signature");
  if (!version || !url || !signature) return fail("the update answer lacks its version, url or signature");
  const auto notes = json.find("notes");
  if (notes != json.end() && !notes->is_null() && !notes->is_string()) return fail("the update notes are not text");
  // Tested on its own, because is_newer_version answers false for an unreadable version, which
  // would pass for no update.
  if (!parse_version(*version)) return fail(fmt::format("the update version {} is not a version", *version));
  if (!is_newer_version(*version, current)) return std::optional<UpdateDescription>();
  UpdateDescription update{*version, std::nullopt, *url, *signature};
  if (notes != json.end() && notes->is_string()) update.notes = notes->get<std::string>();
  return std::optional<UpdateDescription>(std::move(update));
}

}  // namespace

std::string processor_arch() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(current);
  return a && b && compare(*a, *b) > 0;
}

Result<std::optional<UpdateDescription>> check_endpoint(const ClientSettings& settings, std::string_view current,
                                                        std::chrono::milliseconds limit,
                                                        const std::atomic<bool>& cancel) {
  const std::string url = config::update_endpoint(settings.endpoint, "linux", processor_arch(), current);
  Transfer transfer;
  transfer.cap = settings.max_answer_bytes;
  transfer.cancel = &cancel;
  if (auto done =
          perform(settings, url, {"Accept: application/json"}, std::min(limit, settings.request_limit), transfer);
      !done) {
    if (transfer.timed_out) return fail("The update check timed out. Try again when you’re online.");
    return done.failure();
  }
  if (transfer.status == 204) return std::optional<UpdateDescription>();
  // perform lets every 2xx through, but only 200 is taken to carry an answer.
  if (transfer.status != 200) return fail(fmt::format("{}: unexpected HTTP {}", url, transfer.status));
  return read_answer(transfer.body, current);
}

// The whole package is gathered in memory before it is verified. events.complete fires even when
// the signature then fails, so it does not mean the package was accepted.
Result<std::string> download_package(const ClientSettings& settings, const UpdateDescription& update,
                                     const DownloadEvents& events, const std::atomic<bool>& cancel) {
  Transfer transfer;
  transfer.cap = settings.max_package_bytes;
  transfer.events = &events;
  transfer.cancel = &cancel;
  if (auto done = perform(settings, update.url, {"Accept: application/octet-stream"}, settings.request_limit, transfer);
      !done) {
    return done.failure();
  }
  if (events.complete) events.complete();
  // The version goes in as well, so a package signed for another version is refused even when its
  // bytes are intact.
  if (auto verified = verify_encoded_signature(transfer.body, update.signature, settings.public_key, update.version);
      !verified) {
    return verified.failure();
  }
  return std::move(transfer.body);
}

}  // namespace mph::update
