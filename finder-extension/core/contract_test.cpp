// The two sides of the shared folder against each other: what the application writes, the extension reads;
// what the extension writes, the application claims.
#include <sys/time.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/quick/menu_manifest.h"
#include "core/quick/requests.h"
#include "core/quick/shared_folder.h"
#include "finder-extension/core/finder_core.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::finder {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 1765000000 s and 250000 µs give 1765000000.25. The same function stamps the request and tells
// the claiming side what time it is, so the two agree on the age of a request.
double wall_clock() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

// The shape the converter page's menu model sends, with the optional keys present.
json page_menu() {
  // An empty second string in a row means no tool is missing. Crop lists only png and trim only
  // mp4, so a png selection can tell the two flags apart.
  return json::parse(R"({"version":1,"enabled":true,"compressEnabled":true,
    "labels":{"convertTo":"Convert to","compress":"Compress","open":"Open in Morphelio…","balanced":"Balanced",
              "smallest":"Smallest","needs":"needs {tool}","crop":"Crop","trim":"Trim","adjust":"Adjust…",
              "cancel":"Cancel conversion"},
    "popular":{"png":["jpg","webp"]},"targets":{"png":[["jpg",""],["webp","ImageMagick"]],"mp4":[["gif",""]]},
    "compress":["png","mp4"],"crop":["png"],"trim":["mp4"]})");
}

// Reports success for both ways of starting. A failure would make `choose` take its request back,
// and the tests would have nothing left to claim.
class NullLauncher final : public Launcher {
 public:
  Error start(const fs::path&, const std::string&) override { return std::nullopt; }
  Error open_uri(const std::string&) override { return std::nullopt; }
  void tell(const std::string&, const std::string&) override {}
};

class SharedFolderContract : public ::testing::Test {
 protected:
  // The manifest is written by the application's own code, while the folder is spelled out by
  // hand, so a change of location on the application's side shows up as a null manifest.
  void SetUp() override {
    shared_ = data_.data() / "FinderSync";
    photo_ = data_.base() / "photo.png";
    std::ofstream(photo_) << "png";
    ASSERT_TRUE(quick::write_menu(page_menu()));
  }

  std::unique_ptr<FileLayer> files_ = posix_files();
  testing::ScopedDataHome data_{"mph-finder-contract"};
  // Empty until SetUp derives them from data_.
  fs::path shared_, photo_;
};

TEST_F(SharedFolderContract, TheApplicationsManifestDecodesWhole) {
  // The fallback gives nothing, so a manifest can only have come from the file the application
  // wrote.
  ManifestCache cache(*files_, shared_, [] { return std::optional<std::string>(); });
  auto manifest = cache.load();
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->labels.cancel, "Cancel conversion");
  EXPECT_EQ(manifest->labels.crop, "Crop");
  EXPECT_EQ(manifest->enabled, true);
  EXPECT_EQ(manifest->compress_enabled, true);
  EXPECT_EQ(manifest->popular.at("png"), (std::vector<std::string>{"jpg", "webp"}));
  EXPECT_EQ(manifest->trim, std::vector<std::string>{"mp4"});
  auto offered = choices({photo_}, *manifest);
  // The offers come in ascending order of format, each with the tool named in its row.
  EXPECT_EQ(offered.all, (std::vector<Offer>{{"jpg", ""}, {"webp", "ImageMagick"}}));
  EXPECT_TRUE(offered.compress && offered.crop && !offered.trim);
}

// The tag and format are what a chosen menu item would pass to `choose`. The format matters only
// to the conversion case.
struct ClaimCase {
  const char* name;
  int tag;
  const char* format;
  const char* claimed;  // the job's action as the application hands it to a worker
};

class Claimed : public SharedFolderContract, public ::testing::WithParamInterface<ClaimCase> {};

