/*
 * Checks the request code through real files, argument lists and processes. Two tables drive
 * parse_request and launch_requests, comparing exact error sentences and the JSON of the resulting
 * actions. The Claiming fixture fills a request folder and looks both at what claim_requests_in
 * returns and at what it leaves on disk. One test forks two claimers over the same folder to show
 * that each file is read once.
 */
#include "core/quick/requests.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/quick/shared_folder.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::quick {
namespace {

namespace fs = std::filesystem;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The temporary stream closes at the end of the statement, so the file is complete when this
// returns. Inside this namespace the system call has to be written ::write.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct ReadCase {
  std::string text;
  std::string message;  // empty: reads
};

class RequestReading : public ::testing::TestWithParam<ReadCase> {};

// On success the reader's error text is streamed into the assertion, so a case that should read
// shows why it did not.
TEST_P(RequestReading, MessagesOfTheReader) {
  auto read = parse_request(GetParam().text);
  if (GetParam().message.empty()) {
    EXPECT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GetParam().message);
    EXPECT_EQ(read.kind(), FailureKind::InvalidArgument);
  }
}

// Pairs cases that differ in one detail. A doubled "x" reads, while a doubled known field does
// not. In the array form the tag is not counted: ["convert"] has length 0 and ["convert","a","b"]
// length 2, yet ["crop",1,2] reads despite its extra elements. An empty action object gives the
// same sentence as a missing top-level action would.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestReading,
    ::testing::Values(
        ReadCase{R"({"createdAt":1,"action":{"format":"png","action":"convert"},"files":[]})", ""},
        ReadCase{R"({"id":"x","createdAt":1.5,"action":{"action":"crop","files":[1]},"files":["/a"]})", ""},
        ReadCase{R"([1,["compress","smallest"],["/a"]])", ""}, ReadCase{R"([1,["crop",1,2],[]])", ""},
        ReadCase{R"({"createdAt":1,"action":{},"files":[]})", "missing field `action`"},
        ReadCase{R"({"createdAt":1,"action":[],"files":[]})", "missing field `action`"},
        ReadCase{R"({"createdAt":1,"action":{"action":"crop","action":"trim"},"files":[]})",
                 "duplicate field `action`"},
        ReadCase{R"({"createdAt":1,"action":{"action":"convert","format":"a","format":"b"},"files":[]})",
                 "duplicate field `format`"},
        ReadCase{R"({"createdAt":1,"action":{"action":"compress","preset":"a","preset":"b"},"files":[]})",
                 "duplicate field `preset`"},
        ReadCase{R"({"createdAt":1,"createdAt":2,"action":{"action":"crop"},"files":[]})",
                 "duplicate field `createdAt`"},
        ReadCase{R"({"createdAt":1,"action":{"action":"crop","x":1,"x":2},"files":[]})", ""},
        ReadCase{R"({"createdAt":1,"action":{"action":"Convert"},"files":[]})",
                 "unknown variant `Convert`, expected one of `convert`, `compress`, `crop`, `trim`, `open`"},
        ReadCase{R"({"createdAt":1,"action":{"action":5},"files":[]})",
                 "invalid type: integer `5`, expected variant identifier"},
        ReadCase{R"({"createdAt":1,"action":{"action":"convert"},"files":[]})", "missing field `format`"},
        ReadCase{R"({"createdAt":1,"action":{"action":"compress"},"files":[]})", "missing field `preset`"},
        ReadCase{R"({"createdAt":1,"action":["convert"],"files":[]})",
                 "invalid length 0, expected struct variant QuickAction::Convert with 1 element"},
        ReadCase{R"({"createdAt":1,"action":["compress"],"files":[]})",
                 "invalid length 0, expected struct variant QuickAction::Compress with 1 element"},
        ReadCase{R"({"createdAt":1,"action":["convert","a","b"],"files":[]})",
                 "invalid length 2, expected 1 element in sequence"},
        ReadCase{R"({"createdAt":1,"action":{"action":"convert","format":true},"files":[]})",
                 "invalid type: boolean `true`, expected a string"},
        ReadCase{R"({"createdAt":1,"action":"crop","files":[]})",
                 "invalid type: string \"crop\", expected internally tagged enum QuickAction"},
        ReadCase{R"({"createdAt":1,"action":{"action":"crop"}})", "missing field `files`"}));

// A request folder of the test's own, with an existing picture the requests can name.
class Claiming : public ::testing::Test {
 protected:
  Claiming() {
    folder_ = *shared::requests_folder();
    fs::create_directories(folder_);
    picture_ = (data_.base() / "photo.png").string();
    write(picture_, "png");
  }
  // The picture's path is pasted in unescaped, so it must hold no quote or backslash.
  // std::to_string writes six decimals, enough for ages given in whole seconds.
  std::string request(double created_at, const std::string& action = R"({"action":"crop"})") const {
    return "{\"createdAt\":" + std::to_string(created_at) + ",\"action\":" + action + ",\"files\":[\"" + picture_ +
           "\"]}";
  }

