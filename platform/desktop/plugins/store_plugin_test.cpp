/*
 * Sends store commands through the router as named windows would, and checks the answers, the
 * change events and the files in a data folder of the test's own. A minimal application handle
 * takes the desktop's place and keeps each event with the label it was sent to. Commands that
 * touch files answer from the pool, so the helper waits up to five seconds for a reply, and the
 * event list has its own lock because changes can be reported from there too. A test first gets a
 * document id from load and then passes it on as rid.
 */
#include "platform/desktop/plugins/store_plugin.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/fakes/scoped_data_home.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/store.h"
#include "core/config/context.h"

namespace mph::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records events per label; plugin commands need nothing else of the application.
class RecordingApp final : public AppHandle {
 public:
  struct Sent {
    std::string label, event;
    Json payload;
  };

  RecordingApp() : context_{&config::app_config(), &config::capabilities(), nullptr} {}
  const config::Context& context() const override { return context_; }
  StateRegistry& states() override { return states_; }
  config::FsScope& fs_scope() override { return scope_; }
  WindowPtr get_window(std::string_view) override { return nullptr; }
  std::vector<WindowPtr> windows() override { return {}; }
  Result<std::optional<Monitor>> primary_monitor() override { return std::optional<Monitor>(); }
  Result<WindowPtr> build_window(const WindowConfig&) override { return fail("no windows here"); }
  void emit(std::string_view, const Json&) override {}
  // One entry per window and event, in the order of sending, so a test can check both who heard a
  // change and when.
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(label), std::string(event), payload});
  }
  // Runs the task at once on the calling thread, so nothing waits for a main loop that the test
  // does not have.
  bool run_on_main_thread(std::function<void()> task) override {
    task();
    return true;
  }
  bool on_main_thread() const override { return true; }
  void set_activation_policy(ActivationPolicy) override {}
  ActivationPolicy activation_policy() const override { return ActivationPolicy::Regular; }
  void exit(int) override {}

  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  config::Context context_;
  StateRegistry states_;
  config::FsScope scope_;
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

struct Answer {
  bool ok;
  Json value;  // the failure sentence when !ok
  std::optional<FailureKind> kind = std::nullopt;
};

class StorePlugin : public ::testing::Test {
 protected:
  // Sends one command as the window would and waits for its one answer.
  Answer call(const std::string& label, const std::string& command, Json args) {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Answer> answer;
    Resolver resolver([&](Result<std::string> reply) {
      std::lock_guard lock(mutex);
      answer = reply ? Answer{true, Json::parse(*reply)} : Answer{false, Json(reply.error()), reply.kind()};
      answered.notify_all();
    });
    route_plugin_command(app_, label, "plugin:store|" + command, args, resolver);
    std::unique_lock lock(mutex);
    // Commands such as get can answer while they are being routed, before the wait begins; the
    // predicate finds that answer and the wait ends at once.
    EXPECT_TRUE(answered.wait_for(lock, 5s, [&] { return answer.has_value(); })) << command << " never answered";
    return answer.value_or(Answer{false, "no answer"});
  }