// Runs one choice through both sides: `choose` writes the request file, then the application's
// claiming code picks it up from the folder it works out for itself.
TEST_P(Claimed, ARequestWrittenHereIsTheApplicationsJob) {
  const auto& c = GetParam();
  NullLauncher launcher;
  std::vector<std::string> log;
  Environment env{*files_, wall_clock, [] { return std::string("5E4A6C1B-2D3F-4A5B-8C7D-9E0F1A2B3C4D"); }, launcher,
                  [&log](const std::string& line) { log.push_back(line); }};
  ManifestCache cache(*files_, shared_, [] { return std::optional<std::string>(); });
  // No executable is given, so the URL goes to the launcher's open_uri, which succeeds and leaves
  // the request in place.
  ASSERT_TRUE(choose(env, cache, shared_, {photo_}, c.tag, c.format, std::nullopt));
  // A failed write or start would have logged a line.
  EXPECT_TRUE(log.empty());

  auto claimed = quick::claim_requests_in(*quick::shared::requests_folder(), wall_clock());
  ASSERT_EQ(claimed.size(), 1u);
  // Compared as parsed JSON, so spacing and key order do not matter.
  EXPECT_EQ(json(claimed[0].action.to_json()), json::parse(c.claimed));
  EXPECT_EQ(claimed[0].files, std::vector<std::string>{photo_.string()});
  // Claiming consumes the request, so the same job cannot be claimed twice.
  EXPECT_TRUE(fs::is_empty(*quick::shared::requests_folder()));
}

INSTANTIATE_TEST_SUITE_P(Finder, Claimed,
                         ::testing::Values(ClaimCase{"Convert", kFirstFormatTag, "jpg",
                                                     R"({"action":"convert","format":"jpg"})"},
                                           ClaimCase{"Compress", static_cast<int>(Tag::CompressSmallest), "",
                                                     R"({"action":"compress","preset":"smallest"})"},
                                           ClaimCase{"Crop", static_cast<int>(Tag::Crop), "", R"({"action":"crop"})"},
                                           ClaimCase{"Open", static_cast<int>(Tag::Open), "", R"({"action":"open"})"}),
                         [](const auto& info) { return std::string(info.param.name); });

// File names are bytes: one written by a Latin-1 system, one holding a line feed, and one holding a code point
// of the range the encoding marks bytes with reach the application's job as the very same bytes.
TEST_F(SharedFolderContract, NamesThatAreBytesReachTheJobExactly) {
  // A lone 0xE9 is not valid UTF-8, so it cannot go into JSON text as it stands. The four bytes of
  // the third name are valid UTF-8 and must not be mistaken for an escaped byte on the way back.
  const std::vector<fs::path> named = {data_.base() / "caf\xe9.png", data_.base() / "two\nlines.png",
                                       data_.base() / "mark\xf4\x8f\xbb\xa9.png"};
  // The files have to exist, because `choose` drops those that are gone.
  for (const auto& file : named) std::ofstream(file) << "png";
  NullLauncher launcher;
  Environment env{*files_, wall_clock, [] { return std::string("6F5B7D2C-3E4A-4B5C-9D8E-0F1A2B3C4D5E"); }, launcher,
                  [](const std::string&) {}};
  ManifestCache cache(*files_, shared_, [] { return std::optional<std::string>(); });
  ASSERT_TRUE(choose(env, cache, shared_, named, kFirstFormatTag, "jpg", std::nullopt));

  auto claimed = quick::claim_requests_in(*quick::shared::requests_folder(), wall_clock());
  // Three files chosen together make one request, not three.
  ASSERT_EQ(claimed.size(), 1u);
  std::vector<std::string> expected;
  for (const auto& file : named) expected.push_back(file.string());
  // The comparison covers the order of the files as well as their bytes.
  EXPECT_EQ(claimed[0].files, expected);
}

// No such folder is created: the path only passes through the encoder, the decoder and the climb
// of three levels to the bundle.
TEST(RegistrationContract, AnApplicationFolderNamedInBytesIsReadBackExactly) {
  const fs::path folder = "/opt/caf\xe9/Morphelio.app/Contents/PlugIns/MorphelioFinder.appex";
  auto record = quick::shared::decode_registration(quick::shared::encode_registration({folder, true}));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, folder);
  EXPECT_EQ(application_bundle(record->path), fs::path("/opt/caf\xe9/Morphelio.app"));
}

}  // namespace
}  // namespace mph::finder
