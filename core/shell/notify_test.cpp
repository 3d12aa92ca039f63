#include "core/shell/notify.h"

#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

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
  std::vector<std::function<void(bool)>> asks;
  std::vector<std::string> posted;
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::time_point() + std::chrono::hours(1);

  bool from_bundle() const override { return bundled; }
  void ask(std::function<void(bool)> done) override { asks.push_back(std::move(done)); }
  void post(const Notice& notice) override { posted.push_back(notice.title); }
  bool server_answers(std::chrono::milliseconds) override { return answers; }
  std::chrono::steady_clock::time_point now() const override { return clock; }
};

class Permission : public ::testing::Test {
 protected:
  Permission() { use_port(port_); }
  ~Permission() override { use_port(std::make_shared<FakePort>()); }
  void notify(const std::string& title) { deliver(desktop_, title, "body", std::nullopt); }

  std::shared_ptr<FakePort> port_ = std::make_shared<FakePort>();
  testing::FakeDesktop desktop_;
};

TEST_F(Permission, NoticesWaitForTheAnswerNewestThreeKept) {
  EXPECT_EQ(permission(), "not_determined");
  for (const char* title : {"1", "2", "3", "4", "5"}) notify(title);
  ASSERT_EQ(port_->asks.size(), 1u) << "asked once";
  EXPECT_TRUE(port_->posted.empty());
  EXPECT_TRUE(is_asking());
  port_->clock += std::chrono::seconds(300);
  EXPECT_FALSE(is_asking());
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
  port_->answers = false;
  EXPECT_EQ(permission(), "unavailable");
}

TEST_F(Permission, OutsideTheBundleNothingIsAskedOrShown) {
  port_->bundled = false;
  EXPECT_EQ(permission(), "unavailable");
  notify("1");
  EXPECT_TRUE(port_->asks.empty());
  EXPECT_TRUE(port_->posted.empty());
  EXPECT_FALSE(is_asking());
}

// The desktop's notification server and file manager, as fakes on a bus of the test's own.
class DesktopServers {
 public:
  explicit DesktopServers(const testing::PrivateBus& bus) : connection_(bus.connect()) {
    static const char* xml = R"(<node>
      <interface name="org.freedesktop.Notifications">
        <method name="GetServerInformation">
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
        </method>
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
        </method>
      </interface>
      <interface name="org.freedesktop.FileManager1">
        <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
      </interface>
    </node>)";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* servers = static_cast<DesktopServers*>(self);
          gchar* text = g_variant_print(parameters, FALSE);
          {
            std::lock_guard lock(servers->mutex_);
            servers->calls_.push_back(std::string(method) + " " + text);
          }
          g_free(text);
          if (g_strcmp0(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
          } else if (g_strcmp0(method, "Notify") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++servers->next_id_));
          } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info_->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", info_->interfaces[1], &vtable, this,
                                      nullptr, nullptr);
    for (const char* name : {"org.freedesktop.Notifications", "org.freedesktop.FileManager1"}) {
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
    }
  }
  ~DesktopServers() {
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
  }

  std::vector<std::string> calls(const std::string& method) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& call : calls_) {
      if (call.starts_with(method + " ")) out.push_back(call.substr(method.size() + 1));
    }
    return out;
  }
  void click(guint32 id) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
  }

 private:
  GDBusConnection* connection_;
  GDBusNodeInfo* info_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  guint32 next_id_ = 0;
};

bool eventually(const std::function<bool()>& done) {
  return testing::pump_until(g_main_context_default(), done, std::chrono::seconds(20)) || done();
}

TEST(Notifications, PostedEscapedAndAClickShowsTheFile) {
  testing::PrivateBus bus;
  DesktopServers servers(bus);
  GDBusConnection* app_bus = bus.connect();
  use_port(bus_port(app_bus, true));
  testing::ScopedDataHome data("mph-notify");
  fs::create_directories(data.base() / "out");
  std::ofstream(data.base() / "out" / "photo.jpg") << "x";
  testing::FakeDesktop desktop;

  EXPECT_EQ(permission(), "not_determined");
  deliver(desktop, "Converted", "a < b", (data.base() / "out" / ".." / "out" / "photo.jpg").string());
  deliver(desktop, "Failed", "no file", std::nullopt);
  ASSERT_TRUE(eventually([&] { return servers.calls("Notify").size() == 2; }));
  const auto notices = servers.calls("Notify");
  EXPECT_EQ(notices[0],
            "('Morphelio', 0, '', 'Converted', 'a &lt; b', ['default', 'Show'], "
            "{'desktop-entry': <'io.morphelio.Morphelio'>}, -1)");
  EXPECT_EQ(notices[1],
            "('Morphelio', 0, '', 'Failed', 'no file', [], {'desktop-entry': <'io.morphelio.Morphelio'>}, -1)");
  EXPECT_EQ(permission(), "allowed");

  // The server's id 1 is the first notice; a click on the second, which names no file, shows nothing.
  servers.click(2);
  servers.click(1);
  ASSERT_TRUE(eventually([&] { return !servers.calls("ShowItems").empty(); }));
  EXPECT_EQ(servers.calls("ShowItems"),
            std::vector<std::string>{"(['file://" + (data.base() / "out" / "photo.jpg").string() + "'], '')"});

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
  EXPECT_TRUE(eventually([] { return !is_asking(); }));
  EXPECT_EQ(permission(), "unavailable");
  use_port(std::make_shared<FakePort>());
  g_object_unref(app_bus);
}

}  // namespace
}  // namespace mph::shell::notify
