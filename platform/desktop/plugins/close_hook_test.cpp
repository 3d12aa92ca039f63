/*
 * Drives the close-request hook through the same plugin commands a page would send, against a fake
 * desktop. Listening and destroying go through the command router, while close requests are handed
 * to the hook directly. The outcome is read from the event's flag, the desktop's journal and the
 * fake window's destroyed mark.
 */
#include "platform/desktop/plugins/close_hook.h"

#include <gtest/gtest.h>

#include "core/config/context.h"
#include "platform/desktop/plugins/plugins.h"
#include "tests/fakes/fake_desktop.h"

namespace mph::desktop {
namespace {

class CloseHook : public ::testing::Test {
 protected:
  // The hook does nothing unless CloseHooks is among the states, so it is registered here under
  // its type before a test runs.
  void SetUp() override {
    app_.context_ = &context_;
    app_.states().add(std::type_index(typeid(CloseHooks)),
                      std::static_pointer_cast<void>(std::make_shared<CloseHooks>()));
  }

  std::shared_ptr<testing::FakeWindow> window(const std::string& label) {
    WindowConfig config;
    config.label = label;
    return std::static_pointer_cast<testing::FakeWindow>(app_.build_window(config).value());
  }

  // The answer's error text, or "" when it succeeded.
  std::string call(const std::string& label, const std::string& command, Json args = Json::object()) {
    // Kept optional to tell a success, which stores "", from a resolver that was never called,
    // which yields "no answer". The callback writes to this local by reference, so the reply has
    // to come before the function returns.
    std::optional<std::string> failure;
    Resolver resolver([&](Result<std::string> reply) { failure = reply ? "" : reply.error(); });
    route_plugin_command(app_, label, command, args, resolver);
    return failure.value_or("no answer");
  }

  // A close request as the window's title bar sends it: true when the window stays.
  bool request_close(Window& window) {
    WindowEvent event{WindowEventKind::CloseRequested};
    // The event is passed as const, yet the hook can still answer through this shared flag.
    event.prevent_close = std::make_shared<bool>(false);
    hand_close_request_to_page(app_, window, event);
    return *event.prevent_close;
  }

  size_t handed_to(const std::string& label) {
    size_t count = 0;
    // The comparison adds 1 for a journal entry that matches the whole text and 0 otherwise.
    for (const auto& entry : app_.journal) count += entry == "emit quorvex://close-requested to " + label;
    return count;
  }

  const Json listener{{"event", std::string(kCloseRequestedEvent)}};
  testing::FakeDesktop app_;
  config::Context context_{&config::app_config(), &config::capabilities(), nullptr};
};

TEST_F(CloseHook, HoldsTheRequestForAListeningPageWhichThenDestroysTheWindow) {
  auto settings = window("settings");
  EXPECT_FALSE(request_close(*settings));
  EXPECT_EQ(handed_to("settings"), 0u);

  ASSERT_EQ(call("settings", "plugin:event|listen", listener), "");
  EXPECT_TRUE(request_close(*settings));
  EXPECT_EQ(handed_to("settings"), 1u);
  EXPECT_FALSE(settings->destroyed);

  // The page handled it and lets the window go.
  EXPECT_EQ(call("settings", "plugin:window|destroy"), "");
  EXPECT_TRUE(settings->destroyed);
}

TEST_F(CloseHook, LetsTheRequestThroughOnceThePageStopsListening) {
  auto settings = window("settings");
  call("settings", "plugin:event|listen", listener);
  call("settings", "plugin:event|listen", listener);
  // Listeners are counted: two listens less one unlisten leave 1, so the request is still held;
  // the second unlisten brings the count to 0.
  call("settings", "plugin:event|unlisten", listener);
  EXPECT_TRUE(request_close(*settings)) << "one listener is left";
  call("settings", "plugin:event|unlisten", listener);
  EXPECT_FALSE(request_close(*settings));

  // Other events' listeners keep nothing; a new page load forgets the old page's listener.
  call("settings", "plugin:event|listen", Json{{"event", "settings://snapshot"}});
  EXPECT_FALSE(request_close(*settings));
  call("settings", "plugin:event|listen", listener);
  // Forgetting drops the label's whole count in one go, unlike unlisten, which takes off one.
  forget_close_listeners(app_, *settings);
  EXPECT_FALSE(request_close(*settings));
}

TEST_F(CloseHook, LeavesARequestAnotherHandlerKeptAndStaysWithinTheWindowsGrants) {
  auto log = window("log");
  call("log", "plugin:event|listen", listener);
  WindowEvent kept{WindowEventKind::CloseRequested};
  kept.prevent_close = std::make_shared<bool>(true);
  // The page is listening, so only the flag set beforehand explains why nothing is emitted.
  hand_close_request_to_page(app_, *log, kept);
  EXPECT_EQ(handed_to("log"), 0u);

  EXPECT_TRUE(request_close(*log));
  // The log window may not destroy itself, so its page can only keep it.
  EXPECT_EQ(call("log", "plugin:window|destroy"), "plugin:window|destroy not allowed on window \"log\"");
  EXPECT_FALSE(log->destroyed);

  // This event carries no flag; the hook handles Destroyed before it looks at one.
  hand_close_request_to_page(app_, *log, WindowEvent{WindowEventKind::Destroyed});
  // The label is used again on purpose, since listeners are stored by label and a leftover count
  // would hold the new window's request.
  auto again = window("log");
  EXPECT_FALSE(request_close(*again)) << "a destroyed window's listeners are gone";
}

}  // namespace
}  // namespace mph::desktop
