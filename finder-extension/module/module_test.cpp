// Loads the built module the way Files does, with a stand-in file type, and reads the items it offers.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/quick/file_progress.h"
#include "finder-extension/module/harness.h"
#include "tests/fakes/private_bus.h"

namespace {

namespace fs = std::filesystem;

// ---- the session bus the module finds ---------------------------------------------------------------------

// One private bus for the whole run, up before the module first asks for the session bus, with the
// application's progress publisher on it under the application's name.
class SessionBus : public testing::Environment {
 public:
  void SetUp() override {
    bus_ = new mph::testing::PrivateBus();
    // Set before the module connects, because GIO reads the address when the session bus is first
    // requested and then shares that connection.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), TRUE);
    application_ = bus_->connect();
    g_bus_own_name_on_connection(application_, "io.morphelio.Morphelio", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                 nullptr, nullptr);
    mph::quick::progress::use_connection(application_);
  }
  // The bus stays up to the end of the process: the module holds the session connection for the process's
  // life, as in Files, and taking the bus down would wait for that connection to go. GIO's watcher ends the
  // daemon with the process.
  void TearDown() override {
    // The publisher is detached from the connection before this side's reference to it is dropped.
    mph::quick::progress::use_connection(nullptr);
    g_object_unref(application_);
  }

 private:
  mph::testing::PrivateBus* bus_ = nullptr;
  GDBusConnection* application_ = nullptr;
};
// Registered during static initialization, so GoogleTest runs SetUp before the first test.
// GoogleTest owns the object and deletes it.
testing::Environment* const session_bus = testing::AddGlobalTestEnvironment(new SessionBus());

// Polls every 50 ms up to 400 times, about 20 seconds plus the time the checks take, and then
// tries once more. The check may run many times, so it must bear repetition.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A missing file reads as empty text, so a comparison fails with a readable difference.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the home the module reads ----------------------------------------------------------------------------

const char* kManifest = R"({"version":1,"labels":{"convertTo":"Convert to","compress":"Compress",
  "open":"Open in Morphelio…","balanced":"B","smallest":"S","needs":"needs {tool}"},
  "popular":{"png":["jpg"]},"targets":{"png":[["jpg"],["webp","ImageMagick"]]},"compress":["png"],
  "crop":["png"],"trim":[]})";

// Gives each test a fresh manifest, registration record, photo and fake application under a
// temporary home. The home lasts for the suite while its contents are reset before every test.
// Tests change one of these files and then read the menu through described, or take the items
// themselves through items_for to activate them.
class Module : public testing::Test {
 protected:
  // Runs once per suite. ModuleSilent inherits it and so gets a temporary home of its own.
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/mph-finder-module-XXXXXX";
    home_ = new fs::path(::mkdtemp(pattern));
    g_setenv("HOME", home_->c_str(), TRUE);
    // Without this variable the data folder falls back to .local/share under HOME, which is where
    // SetUp writes.
    g_unsetenv("XDG_DATA_HOME");
    // A misuse of a GLib or Nautilus call inside the module fails the test instead of scrolling past.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  }
  static void TearDownTestSuite() { fs::remove_all(*home_); }

  void SetUp() override {
    ASSERT_NE(provider_type(), G_TYPE_INVALID) << dlerror();
    data_ = *home_ / ".local/share/io.morphelio.Morphelio";
    // Clears the requests of earlier tests too, so a test can count on finding just its own.
    fs::remove_all(data_);
    fs::create_directories(data_ / "FinderSync");
    std::ofstream(data_ / "FinderSync/menu.json") << kManifest;
    bundle_ = *home_ / "bundle/Morphelio.app";
    fs::create_directories(bundle_ / "Contents/MacOS");
    fs::create_directories(bundle_ / "Contents/PlugIns/MorphelioFinder.appex");
    auto script = bundle_ / "Contents/MacOS/Morphelio";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (*home_ / "started.txt").string() << ".part\"\n"
                          << "mv \"" << (*home_ / "started.txt").string() << ".part\" \""
                          << (*home_ / "started.txt").string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // A record left by an earlier test would end the wait for a new one too soon.
    fs::remove(*home_ / "started.txt");
    photo_ = *home_ / "photo.png";
    std::ofstream(photo_) << "png";
    register_extension(true);
  }

  // Overwrites the registration record. Its path points at the extension inside the same bundle
  // that holds the recording script, which ties the module's start of the application to that
  // script.
  void register_extension(bool enabled) {
    nlohmann::json record{{"identifier", "io.morphelio.Morphelio.FinderSync"},
                          {"enabled", enabled},
                          {"path", (bundle_ / "Contents/PlugIns/MorphelioFinder.appex").string()}};
    std::ofstream(data_ / "FinderSync/registration.json") << record.dump();
  }

