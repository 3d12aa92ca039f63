/*
 * Exercises the progress objects over a private bus, as an outside client sees them, and pins the
 * shapes parse_timestamp() accepts. The code under test publishes on one server connection shared
 * by the suite, while each test reads through a client connection of its own. Signals are printed
 * to text and collected through a main context of the test's own, which has to run before they
 * show up in the list. The progress registry is shared by the tests, so each withdraws what it
 * started.
 */
#include "core/quick/file_progress.h"

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/quick/ffmpeg_progress.h"
#include "tests/fakes/private_bus.h"

namespace mph::quick {
namespace {

// What a file manager sees: the manager's objects and every change, read over a connection of its own.
class ProgressOnTheBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new testing::PrivateBus();
    server_ = bus_->connect();
    progress::use_connection(server_);
  }
  static void TearDownTestSuite() {
    // The registry lets go of the connection before the reference is released here, and with none
    // set later calls publish nothing.
    progress::use_connection(nullptr);
    g_object_unref(server_);
    delete bus_;
  }

  ProgressOnTheBus() {
    context_ = g_main_context_new();
    // A subscription delivers into the context that is thread-default when it is made, so this
    // push has to come before the subscribe call.
    g_main_context_push_thread_default(context_);
    client_ = bus_->connect();
    name_ = g_dbus_connection_get_unique_name(server_);
    // Filtered by the server's unique name alone, so signals arrive whatever their object path,
    // interface or member.
    subscription_ = g_dbus_connection_signal_subscribe(
        client_, name_.c_str(), nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* path, const char*, const char* member, GVariant* parameters,
           gpointer self) {
          auto* test = static_cast<ProgressOnTheBus*>(self);
          std::lock_guard lock(test->mutex_);
          gchar* text = g_variant_print(parameters, FALSE);
          test->signals_.push_back(std::string(member) + " " + path + " " + text);
          g_free(text);
        },
        this, nullptr);
    // Objects the code exports take the context current when they are made: the bus thread's, as the
    // application's main loop would be.
    g_main_context_pop_thread_default(context_);
  }
  ~ProgressOnTheBus() override {
    // Unsubscribed first, as the callback holds a raw pointer to this object.
    g_dbus_connection_signal_unsubscribe(client_, subscription_);
    g_object_unref(client_);
    g_main_context_unref(context_);
  }

  // Object path → its properties, printed.
  std::map<std::string, std::string> managed() {
    // A failed call gives an empty map, as does a manager with no objects.
    GVariant* answer = g_dbus_connection_call_sync(
        client_, name_.c_str(), progress::kManagerPath, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
        nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    std::map<std::string, std::string> out;
    if (!answer) return out;
    GVariantIter* objects = nullptr;
    g_variant_get(answer, "(a{oa{sa{sv}}})", &objects);
    const char* path = nullptr;
    GVariant* interfaces = nullptr;
    // The path is borrowed from the answer and copied into the map's key; the interfaces value is
    // a new reference and is released each round.
    while (g_variant_iter_next(objects, "{&o@a{sa{sv}}}", &path, &interfaces)) {
      GVariant* properties = g_variant_lookup_value(interfaces, progress::kInterface, G_VARIANT_TYPE("a{sv}"));
      if (properties) {
        gchar* text = g_variant_print(properties, FALSE);
        out[path] = text;
        g_free(text);
        g_variant_unref(properties);
      }
      g_variant_unref(interfaces);
    }
    g_variant_iter_free(objects);
    g_variant_unref(answer);
    return out;
  }
  std::vector<std::string> signals() {
    // One non-blocking pass: it dispatches what is ready and does not wait for more.
    g_main_context_iteration(context_, FALSE);
    std::lock_guard lock(mutex_);
    return signals_;
  }
  bool wait_for_signal(const std::string& start) {
    return testing::pump_until(context_, [&] {
      std::lock_guard lock(mutex_);
      // Matches the start of "Member /object/path (values)", so a test can name the member alone
      // or add the path.
      return std::any_of(signals_.begin(), signals_.end(), [&](const auto& s) { return s.starts_with(start); });
    });
  }

  static testing::PrivateBus* bus_;
  static GDBusConnection* server_;
  GMainContext* context_ = nullptr;
  GDBusConnection* client_ = nullptr;
  std::string name_;
  guint subscription_ = 0;
  std::mutex mutex_;
  std::vector<std::string> signals_;
};
testing::PrivateBus* ProgressOnTheBus::bus_ = nullptr;
GDBusConnection* ProgressOnTheBus::server_ = nullptr;

