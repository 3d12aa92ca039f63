/*
 * Runs the catalogue loader against the HTTPS server of HttpsKit, which the tests fill with signed
 * catalogues, and checks the answer, the error text and the number of requests per path. The
 * Catalogue fixture gives a test its own server and signing key, and source() ties both into the
 * settings the loader takes. The FetchCandidates cases go through fetch_manifest_candidates alone;
 * the tests after them go through load_manifest, where memory, disk cache and refresh state come
 * into play. Request counts tell a cached answer from a fetched one.
 */
#include "core/tools/catalogue_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/signing_key.h"
#include "tests/kit/https_kit.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::HttpsKit;
using testing_support::SigningKey;

const std::string kPrimary = "/right-click/tools/manifest.json";
const std::string kFallback = "/releases/download/tools-2026.11.0/manifest.json";

// The same arguments give the same bytes, so a test can rebuild them to sign or compare. Changing
// only the version yields a catalogue with the same bundle name but another canonical form. The
// SignedButSchemaTwo case edits the schema number in this text and depends on its exact spacing.
std::string catalogue_bytes(const std::string& bundle, const std::string& version = "7.1") {
  return "{\n  \"schema\": 1, \"bundle\": \"" + bundle +
         "\",\n  \"tools\": {\"ffmpeg\": {\"name\": \"FFmpeg\", \"license\": \"LGPL\", \"homepage\": \"h\",\n"
         "    \"platforms\": {\"linux_x86_64\": {\"version\": \"" +
         version + "\", \"asset\": \"ffmpeg.tar.gz\", \"sha256\": \"" + std::string(64, 'a') +
         "\", \"size\": 10, \"format\": \"tar.gz\", \"bin\": \"bin/ffmpeg\"}}}}\n}\n";
}

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class Catalogue : public ::testing::Test {
 protected:
  // Serves a signed catalogue at `path` (its signature beside it, with a line end as files have).
  void publish(const std::string& path, const std::string& bytes) {
    kit.serve(path, bytes);
    kit.serve(path + ".sig", key.signature_base64(bytes) + "\n");
  }

  // The default budget of 2 s gives each of the two candidates 1 s. The base ends in two slashes,
  // so loads through this source also exercise the stripping in candidate_addresses. ca_file lets
  // the client accept the kit's certificate.
  CatalogueSource source(std::chrono::nanoseconds budget = std::chrono::seconds(2)) const {
    CatalogueSource s;
    s.config = BundleConfig{kit.url(kPrimary), kit.url("/releases/download//"), "tools-2026.11.0", key.public_base64()};
    s.http.ca_file = kit.ca_file();
    s.cache = std::pair{kit.folder() / "data/tools-manifest.json", kit.folder() / "data/tools-manifest.json.sig"};
    s.budget = budget;
    return s;
  }

  HttpsKit kit;
  SigningKey key;
};

TEST(CatalogueLimits, FetchesGetEightSecondsShareFourAndConnectWithinTwenty) {
  const CatalogueSource defaults;
  EXPECT_EQ(defaults.budget, std::chrono::seconds(8));
  EXPECT_EQ(defaults.budget / 2, std::chrono::seconds(4));  // the two candidates' even shares
  EXPECT_EQ(defaults.http.request_timeout, std::chrono::seconds(8));
  EXPECT_EQ(defaults.http.connect_timeout, std::chrono::seconds(20));
}

TEST(CandidateAddresses, TheFallbackHasOneSlashBeforeTheBundle) {
  for (const std::string base :
       {"https://h.example/o/r/releases/download", "https://h.example/o/r/releases/download///"}) {
    // The configured default bundle differs from the one passed in below, so the expected address
    // shows that the argument is used.
    const BundleConfig config{"https://c.example/right-click/tools/manifest.json", base, "tools-2026.11.0", "k"};
    EXPECT_EQ(candidate_addresses(config, "tools-2027.1.0"),
              (std::vector<std::string>{"https://c.example/right-click/tools/manifest.json",
                                        "https://h.example/o/r/releases/download/tools-2027.1.0/manifest.json"}));
  }
}