  // Each item as "name|label|sensitive", children indented under their parent.
  static void describe(GList* items, const std::string& indent, std::vector<std::string>& out) {
    for (GList* l = items; l != nullptr; l = l->next) {
      gchar* name = nullptr;
      gchar* label = nullptr;
      gboolean sensitive = FALSE;
      NautilusMenu* menu = nullptr;
      // g_object_get hands out copies of the strings and a new reference to the menu, all released
      // below.
      g_object_get(l->data, "name", &name, "label", &label, "sensitive", &sensitive, "menu", &menu, nullptr);
      std::string text = label;
      // A divider's label begins with the line character U+2500. Shortening it to "---" keeps the
      // expected lists free of the line's length.
      if (text.rfind("\u2500", 0) == 0) text = "---";
      // A usable item has no last field, while a disabled one ends in "|off", as in
      // "Morphelio::divider-1|---|off".
      out.push_back(indent + name + "|" + text + (sensitive ? "" : "|off"));
      if (menu != nullptr) {
        GList* children = nautilus_menu_get_items(menu);
        describe(children, indent + "  ", out);
        if (children != nullptr) nautilus_menu_item_list_free(children);
        g_object_unref(menu);
      }
      g_free(name);
      g_free(label);
    }
  }

  // Asks a new provider for the items of the given (address, is folder) pairs. The caller frees
  // the list, which can be null when nothing is offered.
  GList* items_for(const std::vector<std::pair<std::string, bool>>& files) {
    GObject* provider = static_cast<GObject*>(g_object_new(provider_type(), nullptr));
    GList* selection = nullptr;
    for (const auto& [uri, directory] : files) selection = g_list_append(selection, fake_file(uri, directory));
    GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), selection);
    // The files and the provider are released before the items are used, so a test that activates
    // an item also shows that it works without the caller's references.
    g_list_free_full(selection, g_object_unref);
    g_object_unref(provider);
    return items;
  }

  std::vector<std::string> described(const std::vector<std::pair<std::string, bool>>& files) {
    GList* items = items_for(files);
    std::vector<std::string> out;
    describe(items, "", out);
    if (items != nullptr) nautilus_menu_item_list_free(items);
    return out;
  }

  std::string uri(const fs::path& path) {
    gchar* text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out(text);
    g_free(text);
    return out;
  }

  // Static because the suite functions share it with every test; a pointer because the folder's
  // name is known once mkdtemp has run.
  static inline fs::path* home_ = nullptr;
  fs::path data_, bundle_, photo_;
};

// Reads the dynamic symbol table with nm. Another exported name could clash with symbols in the
// process that loads the module, so the set must match exactly.
TEST(ModuleFile, ExportsOnlyTheThreeEntryPoints) {
  std::string command = std::string("nm -D --defined-only ") + MPH_FINDER_MODULE;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // Each line has an address, a kind letter and a name; just the name is compared.
    fields >> address >> kind >> name;
    if (!name.empty()) names.insert(name);
  }
  // Checked before the names, so a failure of nm shows as that and not as a difference between the
  // sets.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"nautilus_module_initialize", "nautilus_module_list_types",
                                          "nautilus_module_shutdown"}));
}

// The home folder in the selection is ignored and the photo decides. The popular jpg comes first,
// a divider follows, and then webp with the tool it needs. Format numbers run on across the
// divider, so webp is format-1. Crop lists png and appears; trim is empty and does not.
TEST_F(Module, OffersTheManifestsItemsForFiles) {
  EXPECT_EQ(described({{uri(photo_), false}, {uri(*home_), true}}),
            (std::vector<std::string>{
                "Morphelio::convert|Convert to", "  Morphelio::format-0|JPG", "  Morphelio::divider-1|---|off",
                "  Morphelio::format-1|WEBP (needs ImageMagick)", "  Morphelio::divider-2|---|off",
                "  Morphelio::open|Open in Morphelio…", "Morphelio::compress|Compress", "Morphelio::crop|Crop"}));
}

// In a menu label a single underscore marks the next letter as a shortcut and a doubled one shows
// as an underscore, so "commonmark_x" must arrive as "COMMONMARK__X". The tool's name needs the
// same treatment. With no popular formats there is no divider among the formats, and the first one
// stands before the open item.
TEST_F(Module, LabelsShowAsWrittenAndNoLetterChoosesAnItem) {
  std::ofstream(data_ / "FinderSync/menu.json") << R"({"version":1,"labels":{"convertTo":"Convert to",
    "compress":"Compress","open":"Open in Morphelio…","balanced":"B","smallest":"S","needs":"needs {tool}"},
    "popular":{},"targets":{"png":[["commonmark_x"],["jats_publishing","Pan_doc"]]},"compress":[]})";
  EXPECT_EQ(described({{uri(photo_), false}}),
            (std::vector<std::string>{"Morphelio::convert|Convert to", "  Morphelio::format-0|COMMONMARK__X",
                                      "  Morphelio::format-1|JATS__PUBLISHING (needs Pan__doc)",
                                      "  Morphelio::divider-1|---|off", "  Morphelio::open|Open in Morphelio…"}));
}