TEST_F(ProgressOnTheBus, IndeterminateFirstThenNeverBackwards) {
  // The test creates no such file, so start() records no placeholder and the later updates do not
  // take its absence for a removal.
  progress::start("/out/a b.png", {});
  ASSERT_TRUE(wait_for_signal("InterfacesAdded"));
  auto objects = managed();
  ASSERT_EQ(objects.size(), 1u);
  const std::string path = objects.begin()->first;
  EXPECT_EQ(objects.begin()->second,
            "{'Uri': <'file:///out/a%20b.png'>, 'Total': <int64 -1>, 'Completed': <int64 0>, 'Cancellable': <true>}");

  struct Step {
    double fraction;
    std::int64_t completed;
  };
  // 0.0004 is cut to 0, so that step changes Total alone; 0.7 gives 700, 0.5 would go back and is
  // dropped, and 1.5 is clamped to 1000. The odd spelling of the path below must reach the same
  // entry.
  for (const Step& step : {Step{0.0004, 0}, Step{0.7, 700}, Step{0.5, 700}, Step{1.5, 1000}}) {
    progress::set("/out//./a b.png", step.fraction);
    EXPECT_EQ(progress::counts("/out/a b.png")->completed, step.completed) << step.fraction;
  }
  // Both counts are already 1000, so this sends no further change and the list below ends at
  // three.
  progress::finish("/out/a b.png");
  // Completed now; withdrawn a little later, and later updates reach nothing.
  progress::set("/out/a b.png", 0.2);
  EXPECT_FALSE(progress::counts("/out/a b.png"));
  ASSERT_TRUE(wait_for_signal("InterfacesRemoved " + std::string(progress::kManagerPath)));
  EXPECT_TRUE(managed().empty());

  // Changes only: Total once, each raise of Completed once, the backward step and the repeat never.
  std::vector<std::string> changes;
  for (const auto& s : signals()) {
    // Cut from the first parenthesis on, which leaves the values without member and object path.
    if (s.starts_with("PropertiesChanged " + path)) changes.push_back(s.substr(s.find('(')));
  }
  EXPECT_EQ(changes,
            (std::vector<std::string>{"('io.morphelio.Morphelio.FileProgress1', {'Total': <int64 1000>}, [])",
                                      "('io.morphelio.Morphelio.FileProgress1', {'Completed': <int64 700>}, [])",
                                      "('io.morphelio.Morphelio.FileProgress1', {'Completed': <int64 1000>}, [])"}));
}

TEST_F(ProgressOnTheBus, CancelRunsTheActionAndDiscardWithdrawsAtOnce) {
  // Atomic because the action runs on another thread: this one is blocked in the Cancel call until
  // the answer comes.
  std::atomic<int> cancelled{0};
  progress::start("/out/c.mp4", [&cancelled] { ++cancelled; });
  ASSERT_TRUE(wait_for_signal("InterfacesAdded"));
  const std::string path = managed().begin()->first;
  GVariant* answer = g_dbus_connection_call_sync(client_, name_.c_str(), path.c_str(), progress::kInterface, "Cancel",
                                                 nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  ASSERT_TRUE(answer);
  g_variant_unref(answer);
  // The handler answers after running the action, so the count can be read without waiting.
  EXPECT_EQ(cancelled.load(), 1);
  // The page decides what a cancel means: the progress stays until it discards.
  EXPECT_TRUE(progress::counts("/out/c.mp4"));
  progress::discard("/out/c.mp4");
  EXPECT_TRUE(managed().empty());
  // Neither of these calls finds an entry any more, and both must return quietly.
  progress::discard("/out/c.mp4");
  progress::finish("/out/c.mp4");
}

TEST_F(ProgressOnTheBus, AnOutputMovedAwayCancelsItsJobOnce) {
  char pattern[] = "/tmp/mph-progress-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string output = folder + "/clip.webm";
  // The empty file stands as the placeholder, so start() finds it and set() watches for its loss.
  std::ofstream(output) << "";
  std::atomic<int> cancelled{0};
  progress::start(output, [&cancelled] { ++cancelled; });
  progress::set(output, 0.1);
  EXPECT_EQ(cancelled.load(), 0);
  // Files moves a file to the Trash by renaming it out of its folder.
  ASSERT_EQ(std::rename(output.c_str(), (folder + "/moved.webm").c_str()), 0);
  // The first update after the rename gets ENOENT and runs the action; the second stops at the
  // abandoned flag.
  progress::set(output, 0.2);
  progress::set(output, 0.3);
  EXPECT_EQ(cancelled.load(), 1);
  EXPECT_EQ(progress::counts(output)->completed, 100) << "no progress is shown for what is gone";
  progress::discard(output);
  std::filesystem::remove_all(folder);
}

struct TimestampCase {
  std::string text;
  // Empty when the text must be refused; comparing optionals checks refusal and value together.
  std::optional<double> seconds;
};

class Timestamps : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(Timestamps, Parse) { EXPECT_EQ(parse_timestamp(GetParam().text), GetParam().seconds) << GetParam().text; }

// "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5, and "1e1" minutes are 10 * 60 = 600. Blanks around the
// whole text pass but one inside a piece does not, a sign or a leading point is accepted, and two
// or four pieces, an empty piece and "inf" are refused.
INSTANTIATE_TEST_SUITE_P(Cases, Timestamps,
                         ::testing::Values(TimestampCase{"1:02:03.5", 3723.5}, TimestampCase{"02:03", std::nullopt},
                                           TimestampCase{"1:2:3:4", std::nullopt}, TimestampCase{"  00:00:01 ", 1.0},
                                           TimestampCase{"0:0:inf", std::nullopt}, TimestampCase{"00:01:40.00", 100.0},
                                           TimestampCase{"N/A", std::nullopt}, TimestampCase{"0:0: 1", std::nullopt},
                                           TimestampCase{"0:1e1:0", 600.0}, TimestampCase{"-1:0:0", -3600.0},
                                           TimestampCase{"0:0:.5", 0.5}, TimestampCase{"0:0:", std::nullopt}));

}  // namespace
}  // namespace mph::quick