TEST(StatusText, NamesTheStatusWithItsPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// One case: serve sets up the routes, outcome says what must come back. Paths a case leaves alone
// answer 404, as BothNotFound shows, except the fallback's signature, which the test serves
// beforehand.
struct Candidates {
  const char* label;
  std::function<void(HttpsKit&, const SigningKey&)> serve;
  std::string outcome;  // "first" or "second": the bundle that was answered; else the failure, {A} and {B}
                        // standing for the two addresses
  bool prefix = false;  // the client's own text follows what is pinned
  // Cases that wait out an address get a short budget; the others a generous one, for busy machines.
  std::chrono::seconds budget = std::chrono::seconds(30);
};

// GoogleTest finds this by argument-dependent lookup and prints the label; without it, a failing
// case would show the raw bytes of the struct.
void PrintTo(const Candidates& candidates, std::ostream* out) { *out << candidates.label; }

class FetchCandidates : public Catalogue, public ::testing::WithParamInterface<Candidates> {};

TEST_P(FetchCandidates, TriesEachAddressWithinItsShare) {
  // A candidate's catalogue and signature are fetched together; of the two, a failed catalogue is named before
  // a failed signature whichever answered first. The fallback's signature is there, so a fallback with no
  // catalogue fails one way only.
  kit.serve(kFallback + ".sig", "unused");
  // Runs after the fallback's signature is set, so a case that publishes the fallback replaces
  // that signature with one that verifies.
  GetParam().serve(kit, key);
  const CatalogueSource s = source(GetParam().budget);
  const auto candidates = candidate_addresses(s.config, "tools-2026.11.0");
  auto fetched = fetch_manifest_candidates(s.http, candidates, s.config.publicKey, s.budget);
  const std::string& expected = GetParam().outcome;
  if (expected == "first" || expected == "second") {
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_EQ(fetched->manifest.bundle, expected);
    EXPECT_EQ(kit.requests(kFallback), expected == "first" ? 0 : 1);
    return;
  }
  ASSERT_FALSE(fetched.ok());
  std::string text = expected;
  for (const auto& [mark, address] : {std::pair{"{A}", candidates[0]}, std::pair{"{B}", candidates[1]}}) {
    // Both marks are three characters long and an address contains neither, so the search comes to
    // an end. {A}.sig becomes the first address followed by .sig.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, 3, address);
  }
  if (GetParam().prefix) {
    EXPECT_TRUE(fetched.error().starts_with(text)) << fetched.error();
  } else {
    EXPECT_EQ(fetched.error(), text);
  }
}

void publish_to(HttpsKit& kit, const SigningKey& key, const std::string& path, const std::string& bundle) {
  const std::string bytes = catalogue_bytes(bundle);
  kit.serve(path, bytes);
  kit.serve(path + ".sig", key.signature_base64(bytes) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchCandidates,
    ::testing::Values(
        Candidates{"FirstAddressAnswers",
                   [](HttpsKit& kit, const SigningKey& key) {
                     publish_to(kit, key, kPrimary, "first");
                     publish_to(kit, key, kFallback, "second");
                   },
                   "first"},
        Candidates{"NotFoundThenFallback",
                   [](HttpsKit& kit, const SigningKey& key) { publish_to(kit, key, kFallback, "second"); }, "second"},
        Candidates{"FirstHangsThenFallback",
                   [](HttpsKit& kit, const SigningKey& key) {
                     kit.route(kPrimary, {{"mode", "hang"}});
                     publish_to(kit, key, kFallback, "second");
                   },
                   "second", false, std::chrono::seconds(4)},
        Candidates{"FirstSilentAfterHeadersThenFallback",
                   [](HttpsKit& kit, const SigningKey& key) {
                     kit.serve(kPrimary, catalogue_bytes("first"), {{"mode", "silence"}});
                     publish_to(kit, key, kFallback, "second");
                   },
                   "second", false, std::chrono::seconds(4)},
        Candidates{"BothNotFound", [](HttpsKit&, const SigningKey&) {},
                   "Couldn't load tool downloads ({A}: HTTP 404 Not Found; {B}: HTTP 404 Not Found)"},
        Candidates{"SignatureRequestFails",
                   [](HttpsKit& kit, const SigningKey&) {
                     kit.serve(kPrimary, catalogue_bytes("first"));
                     kit.route(kPrimary + ".sig", {{"status", 500}});
                   },
                   "Couldn't load tool downloads ({A}.sig: HTTP 500 Internal Server Error; {B}: HTTP 404 Not Found)"},
        Candidates{"ManifestHangsWhileSignatureFails",
                   [](HttpsKit& kit, const SigningKey&) {
                     // The signature path answers 404 while the catalogue hangs.
                     // fetch_manifest_candidates looks at timed_out first, so the expected text
                     // holds only if run_requests reports the failed signature instead of a
                     // timeout.
                     kit.route(kPrimary, {{"mode", "hang"}});
                   },
                   "Couldn't load tool downloads ({A}.sig: HTTP 404 Not Found; {B}: HTTP 404 Not Found)", false,
                   std::chrono::seconds(4)},
        Candidates{"BothHang",
                   [](HttpsKit& kit, const SigningKey&) {
                     kit.route(kPrimary, {{"mode", "hang"}});
                     // The signature has to hang too, since a 404 there would be named in place of
                     // the timeout.
                     kit.route(kPrimary + ".sig", {{"mode", "hang"}});
                     kit.route(kFallback, {{"mode", "drip"}, {"body", "{\"schema\": 1}"}});
                     kit.route(kFallback + ".sig", {{"mode", "drip"}, {"body", "AAAA"}});
                   },
                   "Couldn't load tool downloads ({A}: timed out; {B}: timed out)", false, std::chrono::seconds(4)},
        Candidates{"CatalogueTooLarge",
                   [](HttpsKit& kit, const SigningKey& key) {
                     // Padding the text with as many spaces as the limit puts it past 8 MiB.
                     // Trailing spaces are valid JSON and the signature covers them, so size is
                     // the only ground for refusal.
                     const std::string bytes = catalogue_bytes("first") + std::string(kCatalogueLimit, ' ');
                     kit.serve(kPrimary, bytes);
                     kit.serve(kPrimary + ".sig", key.signature_base64(bytes));
                   },
                   "Couldn't load tool downloads ({A}: the response is too large; {B}: HTTP 404 Not Found)"},
        Candidates{"SignatureTooLarge",
                   [](HttpsKit& kit, const SigningKey&) {
                     kit.serve(kPrimary, catalogue_bytes("first"));
                     kit.serve(kPrimary + ".sig", std::string(kSignatureLimit + 1, 'A'));
                   },
                   "Couldn't load tool downloads ({A}.sig: the response is too large; {B}: HTTP 404 Not Found)"},
        Candidates{"SignatureOfOtherBytes",
                   [](HttpsKit& kit, const SigningKey& key) {
                     kit.serve(kPrimary, catalogue_bytes("first"));
                     // Right key, other bytes. The failure carries the verifier's sentence without
                     // an address, which is why {A} is absent from the expected text.
                     kit.serve(kPrimary + ".sig", key.signature_base64(catalogue_bytes("other")));
                   },
                   "Couldn't load tool downloads (The tools manifest signature is invalid; {B}: HTTP 404 Not Found)"},
        Candidates{"SignatureNotUtf8",
                   [](HttpsKit& kit, const SigningKey&) {
                     kit.serve(kPrimary, catalogue_bytes("first"));
                     // The byte 0xff never occurs in UTF-8, so the well-formed prefix is AB and
                     // the index is 2. This check comes ahead of verification, so the invalid
                     // signature is not what gets named.
                     kit.serve(kPrimary + ".sig", "AB\xff");
                   },
                   "Couldn't load tool downloads (invalid utf-8 sequence from index 2; {B}: HTTP 404 Not Found)"},
        Candidates{"SignedButSchemaTwo",
                   [](HttpsKit& kit, const SigningKey& key) {
                     std::string bytes = catalogue_bytes("first");
                     // Eleven characters cover the quoted word, the colon, the space and the
                     // digit. Signing happens after the edit, so the signature matches and the
                     // schema number is what makes the first address fail.
                     bytes.replace(bytes.find("\"schema\": 1"), 11, "\"schema\": 2");
                     kit.serve(kPrimary, bytes);
                     kit.serve(kPrimary + ".sig", key.signature_base64(bytes));
                     publish_to(kit, key, kFallback, "second");
                   },
                   "second"},
        Candidates{"BodyCutShort",
                   [](HttpsKit& kit, const SigningKey& key) {
                     const std::string bytes = catalogue_bytes("first");
                     // The end of this error is the client library's own wording, so only the text
                     // up to and including the first address is compared.
                     kit.serve(kPrimary, bytes, {{"mode", "cut"}});
                     kit.serve(kPrimary + ".sig", key.signature_base64(bytes));
                     kit.route(kFallback, {{"status", 503}});
                   },
                   "Couldn't load tool downloads ({A}: ", true},
        Candidates{"RedirectToPlainHttpIsRefused",
                   [](HttpsKit& kit, const SigningKey& key) {
                     kit.route(kPrimary, {{"status", 302}, {"location", "http://127.0.0.1:9/manifest.json"}});
                     publish_to(kit, key, kFallback, "second");
                   },
                   "second"},
        Candidates{"RedirectWithinHttpsIsFollowed",
                   [](HttpsKit& kit, const SigningKey& key) {
                     publish_to(kit, key, "/moved.json", "first");
                     // The signature address is the candidate plus .sig, not derived from where
                     // the catalogue was redirected, so each path needs its own redirect.
                     kit.route(kPrimary, {{"status", 302}, {"location", "/moved.json"}});
                     kit.route(kPrimary + ".sig", {{"status", 302}, {"location", "/moved.json.sig"}});
                   },
                   "first"}),
    [](const auto& info) { return info.param.label; });

TEST_F(Catalogue, TwoRefreshLoadsTogetherMakeOneRequestPerPath) {
  const std::string bytes = catalogue_bytes("first");
  // The half-second delay keeps one fetch running while the other call starts, yet fits the 1 s
  // share that source() leaves each address.
  kit.serve(kPrimary, bytes, {{"delay", 0.5}});
  kit.serve(kPrimary + ".sig", key.signature_base64(bytes));
  auto state = std::make_unique<ToolState>();
  const CatalogueSource s = source();
  auto one = std::async(std::launch::async, [&] { return load_manifest(*state, s, true, nullptr); });
  // Whichever call comes second waits at refresh_permit and then finds a last_fetch that ended
  // after its own start, so it returns that outcome without asking the server.
  auto two = std::async(std::launch::async, [&] { return load_manifest(*state, s, true, nullptr); });
  auto first = one.get();
  auto second = two.get();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(kit.requests(kPrimary), 1);
  EXPECT_EQ(kit.requests(kPrimary + ".sig"), 1);
}

TEST_F(Catalogue, TheCacheHoldsTheExactBytesAndARefreshTellsOnlyOfAChange) {
  const CatalogueSource s = source();
  const std::string bytes = catalogue_bytes("first");
  publish(kPrimary, bytes);
  {
    ToolState state;
    ASSERT_TRUE(load_manifest(state, s, false, nullptr).ok());
    EXPECT_EQ(read(s.cache->first), bytes);
    EXPECT_EQ(read(s.cache->second), key.signature_base64(bytes) + "\n");
    // The foreground fetch sets the flag, so this state starts no background refresh that would
    // disturb the counts below.
    EXPECT_TRUE(state.refresh_flag.load());
  }

  // As in a later process: answered from the cache at once, then refreshed once in the background.
  const auto later_process = [&](int expected_requests) {
    auto state = std::make_shared<ToolState>();
    // Shared with the hook, which the detached thread holds and may release only after this lambda
    // has returned.
    auto heard = std::make_shared<std::promise<bool>>();
    auto outcome = load_manifest(*state, s, false, [heard](bool changed) { heard->set_value(changed); });
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->bundle, "first");  // the cached one, whatever the server now holds
    auto future = heard->get_future();
    // The thread calls the hook once it has finished with the state, so waiting here keeps the
    // state alive for as long as the thread needs it.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const bool changed = future.get();
    EXPECT_TRUE(load_manifest(*state, s, false, nullptr).ok());  // memory: no second refresh, no request
    EXPECT_EQ(kit.requests(kPrimary), expected_requests);
    return changed;
  };
  // One request from the first block and one from this background refresh. The same bytes came
  // back, so the hook hears false.
  EXPECT_FALSE(later_process(2));

  // Only the version differs, so the bundle check in later_process still holds while the canonical
  // form changes. The cached 7.1 answers first, then the third request brings 7.2.
  const std::string changed_bytes = catalogue_bytes("first", "7.2");
  publish(kPrimary, changed_bytes);
  EXPECT_TRUE(later_process(3));
  EXPECT_EQ(read(s.cache->first), changed_bytes);
}

TEST_F(Catalogue, AFailedRefreshAnswersTheCatalogueAlreadyHeld) {
  const CatalogueSource s = source();
  publish(kPrimary, catalogue_bytes("first"));
  ToolState state;
  ASSERT_TRUE(load_manifest(state, s, false, nullptr).ok());
  kit.route(kPrimary, {{"status", 404}});
  auto again = load_manifest(state, s, true, nullptr);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->bundle, "first");
  // The fallback address is built from the bundle held.
  EXPECT_EQ(kit.requests("/releases/download/first/manifest.json"), 1);
  std::lock_guard lock(state.last_fetch_mutex);
  ASSERT_TRUE(state.last_fetch);
  // The fetch failed, yet what is recorded is the catalogue already held, so a caller that waited
  // for this fetch gets it too and not an error.
  EXPECT_TRUE(std::holds_alternative<Manifest>(state.last_fetch->second));
}

