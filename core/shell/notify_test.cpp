/*
 * Checks the notice flow at two levels: the Permission tests drive the state machine through a
 * fake port, and the Notifications tests run the real bus port against fake servers on a private
 * bus. The port and the permission state are process-wide, so each test puts in its own port first
 * and leaves a fresh FakePort behind, which also resets the state and empties the queue.
 */
#include "core/shell/notify.h"

#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/fakes/desktop_servers.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/private_bus.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::shell::notify {
namespace {

namespace fs = std::filesystem;

// A desktop whose answers and clock the test sets.
class FakePort final : public Port {
 public:
  bool bundled = true;
  bool answers = true;
  // Callbacks are kept and not run, so the test decides when the question is answered and how.
  std::vector<std::function<void(bool)>> asks;
  std::vector<std::string> posted;
  // Stands still until a test moves it, so the 300 second limit is checked without waiting.
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::time_point() + std::chrono::hours(1);

  bool from_bundle() const override { return bundled; }
  void ask(std::function<void(bool)> done) override { asks.push_back(std::move(done)); }
  void post(const Notice& notice) override { posted.push_back(notice.title); }
  bool server_answers(std::chrono::milliseconds) override { return answers; }
  std::chrono::steady_clock::time_point now() const override { return clock; }
};

class Permission : public ::testing::Test {
 protected:
  // port_ is declared further down but already set here, because member initializers run before
  // the constructor's body.
  Permission() { use_port(port_); }
  ~Permission() override { use_port(std::make_shared<FakePort>()); }
  void notify(const std::string& title) { deliver(desktop_, title, "body", std::nullopt); }