// One situation in which the menu must stay empty: the state of the registration record and the
// kind of selection. The name becomes part of the test's name.
struct Silent {
  const char* name;
  enum class Record { Enabled = 1, Disabled, Missing } record;
  bool folder_only, remote;
};

class ModuleSilent : public Module, public testing::WithParamInterface<Silent> {};

// Each case changes one thing from a setup that does offer items: the record is disabled or gone,
// the selection is a folder alone, or the file is remote. An empty list therefore comes from that
// one change.
TEST_P(ModuleSilent, OffersNothing) {
  const auto& c = GetParam();
  if (c.record == Silent::Record::Disabled) register_extension(false);
  // The record was written by SetUp, so it has to be removed again to stand for an extension that
  // was never registered.
  if (c.record == Silent::Record::Missing) fs::remove(data_ / "FinderSync/registration.json");
  std::vector<std::pair<std::string, bool>> files;
  if (c.folder_only)
    files = {{uri(*home_), true}};
  else if (c.remote)
    files = {{"sftp://host/photo.png", false}};
  else
    files = {{uri(photo_), false}};
  EXPECT_EQ(described(files), std::vector<std::string>{});
}

// The last argument names the tests after the cases, so a failure reads as FoldersOnly or NoRecord
// and not as a number.
INSTANTIATE_TEST_SUITE_P(Module, ModuleSilent,
                         testing::Values(Silent{"FoldersOnly", Silent::Record::Enabled, true, false},
                                         Silent{"RemoteFile", Silent::Record::Enabled, false, true},
                                         Silent{"NoRecord", Silent::Record::Missing, false, false},
                                         Silent{"DisabledRecord", Silent::Record::Disabled, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Module, CompiledInMenuStandsInUntilTheApplicationWritesOne) {
  fs::remove(data_ / "FinderSync/menu.json");
  auto items = described({{uri(photo_), false}});
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[0], "Morphelio::convert|Convert to");
  // Tells the two manifests apart: the one SetUp writes offers JPG without a tool, so the
  // ImageMagick note shows that the compiled-in menu was used.
  EXPECT_EQ(items[1], "  Morphelio::format-0|JPG (needs ImageMagick)");
}

// A right click on empty space in a folder asks through a separate call, which must give a null
// list even though the extension is enabled.
TEST_F(Module, BackgroundOfAFolderOffersNothing) {
  GObject* provider = static_cast<GObject*>(g_object_new(provider_type(), nullptr));
  GObject* folder = fake_file(uri(*home_), true);
  EXPECT_EQ(nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(provider), NAUTILUS_FILE_INFO(folder)),
            nullptr);
  g_object_unref(folder);
  g_object_unref(provider);
}

// Follows a choice from the menu item to the started application: the request file must hold the
// right action and file, and the application must receive the id of that same request.
TEST_F(Module, ChoosingAFormatWritesOneRequestAndStartsTheApplication) {
  GList* items = items_for({{uri(photo_), false}});
  ASSERT_NE(items, nullptr);
  NautilusMenu* submenu = nullptr;
  // The first item is "Convert to", and the first child of its submenu is the popular format, JPG.
  g_object_get(items->data, "menu", &submenu, nullptr);
  ASSERT_NE(submenu, nullptr);
  GList* children = nautilus_menu_get_items(submenu);
  nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(children->data));  // JPG
  nautilus_menu_item_list_free(children);
  g_object_unref(submenu);
  nautilus_menu_item_list_free(items);

  std::vector<fs::path> requests;
  // The iterator lists hidden names as well, so a count of one also shows that the temporary file
  // was renamed and not left behind. There is no wait here: the request must be on disk by the
  // time the activation returns.
  for (const auto& entry : fs::directory_iterator(data_ / "FinderSync/requests")) requests.push_back(entry.path());
  ASSERT_EQ(requests.size(), 1u);
  auto request = nlohmann::json::parse(slurp(requests[0]));
  std::string id = request["id"];
  // The application is given an id alone, so the file's name has to match the id stored inside.
  EXPECT_EQ(requests[0].filename().string(), id + ".json");
  EXPECT_EQ(request["action"], nlohmann::json::parse(R"({"action":"convert","format":"jpg"})"));
  EXPECT_EQ(request["files"], nlohmann::json::array({photo_.string()}));

  // The recording script runs detached; wait for what it wrote.
  auto started = *home_ / "started.txt";
  // Waits up to 30 seconds; the comparison below then fails on empty text if nothing was started.
  for (int i = 0; i < 300 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The script prints one line per argument, so this single line also shows that the address was
  // passed as one argument.
  EXPECT_EQ(slurp(started), "morphelio://quick?id=" + id + "\n");
}