TEST_F(Catalogue, WithoutAnyCatalogueEveryLoadAsksTheNetworkAgain) {
  const CatalogueSource s = source();
  ToolState state;
  // A catalogue and its signature are asked for together, and the refusal that arrives first is named.
  std::vector<std::string> expected;
  for (const char* first : {"", ".sig"}) {
    for (const char* second : {"", ".sig"}) {
      expected.push_back("Couldn't load tool downloads (" + kit.url(kPrimary) + first + ": HTTP 404 Not Found; " +
                         kit.url(kFallback) + second + ": HTTP 404 Not Found)");
    }
  }
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto loaded = load_manifest(state, s, false, nullptr);
    ASSERT_FALSE(loaded.ok());
    EXPECT_THAT(expected, testing::Contains(loaded.error()));
    // The second load starts after the first fetch ended, so the recorded failure is not reused
    // and the count rises by one each time.
    EXPECT_EQ(kit.requests(kPrimary), attempt);
  }
  std::lock_guard lock(state.manifest_mutex);
  EXPECT_FALSE(state.manifest);
}

TEST_F(Catalogue, ACacheEditedByHandIsIgnored) {
  const CatalogueSource s = source();
  const std::string bytes = catalogue_bytes("first");
  fs::create_directories(s.cache->first.parent_path());
  // The edited text is a well-formed catalogue beside a signature of other bytes, so only
  // verification can turn it down.
  std::ofstream(s.cache->first, std::ios::binary) << catalogue_bytes("edited");
  std::ofstream(s.cache->second, std::ios::binary) << key.signature_base64(bytes);
  publish(kPrimary, bytes);
  ToolState state;
  auto loaded = load_manifest(state, s, false, nullptr);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Had the cache been believed, this would be "edited"; the answer comes from the foreground
  // fetch, which is the single request counted next.
  EXPECT_EQ(loaded->bundle, "first");
  EXPECT_EQ(kit.requests(kPrimary), 1);
}

}  // namespace
}  // namespace mph::tools
