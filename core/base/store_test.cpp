/*
 * Exercises the shared JSON documents against real files: what opening yields or refuses, what
 * listeners hear, and when changes reach the disk. The fixture gives each test a data folder, and
 * must_open turns the store's result into a plain pointer. Where a timed save would blur the
 * result, automatic saving is switched off so that only save() or flush_all() writes. The last
 * test forks children that save without pause, kills them and reads what is left on disk.
 */
#include "core/base/store.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/fakes/scoped_data_home.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace mph::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is written out
// before the next line reads the path. It creates no folders.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Waits up to two seconds for the file to appear with the expected content.
bool eventually_holds(const fs::path& path, const Json& expected) {
  const auto deadline = Clock::now() + 2s;
  while (Clock::now() < deadline) {
    if (auto text = file_text(path)) {
      // The false argument turns exceptions off: a text that does not parse becomes a discarded
      // value, which equals no object, and the loop simply tries again.
      auto parsed = Json::parse(*text, nullptr, false);
      if (parsed == expected) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Each test gets its own data folder, so the documents cached by earlier tests are never its own.
class StoreTest : public ::testing::Test {
 protected:
  // EXPECT records a refused open but does not stop the test, and ASSERT cannot be used in a
  // function that returns a value. The null result lets the caller's ASSERT_TRUE stop before the
  // pointer is used.
  DocumentPtr must_open(const fs::path& path, Options options = {}) {
    auto opened = open(path, std::move(options));
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    return opened.ok() ? opened.value() : nullptr;
  }

  testing::ScopedDataHome home_{"mph-store"};
  // Initialised from home_, so it has to stay declared after it: members are set up in declaration
  // order.
  const fs::path data_ = home_.data();
};

TEST_F(StoreTest, RelativeNamesLiveInTheDataFolderAndShareOneDocumentPerFile) {
  auto settings = must_open("settings.json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->path(), data_ / "settings.json");
  EXPECT_EQ(must_open(data_ / "settings.json"), settings);
  // Comparing the pointers checks identity, not equal content. This test never creates the folder
  // "sub", so the path must reduce to the same file without it.
  EXPECT_EQ(must_open(data_ / "sub" / ".." / "settings.json"), settings);
  EXPECT_NE(must_open("language.json"), settings);

  // The first opener's options hold for everyone.
  auto windows = must_open("window-state.json", {.auto_save_delay = 250ms});
  EXPECT_EQ(must_open("window-state.json")->auto_save_delay(), 250ms);
  EXPECT_EQ(windows->auto_save_delay(), 250ms);
}

TEST_F(StoreTest, KeysValuesAndEntriesFollowTheContentAndSaveWritesIt) {
  auto doc = must_open("values.json", {.auto_save_delay = std::nullopt});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->length(), 0u);
  EXPECT_EQ(doc->get("theme"), std::nullopt);

  doc->set("theme", {{"value", "dark"}});
  doc->set("preference", "de");
  doc->set("empty", nullptr);
  EXPECT_EQ(doc->get("theme"), Json({{"value", "dark"}}));
  EXPECT_TRUE(doc->has("empty"));  // a stored null is a value, not an absent key
  EXPECT_EQ(doc->get("empty"), Json(nullptr));
  EXPECT_EQ(doc->length(), 3u);
  // Keys come back sorted, not in the order they were set, because the JSON library keeps objects
  // in a sorted map; entry 1 below is therefore "preference".
  EXPECT_EQ(doc->keys(), (std::vector<std::string>{"empty", "preference", "theme"}));
  EXPECT_EQ(doc->values().size(), 3u);
  EXPECT_EQ(doc->entries().at(1), (std::pair<std::string, Json>{"preference", "de"}));

  EXPECT_TRUE(doc->erase("empty"));
  EXPECT_FALSE(doc->erase("empty"));
  ASSERT_TRUE(doc->save().ok());
  auto on_disk = Json::parse(file_text(doc->path()).value());
  EXPECT_EQ(on_disk, Json({{"theme", {{"value", "dark"}}}, {"preference", "de"}}));

  doc->clear();
  EXPECT_EQ(doc->length(), 0u);
}

TEST_F(StoreTest, ResetReturnsToTheDefaultsThatAlsoFillANewDocument) {
  auto doc = must_open("defaults.json", {.defaults = {{"preset", "small-square"}}});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->get("preset"), Json("small-square"));
  doc->set("preset", "square");
  doc->set("extra", 1);
  doc->reset();
  EXPECT_EQ(doc->entries(), (std::vector<std::pair<std::string, Json>>{{"preset", "small-square"}}));
}

// The name serves as the file's stem and as the test's suffix, so it may hold only characters that
// gtest accepts in a test name.
struct Damaged {
  const char* name;
  const char* text;
  const char* says;
};

class DamagedDocument : public StoreTest, public ::testing::WithParamInterface<Damaged> {};

TEST_P(DamagedDocument, IsRefusedWithASentenceLeftUntouchedAndNotRemembered) {
  fs::create_directories(data_);
  const fs::path path = data_ / (std::string(GetParam().name) + ".json");
  write_text(path, GetParam().text);

  auto opened = open(path);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().rfind("Could not load \"" + path.string() + "\": ", 0), 0u) << opened.error();
  EXPECT_NE(opened.error().find(GetParam().says), std::string::npos) << opened.error();
  EXPECT_TRUE(opened.error().ends_with("so it was left untouched.")) << opened.error();
  EXPECT_EQ(file_text(path), GetParam().text);

  // Once repaired, the next open reads it.
  write_text(path, R"({"theme": {"value": "light"}})");
  auto repaired = must_open(path);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->get("theme"), Json({{"value", "light"}}));
}

