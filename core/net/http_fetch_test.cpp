/*
 * Exercises fetch() and is_local_address() from the caller's side: a kit server on loopback
 * answers prepared paths, and the tests compare the response or the kind of failure. Except in the
 * cancel test, requests go through get(), which passes a cancel flag that stays false. Its default
 * limits are small so that failing cases end soon, and they allow local addresses, since the
 * server could not be reached otherwise. The last test withdraws that permission and expects the
 * same server to be refused.
 */
#include "core/net/http_fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <thread>

#include "tests/kit/https_kit.h"
#include "tests/kit/plain_http_kit.h"

namespace mph::net {
namespace {

using namespace std::chrono_literals;
using testing_support::PlainHttpKit;

// The length is explicit because the literal holds zero bytes: 8 of signature, 4 of chunk length
// and 4 of "IHDR" make 16. Built from the pointer alone, the string would end after the signature.
const std::string kPicture("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

net::FetchLimits short_limits() {
  FetchLimits limits;
  limits.max_bytes = 1024;
  limits.time_limit = 1500ms;
  limits.local_addresses = true;  // the test servers listen on loopback
  return limits;
}

Result<FetchResponse> get(const std::string& url, const FetchLimits& limits = short_limits()) {
  std::atomic<bool> cancel{false};
  return fetch({.url = url}, limits, cancel);
}

TEST(HttpFetch, AnyStatusIsAnAnswerWithTheLastResponsesHeaders) {
  PlainHttpKit server;
  server.answer("/a.png", PlainHttpKit::response(200, "image/png", kPicture));
  server.answer("/gone.png", PlainHttpKit::response(404, "text/html", "<p>gone</p>"));
  server.answer("/moved",
                "HTTP/1.1 302 Found\r\nLocation: /a.png\r\nContent-Type: text/html\r\nContent-Length: "
                "0\r\nConnection: close\r\n\r\n");

  struct Case {
    const char* path;
    long status;
    const char* type;
    std::string body;
    const char* final_path;
  };
  for (const Case& c : {Case{"/a.png", 200, "image/png", kPicture, "/a.png"},
                        Case{"/gone.png", 404, "text/html", "<p>gone</p>", "/gone.png"},
                        Case{"/moved", 200, "image/png", kPicture, "/a.png"}}) {
    auto answer = get(server.url(c.path));
    ASSERT_TRUE(answer) << c.path << ": " << answer.error();
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
    EXPECT_EQ(answer->url, server.url(c.final_path)) << c.path;
    // Exactly one content type may remain: for /moved, the redirect's own text/html must not
    // appear beside the image/png of the answer it led to.
    int types = 0;
    for (const auto& [name, value] : answer->headers) {
      if (name != "content-type") continue;
      ++types;
      EXPECT_EQ(value, c.type) << c.path;
    }
    EXPECT_EQ(types, 1) << c.path;
  }
}

TEST(HttpFetch, RefusesWhatIsNotTheWebAndStopsAtItsLimits) {
  PlainHttpKit server;
  server.answer("/big", PlainHttpKit::response(200, "image/png", std::string(2048, 'x')));
  // Told nothing of the length, the body grows past the cap while it arrives.
  server.answer("/endless",
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" + std::string(4096, 'y'));
  server.answer("/hold", PlainHttpKit::kHold);
  // The first address is valid http, so the refusal has to come while following the redirect. The
  // expected sentence names the address asked for, not the file it points to.
  server.answer("/to-file", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");

  struct Case {
    std::string url;
    FailureKind kind;
    std::string sentence_part;
  };
  for (const Case& c : {Case{"file:///etc/passwd", FailureKind::InvalidArgument, "only http and https"},
                        Case{"ftp://127.0.0.1/a.png", FailureKind::InvalidArgument, "only http and https"},
                        Case{server.url("/big"), FailureKind::Failed, "larger than 1024 bytes"},
                        Case{server.url("/endless"), FailureKind::Failed, "larger than 1024 bytes"},
                        Case{server.url("/hold"), FailureKind::Failed, "no complete response within 1500 ms"},
                        Case{server.url("/to-file"), FailureKind::InvalidArgument, server.url("/to-file")}}) {
    auto answer = get(c.url);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.kind(), c.kind) << c.url << ": " << answer.error();
    EXPECT_NE(answer.error().find(c.sentence_part), std::string::npos) << answer.error();
  }
}

TEST(HttpFetch, ACancelEndsARequestUnderWay) {
  PlainHttpKit server;
  server.answer("/hold", PlainHttpKit::kHold);
  FetchLimits limits = short_limits();
  // Raised far above the default 1500 ms so that the time limit cannot end the held request first,
  // which would give Failed instead of Cancelled.
  limits.time_limit = 60s;
  std::atomic<bool> cancel{false};
  // Waits until the server has counted the request, so the flag changes while fetch() is blocked
  // on an answer and not before it starts.
  std::thread canceller([&] {
    while (server.requests("/hold") == 0) std::this_thread::sleep_for(10ms);
    cancel = true;
  });
  auto answer = fetch({.url = server.url("/hold")}, limits, cancel);
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.kind(), FailureKind::Cancelled);
}

TEST(HttpFetch, HttpsIsCheckedAgainstTheAuthority) {
  testing_support::HttpsKit kit;
  kit.serve("/a.png", kPicture);
  FetchLimits trusted = short_limits();
  trusted.ca_file = kit.ca_file();
  auto answer = get(kit.url("/a.png"), trusted);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, kPicture);

  // Same server and address, but ca_file is empty here, so the certificate is checked against the
  // system's authorities and the connection fails.
  auto untrusted = get(kit.url("/a.png"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.kind(), FailureKind::Failed);
}

// A colon in the text selects IPv6, otherwise IPv4. The storage is large enough for either family
// and starts zeroed, so the fields not set here stay zero.
sockaddr_storage address_of(const char* text) {
  sockaddr_storage storage{};
  if (std::string_view(text).find(':') != std::string_view::npos) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
    six->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &six->sin6_addr), 1) << text;
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&storage);
    four->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &four->sin_addr), 1) << text;
  }
  return storage;
}

TEST(HttpFetch, TellsLocalAddressesFromPublicOnes) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"192.168.1.1", true},
      {"169.254.169.254", true},
      {"100.64.0.1", true},
      {"0.0.0.0", true},
      {"224.0.0.1", true},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"fd00::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true},
      {"8.8.8.8", false},
      {"172.32.0.1", false},
      {"100.128.0.1", false},
      {"93.184.216.34", false},
      {"2606:4700::1111", false},
      {"::ffff:8.8.8.8", false},
  };
  for (const auto& [text, local] : cases) {
    const auto address = address_of(text);
    EXPECT_EQ(is_local_address(reinterpret_cast<const sockaddr*>(&address)), local) << text;
  }
}

TEST(HttpFetch, APagesFetchNeverConnectsToThisComputer) {
  PlainHttpKit server;
  server.answer("/a.png", kPicture);
  FetchLimits limits = short_limits();
  limits.local_addresses = false;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    std::string url = server.url("/a.png");
    url.replace(url.find("127.0.0.1"), 9, host);
    auto answer = get(url, limits);
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.kind(), FailureKind::OutsideScope) << answer.error();
  }
  // The failure kind alone would not show when the refusal came; a count of zero shows that no
  // request got through.
  EXPECT_EQ(server.requests("/a.png"), 0);
}

}  // namespace
}  // namespace mph::net
