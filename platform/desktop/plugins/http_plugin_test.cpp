/*
 * Runs the fetch commands against a small HTTP server on this machine, sending each one with a
 * window label through route_plugin_command. The future returned by send lets a test act while a
 * fetch is still under way; call waits for it where the steps simply follow one another. Ids from
 * "fetch" are passed on to the later steps, and the server's request counts show whether the
 * network was reached at all.
 */
#include "platform/desktop/plugins/http_plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/config/context.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/kit/plain_http_kit.h"

namespace mph::desktop {
namespace {

using namespace std::chrono_literals;
using testing_support::PlainHttpKit;

// kind is set from the reply on a refusal and stays empty on success.
struct Answer {
  bool ok;
  Json value;  // the failure sentence when !ok
  std::optional<FailureKind> kind = std::nullopt;
};

class HttpPlugin : public ::testing::Test {
 protected:
  // The shipped program refuses this computer's addresses; these cases fetch from a server on it, as the
  // program built for the loopback kit may.
  void SetUp() override {
    app_.context_ = &context_;
    http_plugin_limits().local_addresses = true;
  }
  // The limits are one object shared by the whole process, so the permission has to be taken back
  // before other tests run.
  void TearDown() override { http_plugin_limits().local_addresses = false; }

  // Sends one command as the window would; the answer arrives later for a send under way.
  std::future<Answer> send(const std::string& command, const Json& args, const std::string& label = "main") {
    // Shared with the callback because a fetch may answer after this function has returned and its
    // locals are gone.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    Resolver resolver([promise, answers](Result<std::string> reply) {
      if (++*answers > 1) ADD_FAILURE() << "answered twice";
      promise->set_value(reply ? Answer{true, Json::parse(*reply)} : Answer{false, Json(reply.error()), reply.kind()});
    });
    route_plugin_command(app_, label, "plugin:http|" + command, args, resolver);
    return promise->get_future();
  }
  Answer call(const std::string& command, const Json& args, const std::string& label = "main") {
    auto answer = send(command, args, label);
    // The time limit turns a command that stays silent into a recorded failure; the get that
    // follows would still wait for it.
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << command << " never answered";
    return answer.get();
  }

  config::Context context_{&config::app_config(), &config::capabilities(), nullptr};
  testing::FakeDesktop app_;
  PlainHttpKit server_;
};

TEST_F(HttpPlugin, ConverterWindowsFetchInThreeSteps) {
  // The length is given because the body contains a NUL, at which a plain literal would end: six
  // bytes, matching the six numbers expected below.
  server_.answer("/a.png", PlainHttpKit::response(200, "image/png", std::string("\x89PNG\0\1", 6)));
  for (const char* label : {"main", "quick", "quick-job-0b6f3c1e-2f1f-4b7a-9d7e-1c2b3a4d5e6f"}) {
    auto rid = call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", server_.url("/a.png")}}}}, label);
    ASSERT_TRUE(rid.ok) << label << ": " << rid.value;
    auto head = call("fetch_send", {{"rid", rid.value}}, label);
    ASSERT_TRUE(head.ok) << head.value;
    EXPECT_EQ(head.value["status"], 200);
    EXPECT_EQ(head.value["url"], server_.url("/a.png"));
    EXPECT_NE(head.value["headers"].dump().find(R"(["content-type","image/png"])"), std::string::npos);
    // Another window cannot read what this one fetched.
    EXPECT_FALSE(call("fetch_read_body", {{"rid", rid.value}}, label == std::string("main") ? "quick" : "main").ok);
    // Also shows that the refused attempt by the other window did not use up the body.
    auto body = call("fetch_read_body", {{"rid", rid.value}}, label);
    ASSERT_TRUE(body.ok);
    EXPECT_EQ(body.value, Json::array({0x89, 'P', 'N', 'G', 0, 1}));
    EXPECT_FALSE(call("fetch_read_body", {{"rid", rid.value}}, label).ok) << "the body is read once";
  }
  // One request for each of the three labels: opening, reading and the refused reads do not
  // contact the server.
  EXPECT_EQ(server_.requests("/a.png"), 3);
}

TEST_F(HttpPlugin, OtherWindowsAndOtherSchemesAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* label;
    std::string url;
  };
  // The first three cases use an address that converter windows may fetch, so only the window's
  // label can be the reason for refusal. The last two come from a permitted window, so only the
  // scheme can be.
  for (const Case& c : {Case{"settings", server_.url("/a.png")}, Case{"log", server_.url("/a.png")},
                        Case{"tool-setup", server_.url("/a.png")}, Case{"main", "file:///etc/passwd"},
                        Case{"main", "data:image/png;base64,AAAA"}}) {
    auto answer = call("fetch", {{"clientConfig", {{"url", c.url}}}}, c.label);
    EXPECT_FALSE(answer.ok) << c.label << " " << c.url;
  }
  // The refusals came from "fetch", which only opens a request, and the server must not have seen
  // any of them.
  EXPECT_EQ(server_.requests("/a.png"), 0);
}

TEST_F(HttpPlugin, ACancelEndsTheSendAsCancelled) {
  server_.answer("/hold", PlainHttpKit::kHold);
  auto rid = call("fetch", {{"clientConfig", {{"url", server_.url("/hold")}}}});
  ASSERT_TRUE(rid.ok);
  // Uses send rather than call, since the held answer would otherwise block the test before it
  // could cancel. The loop below waits until the server has the request, so the cancel meets a
  // fetch that is really under way.
  auto sending = send("fetch_send", {{"rid", rid.value}});
  while (server_.requests("/hold") == 0) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(call("fetch_cancel", {{"rid", rid.value}}).ok);
  ASSERT_EQ(sending.wait_for(30s), std::future_status::ready);
  auto answer = sending.get();
  EXPECT_FALSE(answer.ok);
  // The kind separates a stop the page asked for from a network failure.
  EXPECT_EQ(answer.kind, FailureKind::Cancelled);
  // The failed send has already removed the request, so there is no body left to ask for.
  EXPECT_FALSE(call("fetch_read_body", {{"rid", rid.value}}).ok);
}

}  // namespace
}  // namespace mph::desktop