  // Declared first, so it exists before the constructor body asks for the folder and is destroyed
  // after the other members.
  testing::ScopedDataHome data_{"mph-claiming"};
  fs::path folder_;
  std::string picture_;
};

// Of the four names only "a.json" qualifies: ".b.json" starts with a dot, the suffix test is
// case-sensitive, and "d.txt" has another suffix. Comparing the whole listing also shows that no
// renamed copy of "a.json" stays behind.
TEST_F(Claiming, OnlyJsonNamesAreClaimedAndDeleted) {
  const double now = now_seconds();
  for (const char* name : {"a.json", ".b.json", "c.JSON", "d.txt"}) write(folder_ / name, request(now));
  auto claimed = claim_requests_in(folder_, now);
  ASSERT_EQ(claimed.size(), 1u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".b.json", "c.JSON", "d.txt"}));
}

// Each case is claimed on its own, and the folder must be empty afterwards whether the request ran
// or not, which also gives the next case a clean start.
TEST_F(Claiming, DroppedRequestsAreDeletedToo) {
  const double now = now_seconds();
  struct Case {
    std::string name, text;
    bool runs;
  };
  // The same now is used for writing and claiming, so the ages are fixed: 61 seconds is over the
  // limit of 60, 59 is under it, and the future request has an age of -100.
  const std::vector<Case> cases = {
      {"broken.json", "{not json", false},
      {"old.json", request(now - 61), false},
      {"recent.json", request(now - 59), true},
      {"epoch.json", request(1), false},
      {"future.json", request(now + 100), true},
      {"dotted.json", request(now, R"({"action":"convert","format":"jp.g"})"), false},
      {"preset.json", request(now, R"({"action":"compress","preset":"huge"})"), false},
  };
  for (const auto& c : cases) {
    write(folder_ / c.name, c.text);
    auto claimed = claim_requests_in(folder_, now);
    EXPECT_EQ(claimed.size(), c.runs ? 1u : 0u) << c.name;
    EXPECT_TRUE(fs::is_empty(folder_)) << c.name;
  }
}

// The request from 20 seconds ago comes first whatever its file name. The padded and capitalised
// payloads also show that claiming returns the normalised text.
TEST_F(Claiming, OldestFirstAndStable) {
  const double now = now_seconds();
  write(folder_ / "x.json", request(now - 10, R"({"action":"trim"})"));
  write(folder_ / "y.json", request(now - 20, R"({"action":"convert","format":" WEBP "})"));
  write(folder_ / "z.json", request(now - 10, R"({"action":"compress","preset":"Balanced"})"));
  auto claimed = claim_requests_in(folder_, now);
  ASSERT_EQ(claimed.size(), 3u);
  EXPECT_EQ(claimed[0].action.kind, QuickAction::Kind::Convert);
  EXPECT_EQ(claimed[0].action.payload, "webp");
  // x and z share a time: they keep the listing's order between them.
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(folder_)) listed.push_back(entry.path().string());
  EXPECT_TRUE(listed.empty());
  // The listing order of x and z is not known beforehand, so the test finds where trim landed and
  // expects the compress request in the other place.
  const bool x_first = claimed[1].action.kind == QuickAction::Kind::Trim;
  EXPECT_EQ(claimed[x_first ? 2 : 1].action.payload, "balanced");
}

// Each entry but the picture fails for its own reason: a relative path, a repeat, a path that does
// not exist and a folder. With only unusable entries left, the whole request is refused.
TEST_F(Claiming, FilesAreCheckedAndKeptOnce) {
  const fs::path sub = data_.base() / "folder";
  fs::create_directories(sub);
  QuickRequest request{{QuickAction::Kind::Crop, {}}, {"photo.png", picture_, picture_, "/no/such", sub.string()}};
  // validated takes its argument by value, so request is unchanged here and can be given other
  // files below.
  auto kept = validated(request);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->files, std::vector<std::string>{picture_});
  request.files = {"photo.png", sub.string()};
  EXPECT_FALSE(validated(request));
}

TEST_F(Claiming, TwoProcessesReadEachFileOnce) {
  const double now = now_seconds();
  for (int i = 0; i < 200; ++i) {
    // The raw string ends inside the format's value, and the number and closing quote follow: file
    // r7.json asks for format "f7". Each payload is thus unique and names the file it came from.
    write(folder_ / ("r" + std::to_string(i) + ".json"),
          request(now, R"({"action":"convert","format":"f)" + std::to_string(i) + "\"}"));
  }
  int pipes[2][2];
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    // The parent closes its write end before the next round, so the second child does not inherit
    // the first pipe's. An extra open write end would keep the read loop below from seeing the end
    // of the data.
    ASSERT_EQ(::pipe(pipes[c]), 0);
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    // The child reports through its pipe and leaves with _exit, which skips destructors and exit
    // handlers; otherwise the fixture and the test runner would be wound down in the child as
    // well.
    if (children[c] == 0) {
      std::string out;
      // All 200 lines together are 890 bytes (10 of 3, 90 of 4 and 100 of 5), which a Linux pipe
      // normally holds, so a child can finish before the parent starts reading.
      for (const auto& claimed : claim_requests_in(folder_, now)) out += claimed.action.payload + "\n";
      (void)!::write(pipes[c][1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(pipes[c][1]);
  }
  // A multiset, because a file read by both children must show up as two entries; a plain set
  // would hide it.
  std::multiset<std::string> seen;
  for (int c = 0; c < 2; ++c) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipes[c][0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipes[c][0]);
    int status = 0;
    ::waitpid(children[c], &status, 0);
    // Takes the text before each newline as one payload; anything after the last newline would be
    // ignored.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      seen.insert(text.substr(at, end - at));
    }
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.insert("f" + std::to_string(i));
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(fs::is_empty(folder_));
}