// 1e400 is well-formed but beyond the range of a double, so the parser refuses it as an overflow.
// The last three texts are valid JSON of the wrong kind and must fail on the object check instead.
INSTANTIATE_TEST_SUITE_P(Store, DamagedDocument,
                         ::testing::Values(Damaged{"truncated", R"({"theme": {"value": "da)",
                                                   "not valid JSON (parse error at line 1"},
                                           Damaged{"garbage", "theme=dark", "not valid JSON (parse error"},
                                           Damaged{"overflow", R"({"size": 1e400})", "not valid JSON (number overflow"},
                                           Damaged{"list", "[1, 2]", "holds no JSON object"},
                                           Damaged{"text", "\"dark\"", "holds no JSON object"},
                                           Damaged{"null", "null", "holds no JSON object"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, AnEmptyFileIsAnEmptyDocument) {
  fs::create_directories(data_);
  write_text(data_ / "blank.json", "\n");
  auto doc = must_open("blank.json");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->length(), 0u);
}

TEST_F(StoreTest, AutomaticSaveWaitsForTheDelayAfterTheLastChange) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> delay;
  };
  for (const Case& c : {Case{"settings.json", kDefaultAutoSaveDelay}, Case{"window-state.json", 250ms}}) {
    SCOPED_TRACE(c.name);
    auto doc = must_open(c.name, {.auto_save_delay = c.delay});
    ASSERT_TRUE(doc);
    doc->set("n", 1);
    const auto first_change = Clock::now();
    // Two pauses of 6/10 add up to more than one delay: for 100 ms the check falls about 120 ms
    // after the first change but 60 ms after the second. A save timed from the first change would
    // already be on disk.
    std::this_thread::sleep_for(*c.delay * 6 / 10);
    doc->set("n", 2);  // pushes the save back by a whole delay
    const auto last_change = Clock::now();
    std::this_thread::sleep_for(*c.delay * 6 / 10);
    const bool written = fs::exists(doc->path());
    // Only meaningful when this thread really woke before each delay ran out: a loaded machine may oversleep
    // either pause, and a first pause past the delay rightly saves the first change.
    if (last_change - first_change < *c.delay && Clock::now() - last_change < *c.delay) {
      EXPECT_FALSE(written) << "saved before the delay ran out";
    }
    EXPECT_TRUE(eventually_holds(doc->path(), {{"n", 2}}));
  }
}

TEST_F(StoreTest, WithoutAutomaticSaveOnlyAnExplicitSaveWrites) {
  auto doc = must_open("language.json", {.auto_save_delay = std::nullopt});
  ASSERT_TRUE(doc);
  doc->set("preference", "ja");
  // Three times the default delay of 100 ms, long enough for a save that ignored the nullopt to
  // show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(doc->path()));
  ASSERT_TRUE(doc->save().ok());
  EXPECT_EQ(Json::parse(file_text(doc->path()).value()), Json({{"preference", "ja"}}));
}

TEST_F(StoreTest, FlushAllWritesPendingChangesAtOnce) {
  // With a delay of ten seconds, the file read right after flush_all() cannot come from the
  // automatic save.
  auto doc = must_open("pending.json", {.auto_save_delay = 10s});
  ASSERT_TRUE(doc);
  doc->set("theme", {{"value", "system"}});
  flush_all();
  EXPECT_EQ(Json::parse(file_text(doc->path()).value()), Json({{"theme", {{"value", "system"}}}}));
}

