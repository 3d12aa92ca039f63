/*
 * Runs the update client against a test https server and checks what it returns, reports and
 * refuses. The version table needs no server. The other tests set a route or a file on the
 * HttpsKit, build settings that trust the kit's authority and the test key, call the client, and
 * in places read the request back from the kit's log. In the parameterised tests kit and key are
 * static, so the cases share them and the log grows from one to the next.
 */
#include "core/update/update_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/fakes/minisign_key.h"
#include "tests/kit/https_kit.h"

namespace mph::update {
namespace {

using ::testing_support::base64;
using ::testing_support::HttpsKit;
using ::testing_support::MinisignKey;

const std::atomic<bool> kNoCancel{false};

// The caps are small so that a test can cross them cheaply: 4096 bytes for an answer and 1 MiB for
// a package. The endpoint keeps its placeholders, which check_endpoint has to fill in.
ClientSettings settings_for(const HttpsKit& kit, const MinisignKey& key) {
  return ClientSettings{
      .endpoint = kit.url("/api/desktop/update?target={{target}}&arch={{arch}}&current={{current_version}}"),
      .public_key = key.public_base64(),
      .ca_file = kit.ca_file(),
      .max_answer_bytes = 4096,
      .max_package_bytes = 1 << 20};
}

std::vector<nlohmann::json> queries(const HttpsKit& kit) {
  std::ifstream log(kit.folder() / "queries.log");
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(log, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(UpdateVersions, OrderBySemanticVersionPrecedence) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // 2.0.10 over 2.0.9 and alpha.10 over alpha.9 would fail if numbers were compared as plain text.
  // The last two rows are no versions, having too few numbers or a leading zero, and such a
  // candidate must not count as newer.
  for (const auto& c : std::initializer_list<Case>{{"2.0.2", "2.0.1", true},
                                                   {"2.0.10", "2.0.9", true},
                                                   {"2.0.1", "2.0.1", false},
                                                   {"2.0.0", "2.0.1", false},
                                                   {"2.1.0-beta.2", "2.0.1", true},
                                                   {"2.0.1-rc.1", "2.0.1", false},
                                                   {"2.0.1", "2.0.1-rc.1", true},
                                                   {"1.0.0-alpha.10", "1.0.0-alpha.9", true},
                                                   {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
                                                   {"2.0.1+build.7", "2.0.1", false},
                                                   {"3", "2.0.1", false},
                                                   {"02.0.0", "2.0.1", false}}) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " over " << c.current;
  }
}

struct CheckCase {
  const char* name;
  nlohmann::json route;
  // Empty: the check fails; "none": no update; otherwise the offered version.
  const char* outcome;
};

class UpdateCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(UpdateCheck, AnswersWhatTheEndpointOffers) {
  static HttpsKit kit;
  static MinisignKey key;
  kit.route("/api/desktop/update", GetParam().route);
  auto answer = check_endpoint(settings_for(kit, key), "2.0.1", std::chrono::seconds(20), kNoCancel);
  const std::string outcome = GetParam().outcome;
  if (outcome.empty()) {
    EXPECT_FALSE(answer);
    return;
  }
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->has_value() ? (*answer)->version : "none", outcome);
  // The log holds earlier cases' requests as well, so only the last entry belongs to this one. Its
  // path shows that all three placeholders were filled.
  const auto last = queries(kit).back();
  EXPECT_EQ(last["path"], "/api/desktop/update?target=linux&arch=" + processor_arch() + "&current=2.0.1");
}

// check_endpoint needs url and signature only as strings; it neither fetches the one nor verifies
// the other.
std::string offer(const char* version) {
  return nlohmann::json{{"version", version}, {"notes", "Faster."}, {"url", "https://x/p"}, {"signature", "c2ln"}}
      .dump();
}

// Oversized puts 5000 spaces before a valid offer: JSON allows leading blanks, so only the
// 4096-byte cap can make it fail. ServerError likewise carries a valid newer offer, so only its
// status can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateCheck,
    ::testing::Values(
        CheckCase{"NoContent", {{"status", 204}}, "none"}, CheckCase{"Newer", {{"body", offer("2.1.0")}}, "2.1.0"},
        CheckCase{
            "WithoutNotes",
            {{"body", nlohmann::json{{"version", "2.0.2"}, {"url", "https://x/p"}, {"signature", "c2ln"}}.dump()}},
            "2.0.2"},
        CheckCase{"SameVersion", {{"body", offer("2.0.1")}}, "none"},
        CheckCase{"OlderVersion", {{"body", offer("1.9.9")}}, "none"}, CheckCase{"NotJson", {{"body", "<html>"}}, ""},
        CheckCase{"MissingUrl", {{"body", R"({"version":"2.1.0","signature":"c2ln"})"}}, ""},
        CheckCase{"NotAVersion", {{"body", offer("new")}}, ""},
        CheckCase{"Oversized", {{"body", std::string(5000, ' ') + offer("2.1.0")}}, ""},
        CheckCase{"ServerError", {{"status", 500}, {"body", offer("2.1.0")}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCheck, GivesUpAtItsLimitAndSpeaksOnlyHttps) {
  HttpsKit kit;
  MinisignKey key;
  kit.route("/api/desktop/update", {{"mode", "hang"}});
  // The 300 ms passed here must end the request, since request_limit keeps its default of ten
  // minutes.
  EXPECT_FALSE(check_endpoint(settings_for(kit, key), "2.0.1", std::chrono::milliseconds(300), kNoCancel));
  auto plain = settings_for(kit, key);
  // Refused in perform by its scheme before curl is set up, so nothing needs to listen on this
  // port.
  plain.endpoint = "http://127.0.0.1:1/api/desktop/update";
  EXPECT_FALSE(check_endpoint(plain, "2.0.1", std::chrono::seconds(5), kNoCancel));
  auto untrusted = settings_for(kit, key);
  // An empty ca_file leaves curl with the system's authorities, which do not know the kit's. The
  // 204 set below would count as a success, so the failure has to come from the certificate check.
  untrusted.ca_file.clear();
  kit.route("/api/desktop/update", {{"status", 204}});
  EXPECT_FALSE(check_endpoint(untrusted, "2.0.1", std::chrono::seconds(5), kNoCancel));
}

// body_read tells whether at least one piece must have been reported, which separates a refusal at
// the headers from one after the download began.
struct DownloadCase {
  const char* name;
  nlohmann::json switches;
  bool tamper_signature;
  bool passes;
  bool body_read;
};

class PackageDownload : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(PackageDownload, HandsBackOnlyVerifiedBytes) {
  static HttpsKit kit;
  static MinisignKey key;
  const std::string package(200 * 1024, 'p');
  const std::string path = std::string("/") + GetParam().name + ".tar.gz";
  kit.serve(path, package, GetParam().switches);
  // The tampered case signs the right bytes for 2.1.1 while the description says 2.1.0, so only
  // the version in the signature is off.
  const std::string version = GetParam().tamper_signature ? "2.1.1" : "2.1.0";
  UpdateDescription update{"2.1.0", std::nullopt, kit.url(path),
                           base64(key.sign(package, "version:" + version + " file:Morphelio.tar.gz"))};
  auto settings = settings_for(kit, key);
  settings.max_package_bytes = 300 * 1024;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  int completions = 0;
  const DownloadEvents events{[&](std::size_t piece, std::optional<std::uint64_t> announced) {
                                received += piece;
                                total = announced;
                              },
                              [&] { ++completions; }};
  auto bytes = download_package(settings, update, events, kNoCancel);
  EXPECT_EQ(static_cast<bool>(bytes), GetParam().passes) << (bytes ? "" : bytes.error());
  if (bytes) {
    EXPECT_EQ(*bytes, package);
  }
  EXPECT_EQ(received > 0, GetParam().body_read);
  if (GetParam().passes) {
    EXPECT_EQ(received, package.size());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(total, GetParam().switches.value("mode", "") == "unsized" ? std::nullopt
                                                                        : std::optional<std::uint64_t>(package.size()));
    EXPECT_EQ(queries(kit).back()["accept"], "application/octet-stream");
  }
}

// NotFound and OverTheCap expect no piece at all, as take_header stops them before the body.
// TamperedBytes and CutShort do receive pieces, but the first fails on its signature and the
// second on a transfer that ends early, so neither may hand back any bytes.
INSTANTIATE_TEST_SUITE_P(
    Packages, PackageDownload,
    ::testing::Values(DownloadCase{"Sized", nlohmann::json::object(), false, true, true},
                      DownloadCase{"Unsized", {{"mode", "unsized"}}, false, true, true},
                      DownloadCase{"NotFound", {{"status", 404}}, false, false, false},
                      DownloadCase{"TamperedBytes", {{"mode", "wrong"}}, false, false, true},
                      DownloadCase{"SignedForAnotherVersion", nlohmann::json::object(), true, false, true},
                      DownloadCase{"OverTheCap", {{"mode", "oversize"}, {"extra", 200 * 1024}}, false, false, false},
                      DownloadCase{"CutShort", {{"mode", "cut"}}, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mph::update