// Takes one output through its whole life: announced, marked and cancellable, at 42 percent,
// cancelled, and withdrawn. The publisher and the module talk over the private bus, so each step
// is polled for and not expected at once.
TEST_F(Module, OutputBeingWrittenIsMarkedAndOffersItsCancel) {
  auto output = *home_ / "photo.jpg";
  std::ofstream(output) << "";
  // Atomic because the cancel callback may run on another thread while this one polls the count.
  std::atomic<int> cancelled{0};
  // Announces the output without a share done, which is why the first cancel label below has no
  // percentage.
  mph::quick::progress::start(output.string(), [&cancelled] { ++cancelled; });

  GObject* provider = static_cast<GObject*>(g_object_new(provider_type(), nullptr));
  GObject* file = fake_file(uri(output), false);
  auto* fake = reinterpret_cast<FakeFile*>(file);
  // Takes the emblems gathered so far and empties the list under the lock, so each request for
  // info is judged by what it added itself. Without the clearing, a second request would leave two
  // entries and never equal the expected one.
  auto emblems = [&] {
    std::lock_guard lock(*fake->mutex);
    auto out = *fake->emblems;
    fake->emblems->clear();
    return out;
  };
  GClosure* complete = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
  // A new closure starts with a floating reference. Taking a reference and then sinking the
  // floating one leaves exactly one, which the test gives back at the end.
  g_closure_ref(complete);
  g_closure_sink(complete);
  auto marked = [&] {
    NautilusOperationHandle* handle = nullptr;
    // The provider must answer at once, so the completion closure and the handle are passed
    // because the call requires them and are not waited for.
    EXPECT_EQ(nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider), NAUTILUS_FILE_INFO(file),
                                                      complete, &handle),
              NAUTILUS_OPERATION_COMPLETE);
    return emblems() == std::vector<std::string>{"emblem-synchronizing"};
  };
  // The client follows the bus asynchronously: the mark comes once it has caught up.
  ASSERT_TRUE(eventually(marked));
  EXPECT_TRUE(eventually([&] {
    // The manifest has no entry for jpg, so the cancel item stands alone.
    return described({{uri(output), false}}) == std::vector<std::string>{"Morphelio::cancel|Cancel conversion"};
  }));
  // A reserved output beside a source offers the cancel first and converts only the source.
  auto both = described({{uri(output), false}, {uri(photo_), false}});
  // The size is checked with ASSERT because the next lines index the list.
  ASSERT_GE(both.size(), 2u);
  EXPECT_EQ(both[0], "Morphelio::cancel|Cancel conversion");
  EXPECT_EQ(both[1], "Morphelio::convert|Convert to");

  // Read before the progress is set; read afterwards, it could already include the new call and
  // the wait would never end in success.
  const int before = fake->invalidated->load();
  mph::quick::progress::set(output.string(), 0.42);
  EXPECT_TRUE(eventually([&] { return fake->invalidated->load() > before; }));
  EXPECT_TRUE(eventually([&] {
    // A share of 0.42 shows as "42 %". The menu is polled because it follows the bus on its own.
    return described({{uri(output), false}}) == std::vector<std::string>{"Morphelio::cancel|Cancel conversion (42 %)"};
  }));

  GList* items = items_for({{uri(output), false}});
  ASSERT_NE(items, nullptr);
  // The cancel is the sole item here, so the first entry is the one to activate. The click has to
  // travel over the bus back to the callback given to start.
  nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(items->data));
  nautilus_menu_item_list_free(items);
  EXPECT_TRUE(eventually([&] { return cancelled.load() == 1; }));

  // Withdrawn: Files is asked again, and the file is a plain one once more.
  const int shown = fake->invalidated->load();
  // Withdraws the output from the bus. The cancel above counted the call but did not withdraw it,
  // so the file would stay marked without this.
  mph::quick::progress::discard(output.string());
  EXPECT_TRUE(eventually([&] { return fake->invalidated->load() > shown; }));
  // Each try asks for the info anew; the mark is gone once such a request adds no emblem.
  EXPECT_TRUE(eventually([&] { return !marked(); }));
  // The file still exists, but without an announced output there is nothing to cancel and the
  // manifest offers nothing for jpg.
  EXPECT_EQ(described({{uri(output), false}}), std::vector<std::string>{});
  g_closure_unref(complete);
  g_object_unref(file);
  g_object_unref(provider);
}

}  // namespace