TEST_F(StoreTest, ListenersHearEveryChangeInOrderAndMayChangeTheDocumentThemselves) {
  auto doc = must_open("heard.json", {.auto_save_delay = std::nullopt});
  ASSERT_TRUE(doc);
  std::vector<std::string> heard;
  auto id = doc->subscribe([&](const Change& change) {
    heard.push_back(change.key + "=" + (change.value ? change.value->dump() : "gone"));
    // This set() runs inside the notification of the outer one, so "echo" is heard before the
    // outer set() returns. The key test ends the recursion, and the value test keeps the erase of
    // "theme" from reading an empty optional.
    if (change.key == "theme" && change.value) doc->set("echo", *change.value);
  });
  doc->set("theme", "dark");
  doc->erase("missing");  // nothing changed, nothing heard
  doc->erase("theme");
  doc->set("a", 1);
  doc->clear();
  doc->unsubscribe(id);
  doc->set("after", true);
  EXPECT_EQ(heard,
            (std::vector<std::string>{"theme=\"dark\"", "echo=\"dark\"", "theme=gone", "a=1", "a=gone", "echo=gone"}));
}

TEST_F(StoreTest, ReloadReadsOutsideEditsAndKeepsTheContentWhenTheFileIsDamaged) {
  auto doc = must_open("reload.json", {.auto_save_delay = std::nullopt});
  ASSERT_TRUE(doc);
  doc->set("keep", 1);
  doc->set("drop", 2);
  ASSERT_TRUE(doc->save().ok());
  std::vector<std::string> heard;
  doc->subscribe([&](const Change& change) { heard.push_back(change.key); });

  write_text(doc->path(), R"({"keep": 1, "new": 3})");
  ASSERT_TRUE(doc->reload().ok());
  // "keep" has the same value in the file and is not heard; the new key is reported before the one
  // that went away.
  EXPECT_EQ(heard, (std::vector<std::string>{"new", "drop"}));
  EXPECT_EQ(doc->get("new"), Json(3));

  write_text(doc->path(), "{oops");
  auto reloaded = doc->reload();
  ASSERT_FALSE(reloaded.ok());
  EXPECT_NE(reloaded.error().find("not valid JSON"), std::string::npos);
  EXPECT_EQ(doc->get("new"), Json(3));
}

TEST_F(StoreTest, ASaveThatCannotWriteSaysWhyAndKeepsTheChangesForTheNextTry) {
  fs::create_directories(data_);
  write_text(data_ / "blocked", "a file where the folder should be");
  auto doc = must_open(data_ / "blocked" / "settings.json", {.auto_save_delay = std::nullopt});
  ASSERT_TRUE(doc);
  doc->set("theme", "dark");
  auto saved = doc->save();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Could not save \"" + doc->path().string() + "\": Not a directory.");
  fs::remove(data_ / "blocked");
  // The failed save must have left the document marked as changed, or flush_all() would skip it
  // and no file would appear.
  flush_all();
  EXPECT_EQ(Json::parse(file_text(doc->path()).value()), Json({{"theme", "dark"}}));
}

// A process killed at any moment of a save leaves the old file or the new one, never a part of either,
// and the next open clears the temporary file it may have left.
TEST_F(StoreTest, AKillDuringASaveNeverLeavesATruncatedFile) {
  fs::create_directories(data_);
  const fs::path path = data_ / "killed.json";
  // Both versions have the same 2000 keys and differ in every value, so setting one over the other
  // leaves nothing of the old, and a mixture equals neither.
  auto version = [](int n) {
    Json doc = Json::object();
    for (int i = 0; i < 2000; ++i) doc["key" + std::to_string(i)] = {{"value", std::string(40, char('a' + n))}};
    return doc;
  };
  const Json first = version(0), second = version(1);
  write_text(path, first.dump(2));

  std::mt19937 random(12345);
  for (int round = 0; round < 25; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Automatic saving is off so that no save can catch the document between two set() calls;
      // such a file would be whole yet match neither version.
      auto doc = open(path, {.auto_save_delay = std::nullopt});
      // _exit ends the child without returning into the test runner, whose remaining tests would
      // otherwise run in the child too.
      if (!doc) ::_exit(2);
      for (int n = 0;; ++n) {
        for (const auto& [key, value] : (n % 2 ? first : second).items()) doc.value()->set(key, value);
        (void)doc.value()->save();
      }
    }
    // Between 2 and just under 32 ms, so the kills can fall at different points of loading,
    // changing and saving; the fixed seed repeats the same waits on each run.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself with " << status;
    auto text = file_text(path);
    ASSERT_TRUE(text);
    auto parsed = Json::parse(*text, nullptr, false);
    ASSERT_TRUE(parsed == first || parsed == second) << "round " << round << ": " << text->size() << " bytes";
  }

  // The children opened the file in their own processes, so this is the first open in this one and
  // really reads the disk.
  auto doc = must_open(path);
  ASSERT_TRUE(doc);
  for (const auto& entry : fs::directory_iterator(data_)) {
    EXPECT_EQ(entry.path().filename(), "killed.json") << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace mph::store
