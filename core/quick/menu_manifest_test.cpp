/*
 * Checks the right-click menu manifest from writing to use, mostly with real files in a data home
 * of the test's own. write_menu puts JSON into the shared folder, and the tests read back its
 * bytes, its modes and what lies beside it. manifest_usable judges that folder as a whole,
 * menu_ready judges a parsed manifest alone, and built_in_menu prepares one with its switches set.
 * The readiness cases all patch the same good manifest a little, so each shows what one change
 * does to the verdict.
 */
#include "core/quick/menu_manifest.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/quick/shared_folder.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::quick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode, so the comparison sees the exact bytes. A file that can't be opened gives an empty
// string, which then fails the comparison instead of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// It has no enabled, compressEnabled, crop or trim key, and the case with the empty patch still
// expects true, so their absence must count as ready. A change to this text moves the base of
// every ReadyCase.
json ready_manifest() {
  return json::parse(R"({"version":1,"targets":{"png":[["jpg",""]]},"popular":{},"compress":[],
    "labels":{"convertTo":"Convert to","compress":"Compress","open":"Open in Morphelio…","balanced":"B",
              "smallest":"S","needs":"needs {tool}"}})");
}

TEST(MenuManifest, WrittenSortedCompactPrivateAndWhole) {
  testing::ScopedDataHome data("mph-menu");
  // Keys stand out of order on both levels, b before a and trim before crop, so that the sorted
  // expectation below proves something. nlohmann::json keeps object keys sorted, while arrays keep
  // their order.
  json menu = json::parse(R"({"version":1,"trim":[],"targets":{"b":[["z",""]],"a":[]},"popular":{},
    "labels":{"open":"Open in Morphelio…","needs":"a < b"},"enabled":true,"crop":[],"compressEnabled":true,
    "compress":["mp4"]})");
  ASSERT_TRUE(write_menu(menu));
  const fs::path shared = *shared::folder();
  // No spaces and no line end; the ellipsis and the less-than sign stay as they are rather than
  // turning into escapes.
  EXPECT_EQ(read(shared / "menu.json"), R"({"compress":["mp4"],"compressEnabled":true,"crop":[],"enabled":true,)"
                                        R"("labels":{"needs":"a < b","open":"Open in Morphelio…"},"popular":{},)"
                                        R"("targets":{"a":[],"b":[["z",""]]},"trim":[],"version":1})");
  struct stat info {};
  ASSERT_EQ(::stat((shared / "menu.json").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const fs::path& folder : {shared, shared / "requests"}) {
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  // Nothing of the write is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shared)) names.push_back(entry.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"menu.json", "requests"}));
}

TEST(MenuManifest, AFailedWriteKeepsTheOldFile) {
  testing::ScopedDataHome data("mph-menu-fail");
  ASSERT_TRUE(write_menu(json{{"old", true}}));
  const fs::path shared = *shared::folder();
  // A "requests" file in the folder's place makes the write fail before anything is replaced.
  fs::remove(shared / "requests");
  std::ofstream(shared / "requests") << "x";
  auto written = write_menu(json{{"new", true}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Not a directory (os error 20)");
  // The old bytes must still be there in full, neither emptied nor mixed with the new ones.
  EXPECT_EQ(read(shared / "menu.json"), R"({"old":true})");
  EXPECT_FALSE(manifest_usable(shared));
}

TEST(MenuManifest, BuiltInForcesTheSwitchesOn) {
  // The false enabled is overwritten, the absent compressEnabled is added, and the unrelated key x
  // passes through. Anything but an object is refused.
  auto menu = built_in_menu(json{{"enabled", false}, {"x", 1}});
  ASSERT_TRUE(menu);
  EXPECT_EQ(*menu, (json{{"enabled", true}, {"compressEnabled", true}, {"x", 1}}));
  auto refused = built_in_menu(json::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid right-click menu");
}

struct ReadyCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::string patch;  // a JSON merge patch on the ready manifest
  bool ready;
};

class MenuReady : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(MenuReady, DocumentTest) {
  json manifest = ready_manifest();
  // In a merge patch null deletes a key and objects merge: {"labels":{"needs":null}} takes away
  // one label and keeps the rest. Any other value replaces what was there, and an object laid over
  // an array, as in compress_object, replaces the array too.
  manifest.merge_patch(json::parse(GetParam().patch));
  EXPECT_EQ(menu_ready(manifest), GetParam().ready);
}

// The version must be the integer 1, so 1.0 and "1" both fail. A switch blocks only when it is a
// real false, which is why the text "no" passes. Deleting png leaves targets an empty object, and
// that is not ready either; a missing crop label is tolerated, a missing needs label is not.
INSTANTIATE_TEST_SUITE_P(Cases, MenuReady,
                         ::testing::Values(ReadyCase{"ready", "{}", true},
                                           ReadyCase{"version_two", R"({"version":2})", false},
                                           ReadyCase{"version_float", R"({"version":1.0})", false},
                                           ReadyCase{"version_text", R"({"version":"1"})", false},
                                           ReadyCase{"version_missing", R"({"version":null})", false},
                                           ReadyCase{"enabled_false", R"({"enabled":false})", false},
                                           ReadyCase{"enabled_text", R"({"enabled":"no"})", true},
                                           ReadyCase{"compress_disabled", R"({"compressEnabled":false})", false},
                                           ReadyCase{"targets_empty", R"({"targets":{"png":null}})", false},
                                           ReadyCase{"targets_array", R"({"targets":[]})", false},
                                           ReadyCase{"popular_array", R"({"popular":[]})", false},
                                           ReadyCase{"compress_object", R"({"compress":{}})", false},
                                           ReadyCase{"labels_missing", R"({"labels":null})", false},
                                           ReadyCase{"needs_missing", R"({"labels":{"needs":null}})", false},
                                           ReadyCase{"needs_number", R"({"labels":{"needs":3}})", false},
                                           ReadyCase{"crop_label_missing", R"({"labels":{"crop":null}})", true}),
                         [](const auto& info) { return info.param.name; });

TEST(MenuManifest, UsableFolderTakesRequests) {
  testing::ScopedDataHome data("mph-menu-usable");
  ASSERT_TRUE(write_menu(ready_manifest()));
  EXPECT_TRUE(manifest_usable(*shared::folder()));
  // write_menu doesn't judge what it writes: an array is stored without complaint, and only
  // manifest_usable turns the folder down afterwards.
  ASSERT_TRUE(write_menu(json::array()));
  EXPECT_FALSE(manifest_usable(*shared::folder()));
}

}  // namespace
}  // namespace mph::quick