  // For commands that must succeed: a refusal fails the test with its sentence, but the test goes
  // on with that sentence as the value.
  Json ok(const std::string& label, const std::string& command, Json args) {
    auto answer = call(label, command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
    return answer.value;
  }

  RecordingApp app_;
  testing::ScopedDataHome home_{"mph-store-plugin"};
  // Read from home_, which must stay declared before it.
  const fs::path data_ = home_.data();
};

TEST_F(StorePlugin, PagesShareOneDocumentWithNativeCodeAndEveryLoaderHearsEachChange) {
  const Json rid = ok("main", "load", {{"path", "settings.json"}});
  ASSERT_TRUE(rid.is_number_integer());
  // A second load of the same path gives back the first id, and get_store below makes log a
  // listener without a load of its own.
  EXPECT_EQ(ok("settings", "load", {{"path", "settings.json"}}), rid);
  EXPECT_EQ(ok("log", "get_store", {{"path", "settings.json"}}), rid);
  EXPECT_EQ(ok("log", "get_store", {{"path", "never-loaded.json"}}), Json(nullptr));

  ok("settings", "set", {{"rid", rid}, {"key", "theme"}, {"value", {{"value", "dark"}}}});
  // Native code opens the document under the same name and gets the shared one, so it sees the
  // page's change and its own erase reaches the pages.
  auto native = store::open("settings.json");
  ASSERT_TRUE(native.ok());
  EXPECT_EQ(native.value()->get("theme"), Json({{"value", "dark"}}));

  native.value()->erase("theme");
  const Json set = {
      {"rid", rid}, {"path", "settings.json"}, {"key", "theme"}, {"value", {{"value", "dark"}}}, {"exists", true}};
  const Json gone = {{"rid", rid}, {"path", "settings.json"}, {"key", "theme"}, {"value", nullptr}, {"exists", false}};
  std::vector<std::string> heard;
  for (const auto& sent : app_.sent()) {
    EXPECT_EQ(sent.event, kStoreChangeEvent);
    // A payload that matches neither is written as "?", so the comparison below fails and shows
    // which window got it.
    heard.push_back(sent.label + " " + (sent.payload == set ? "set" : sent.payload == gone ? "gone" : "?"));
  }
  // The labels come in alphabetical order because the listeners are kept in a set. settings, which
  // made the first change, hears it as well.
  EXPECT_EQ(heard, (std::vector<std::string>{"log set", "main set", "settings set", "log gone", "main gone",
                                             "settings gone"}));
}

TEST_F(StorePlugin, ReadsTellAMissingKeyFromAStoredNull) {
  const Json rid = ok("main", "load", {{"path", "reads.json"}});
  ok("main", "set", {{"rid", rid}, {"key", "theme"}, {"value", nullptr}});
  ok("main", "set", {{"rid", rid}, {"key", "max_concurrent_tasks"}, {"value", {{"value", 3}}}});

  struct Case {
    const char* command;
    Json args;
    Json expected;
  };
  // The order matters: theme is deleted last because the reads need both keys, and the second
  // delete finds nothing and answers false. Keys come back sorted, although theme was stored
  // first. The expected pairs are spelled with Json::array because a brace list of pairs that
  // begin with a string would become an object.
  const Case cases[] = {
      {"get", {{"key", "theme"}}, Json::array({nullptr, true})},
      {"get", {{"key", "missing"}}, Json::array({nullptr, false})},
      {"get", {{"key", "max_concurrent_tasks"}}, Json::array({{{"value", 3}}, true})},
      {"has", {{"key", "theme"}}, true},
      {"has", {{"key", "missing"}}, false},
      {"keys", Json::object(), Json::array({"max_concurrent_tasks", "theme"})},
      {"values", Json::object(), Json::array({{{"value", 3}}, nullptr})},
      {"entries", Json::object(),
       Json::array({Json::array({"max_concurrent_tasks", {{"value", 3}}}), Json::array({"theme", nullptr})})},
      {"length", Json::object(), 2},
      {"delete", {{"key", "theme"}}, true},
      {"delete", {{"key", "theme"}}, false},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["rid"] = rid;
    EXPECT_EQ(ok("main", c.command, args), c.expected) << c.command << " " << c.args;
  }
  // One key is left after the deletes, so a length of 0 shows that clear removed it.
  ok("main", "clear", {{"rid", rid}});
  EXPECT_EQ(ok("main", "length", {{"rid", rid}}), 0);
}

TEST_F(StorePlugin, SaveWritesADocumentWhoseAutomaticSaveIsOff) {
  const Json rid = ok("settings", "load", {{"path", "language.json"}, {"options", {{"autoSave", false}}}});
  ok("settings", "set", {{"rid", rid}, {"key", "preference"}, {"value", "de"}});
  // Leaves time for an automatic save to show up; the file must still be missing before the
  // explicit save.
  std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(fs::exists(data_ / "language.json"));
  ok("settings", "save", {{"rid", rid}});
  std::ifstream in(data_ / "language.json");
  EXPECT_EQ(Json::parse(in), Json({{"preference", "de"}}));
}

TEST_F(StorePlugin, ReloadHandsOutsideEditsToTheListeners) {
  // The file does not exist yet and load still succeeds, so the text written below can only come
  // in through reload.
  const Json rid = ok("main", "load", {{"path", "outside.json"}});
  fs::create_directories(data_);
  std::ofstream(data_ / "outside.json") << R"({"theme": {"value": "light"}})";
  ok("main", "reload", {{"rid", rid}});
  EXPECT_EQ(ok("main", "get", {{"rid", rid}, {"key", "theme"}}), Json::array({{{"value", "light"}}, true}));
  // Stops the test on a mismatch, since the next line reads element 0. One key changed by the
  // reload gives one event.
  ASSERT_EQ(app_.sent().size(), 1u);
  EXPECT_EQ(app_.sent()[0].payload["value"], Json({{"value", "light"}}));
}

TEST_F(StorePlugin, RefusesWithOneSentence) {
  fs::create_directories(data_);
  // Nine characters and then the end of the file, which is why the expected message names column
  // 10.
  std::ofstream(data_ / "damaged.json") << "{\"theme\":";
  const Json rid = ok("main", "load", {{"path", "fine.json"}});

  struct Case {
    const char* label;
    const char* command;
    Json args;
    std::string sentence;
  };
  const std::string outside = "A store must be a file inside the app's data folder, not ";
  // The id is checked before the key, so the case without a key needs the valid rid of fine.json.
  // "a/../../escape.json" shows that a climb in the middle of a path is caught too. The editor
  // window is refused by the router, before its arguments are looked at.
  const Case cases[] = {
      {"main", "load", {{"path", "/etc/passwd"}}, outside + "\"/etc/passwd\""},
      {"main", "load", {{"path", "../escape.json"}}, outside + "\"../escape.json\""},
      {"main", "load", {{"path", "a/../../escape.json"}}, outside + "\"a/../../escape.json\""},
      {"main", "load", {{"path", ""}}, outside + "\"\""},
      {"main", "load", Json::object(), "invalid args `path` for command `load`: missing or not a string"},
      {"main",
       "load",
       {{"path", "x.json"}, {"options", {{"autoSave", "soon"}}}},
       "invalid args `options.autoSave` for command `load`: missing or not a boolean or a number of milliseconds"},
      {"main",
       "load",
       {{"path", "damaged.json"}},
       "Could not load \"" + (data_ / "damaged.json").string() +
           "\": it is not valid JSON (parse error at line 1, column 10: syntax error while parsing value - "
           "unexpected end of input; expected '[', '{', or a literal), so it was left untouched."},
      {"main", "get", {{"rid", 999999}, {"key", "theme"}}, "No store is loaded with the id 999999"},
      {"main",
       "get",
       {{"rid", "1"}, {"key", "theme"}},
       "invalid args `rid` for command `get`: missing or not a resource id"},
      {"main", "set", {{"rid", rid}}, "invalid args `key` for command `set`: missing or not a string"},
      {"editor", "get", {{"rid", rid}, {"key", "theme"}}, "plugin:store|get not allowed on window \"editor\""},
  };
  for (const auto& c : cases) {
    auto answer = call(c.label, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.value, c.sentence) << c.command << " " << c.args;
  }
  // The damaged file must still hold exactly what was written: a failed load does not replace it.
  std::ifstream in(data_ / "damaged.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"theme\":");
}

}  // namespace
}  // namespace mph::desktop