  std::shared_ptr<FakePort> port_ = std::make_shared<FakePort>();
  testing::FakeDesktop desktop_;
};

TEST_F(Permission, NoticesWaitForTheAnswerNewestThreeKept) {
  EXPECT_EQ(permission(), "not_determined");
  // Notice 1 starts the question and the rest find it open; 4 and then 5 push out 1 and 2.
  for (const char* title : {"1", "2", "3", "4", "5"}) notify(title);
  ASSERT_EQ(port_->asks.size(), 1u) << "asked once";
  EXPECT_TRUE(port_->posted.empty());
  EXPECT_TRUE(is_asking());
  // Exactly the limit, which is_asking() already counts as too old.
  port_->clock += std::chrono::seconds(300);
  EXPECT_FALSE(is_asking());
  // The answer comes after the limit and still flushes the queue, oldest first.
  port_->asks[0](true);
  EXPECT_EQ(port_->posted, (std::vector<std::string>{"3", "4", "5"}));
  notify("6");
  EXPECT_EQ(port_->posted.back(), "6");
  EXPECT_EQ(permission(), "allowed");
  request_permission();
  EXPECT_EQ(port_->asks.size(), 1u);
}

TEST_F(Permission, RefusedDropsWhatWaitedAndWhatComes) {
  notify("1");
  port_->asks[0](false);
  notify("2");
  EXPECT_TRUE(port_->posted.empty());
  EXPECT_EQ(permission(), "denied");
  // permission() checks the server before the state, so the refusal is hidden while no server
  // answers.
  port_->answers = false;
  EXPECT_EQ(permission(), "unavailable");
}

TEST_F(Permission, OutsideTheBundleNothingIsAskedOrShown) {
  port_->bundled = false;
  EXPECT_EQ(permission(), "unavailable");
  // This first notice turns the state to Denied without reaching ask(), so is_asking() stays
  // false.
  notify("1");
  EXPECT_TRUE(port_->asks.empty());
  EXPECT_TRUE(port_->posted.empty());
  EXPECT_FALSE(is_asking());
}

// Bus replies and signals are dispatched from this context, so it must be pumped for them to
// arrive. The second done() gives the condition a last look after the wait.
bool eventually(const std::function<bool()>& done) {
  return testing::pump_until(g_main_context_default(), done, std::chrono::seconds(20)) || done();
}

TEST(Notifications, PostedEscapedAndAClickShowsTheFile) {
  testing::PrivateBus bus;
  testing::DesktopServers servers(bus.connect());
  GDBusConnection* app_bus = bus.connect();
  use_port(bus_port(app_bus, true));
  testing::ScopedDataHome data("mph-notify");
  fs::create_directories(data.base() / "out");
  std::ofstream(data.base() / "out" / "photo.jpg") << "x";
  testing::FakeDesktop desktop;

  EXPECT_EQ(permission(), "not_determined");
  // The path goes through `..` so the ShowItems check below can show that it gets resolved. This
  // call also starts the probe; both notices wait in the queue until the loop is pumped.
  deliver(desktop, "Converted", "It'll be a < b & \"c\"", (data.base() / "out" / ".." / "out" / "photo.jpg").string());
  deliver(desktop, "Failed", "no file", std::nullopt);
  ASSERT_TRUE(eventually([&] { return servers.calls("Notify").size() == 2; }));
  const auto notices = servers.calls("Notify");
  EXPECT_EQ(notices[0],
            "('Morphelio', 0, 'io.morphelio.Morphelio', 'Converted', \"It'll be a &lt; b &amp; \\\"c\\\"\", "
            "['default', 'Show'], "
            "{'desktop-entry': <'io.morphelio.Morphelio'>}, -1)");
  EXPECT_EQ(notices[1],
            "('Morphelio', 0, 'io.morphelio.Morphelio', 'Failed', 'no file', [], {'desktop-entry': "
            "<'io.morphelio.Morphelio'>}, -1)");
  EXPECT_EQ(permission(), "allowed");

  // The server's id 1 is the first notice; a click on the second, which names no file, shows nothing.
  servers.click(2);
  servers.click(1);
  ASSERT_TRUE(eventually([&] { return !servers.calls("ShowItems").empty(); }));
  // A single entry, so the earlier click on notice 2 asked for nothing.
  EXPECT_EQ(servers.calls("ShowItems"),
            std::vector<std::string>{"(['file://" + (data.base() / "out" / "photo.jpg").string() + "'], '')"});

  // Replacing the bus port lets its destructor unsubscribe and drop its own reference before the
  // test releases the connection.
  use_port(std::make_shared<FakePort>());
  g_object_unref(app_bus);
}

// A job's notices share a key: its outcome takes the place of its "Converting…" on the desktop, and a notice of
// another key (or none) stands beside them.
TEST(Notifications, ANoticeOfTheSameKeyReplacesTheLast) {
  testing::PrivateBus bus;
  testing::DesktopServers servers(bus.connect());
  GDBusConnection* app_bus = bus.connect();
  use_port(bus_port(app_bus, true));
  testing::FakeDesktop desktop;
  // Waits for the given number of Notify calls, then cuts the second field, the replaced id, out
  // of the last one's printed arguments: `('Morphelio', 1, ...` gives `1`.
  const auto replaced = [&](std::size_t count) {
    EXPECT_TRUE(eventually([&] { return servers.calls("Notify").size() == count; }));
    const auto call = servers.calls("Notify").back();
    const auto start = call.find(", ") + 2;
    return call.substr(start, call.find(',', start) - start);
  };
  deliver(desktop, "Converting owl.jpg to PNG…", "b", std::nullopt, "worker\njob-1");
  EXPECT_EQ(replaced(1), "0");
  deliver(desktop, "Another job", "b", std::nullopt, "worker\njob-2");
  EXPECT_EQ(replaced(2), "0");
  // The first notice of job-1 got id 1, and the notice of job-2 in between leaves that record
  // alone.
  deliver(desktop, "Cancelled", "b", std::nullopt, "worker\njob-1");
  EXPECT_EQ(replaced(3), "1");
  deliver(desktop, "No key", "b", std::nullopt);
  EXPECT_EQ(replaced(4), "0");
  use_port(std::make_shared<FakePort>());
  g_object_unref(app_bus);
}

TEST(Notifications, WithNoServerUnavailableAndDeliveringGoesOn) {
  testing::PrivateBus bus;
  GDBusConnection* app_bus = bus.connect();
  use_port(bus_port(app_bus, true));
  testing::FakeDesktop desktop;
  EXPECT_EQ(permission(), "unavailable");
  for (int i = 0; i < 5; ++i) deliver(desktop, "t", "b", std::nullopt);
  // The failed probe ends Asking as Denied, yet permission() still says unavailable because the
  // server check comes first.
  EXPECT_TRUE(eventually([] { return !is_asking(); }));
  EXPECT_EQ(permission(), "unavailable");
  use_port(std::make_shared<FakePort>());
  g_object_unref(app_bus);
}

}  // namespace
}  // namespace mph::shell::notify