struct LaunchCase {
  std::string name;
  std::vector<std::string> args;  // after the program path; "@" stands for the picture, "file:@" for its address
  bool already_started;
  // An empty string differs from nothing: it expects a list of requests that has no entries.
  std::optional<std::string> expected;  // nothing: open the converter; else the actions, comma-joined
};

class LaunchArguments : public ::testing::TestWithParam<LaunchCase> {
 protected:
  testing::ScopedDataHome data_{"mph-launch-args"};
};

// The picture's name has a space, so its address carries an escape that must be decoded to find
// the file. The data folder serves as working folder, which is what lets the relative names
// resolve.
TEST_P(LaunchArguments, Requests) {
  const std::string picture = (data_.base() / "my photo.png").string();
  write(picture, "png");
  const auto address_on = [&picture](const char* host) {
    gchar* address = g_filename_to_uri(picture.c_str(), host, nullptr);
    std::string text = address;
    g_free(address);
    return text;
  };
  const std::map<std::string, std::string> stand_ins = {
      {"@", picture}, {"file:@", address_on(nullptr)}, {"file://elsewhere.example@", address_on("elsewhere.example")}};
  std::vector<std::string> argv = {"/app/Morphelio"};
  // Only an argument equal to a whole key is replaced; an "@" inside a longer argument stays as it
  // is.
  for (const auto& arg : GetParam().args) argv.push_back(stand_ins.contains(arg) ? stand_ins.at(arg) : arg);
  auto requests = launch_requests(argv, data_.base(), {}, GetParam().already_started);
  if (!GetParam().expected) {
    EXPECT_FALSE(requests);
    return;
  }
  ASSERT_TRUE(requests);
  std::string actions;
  for (const auto& request : *requests) {
    if (!actions.empty()) actions += ",";
    actions += request.action.to_json().dump();
    // Bare names come back as canonical paths, so this comparison needs a data folder whose own
    // path contains no links.
    EXPECT_EQ(request.files, std::vector<std::string>{picture});
  }
  EXPECT_EQ(actions, *GetParam().expected);
}

// "no_dashes" gets no files and does not fall back to opening the picture, because an action flag
// was present. In "same_file_twice" a path, an address and a relative name resolve to one
// canonical path, and one entry remains. "folder" resolves too, but a folder is not a regular
// file. "started_empty" and "plain" have the same empty arguments and differ just in
// already_started.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchArguments,
    ::testing::Values(
        LaunchCase{"convert", {"--mph-convert", "webp", "--", "@"}, false, R"({"action":"convert","format":"webp"})"},
        LaunchCase{"no_dashes", {"--mph-convert", "webp", "@"}, false, std::nullopt},
        LaunchCase{"unknown", {"--mph-shrink", "--", "@"}, false, std::nullopt},
        LaunchCase{"missing_value", {"--mph-convert"}, false, std::nullopt},
        LaunchCase{"ignored_before", {"--verbose", "--mph-crop", "--", "@"}, false, R"({"action":"crop"})"},
        LaunchCase{"compress",
                   {"--mph-compress", "Smallest", "--", "@"},
                   false,
                   R"({"action":"compress","preset":"smallest"})"},
        LaunchCase{"open", {"--mph-open", "--", "@"}, false, R"({"action":"open"})"},
        LaunchCase{"trim", {"--mph-trim", "--", "@"}, false, R"({"action":"trim"})"},
        LaunchCase{"started_empty", {}, true, ""}, LaunchCase{"plain", {}, false, std::nullopt},
        // Files named without an action join the converter's list, however they are named.
        LaunchCase{"bare_path", {"@"}, false, R"({"action":"open"})"},
        LaunchCase{"relative_path", {"my photo.png"}, false, R"({"action":"open"})"},
        LaunchCase{"dotted_path", {"./my photo.png"}, false, R"({"action":"open"})"},
        LaunchCase{"file_address", {"file:@"}, false, R"({"action":"open"})"},
        LaunchCase{"same_file_twice", {"@", "file:@", "--", "my photo.png"}, false, R"({"action":"open"})"},
        LaunchCase{"options_skipped", {"--automation", "@"}, false, R"({"action":"open"})"},
        LaunchCase{"missing_file", {"gone.png"}, false, std::nullopt}, LaunchCase{"folder", {"."}, false, std::nullopt},
        LaunchCase{"remote_address", {"https://example.com/my%20photo.png"}, false, std::nullopt},
        LaunchCase{"other_machine", {"file://elsewhere.example@"}, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mph::quick
