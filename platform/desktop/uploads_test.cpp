/*
 * Tests a store that collects an upload's bytes under a token and hands them out once, whole. A
 * posted part goes through begin, append and end_part, and next_part then yields the waiting part
 * whose turn has come, so one finished part can set off a chain of others. An upload written to a
 * file takes another way, through begin_written, written and fill, to the same claim. Time is a
 * plain value that the tests pass in and move by hand, so expiry needs no sleeping.
 */
#include "platform/desktop/uploads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace mph::desktop {
namespace {

// Lower-case hex with dashes is the accepted form; the path cases below refuse the same digits in
// upper case or without dashes.
constexpr const char* kToken = "0f8e2c4a-1b3d-4e5f-9a7b-6c5d4e3f2a1b";
const std::string kPath = std::string(kUploadPath) + kToken;
using Bytes = std::vector<std::uint8_t>;

// An offset may equal the total, as in 10 of 10 or 0 of 0, but 11 of 10 is refused. Both
// parameters must appear exactly once, in either order, with nothing beside them. Their values are
// bare decimal digits that fit 64 bits, so a sign, a 0x prefix or a 23-digit number gives nullopt.
TEST(Uploads, ReadsOnlyAnUploadsPathAndQuery) {
  struct Case {
    std::string path;
    std::string query;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> part;
  } cases[] = {
      {kPath, "offset=0&total=10", std::pair<std::uint64_t, std::uint64_t>{0, 10}},
      {kPath, "total=10&offset=10", std::pair<std::uint64_t, std::uint64_t>{10, 10}},
      {kPath, "offset=0&total=0", std::pair<std::uint64_t, std::uint64_t>{0, 0}},
      {kPath, "offset=11&total=10", std::nullopt},
      {kPath, "offset=0", std::nullopt},
      {kPath, "", std::nullopt},
      {kPath, "offset=0&total=10&offset=0", std::nullopt},
      {kPath, "offset=0&total=10&path=/etc", std::nullopt},
      {kPath, "offset=-1&total=10", std::nullopt},
      {kPath, "offset=+1&total=10", std::nullopt},
      {kPath, "offset=0x1&total=10", std::nullopt},
      {kPath, "offset=0&total=99999999999999999999999", std::nullopt},
      {kPath, "offset&total=10", std::nullopt},
      {"/__quorvex_upload__/0F8E2C4A-1B3D-4E5F-9A7B-6C5D4E3F2A1B", "offset=0&total=1", std::nullopt},
      {"/__quorvex_upload__/0f8e2c4a1b3d4e5f9a7b6c5d4e3f2a1b", "offset=0&total=1", std::nullopt},
      {kPath + "/x", "offset=0&total=1", std::nullopt},
      {"/__quorvex_upload__/../index.html", "offset=0&total=1", std::nullopt},
      {std::string("/index.html/") + kToken, "offset=0&total=1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto part = upload_part(c.path, c.query);
    // Asserting that both agree on having a value makes the dereference of c.part below valid,
    // since only cases with a parsed part get past the continue.
    ASSERT_EQ(part.has_value(), c.part.has_value()) << c.path << "?" << c.query;
    if (!part) continue;
    EXPECT_EQ(part->token, kToken);
    EXPECT_EQ(std::pair(part->offset, part->total), *c.part) << c.query;
  }
}

// GoogleTest builds a new fixture for each test, so each starts with an empty store; a test that
// loops over cases has to clear the store itself.
struct UploadStore : ::testing::Test {
  Uploads uploads;
  Uploads::Clock::time_point now{};
  std::vector<std::string> told;  // what became of the parts that waited: "read <offset>" or "refused <offset>"

  // A part that waits its turn, then is read whole as the window's own would be.
  struct Part final : WaitingPart {
    UploadStore& store;
    std::uint64_t offset;
    Bytes body;
    bool done = false;
    Part(UploadStore& of, std::uint64_t at, Bytes bytes) : store(of), offset(at), body(std::move(bytes)) {}
    // A waiting part gets no call when it is refused, it is merely destroyed. Dying with done
    // still false is therefore what counts as a refusal.
    ~Part() override {
      if (!done) store.told.push_back("refused " + std::to_string(offset));
    }
    void read(const std::shared_ptr<Upload>& upload) override {
      // Set before anything else, so that the destructor doesn't report a part that was read as
      // refused.
      done = true;
      store.told.push_back("read " + std::to_string(offset));
      // This ends the part and may start the next waiting one from inside the call. The entry in
      // told is written first, so the list keeps the order of reading.
      store.read(upload, body);
    }
  };

  void read(const std::shared_ptr<Upload>& upload, const Bytes& body) {
    // The result of append becomes the verdict of end_part, so bytes that don't fit fail the part.
    // The next part can only be asked for after that.
    upload->end_part(upload->append(body.data(), body.size()), now);
    if (auto next = upload->next_part()) next->read(upload);
  }

  // Posts one part, read whole at once or when its turn comes; false when the store refused it.
  bool post(std::uint64_t offset, std::uint64_t total, const Bytes& body, std::string token = kToken) {
    // There are three outcomes: no upload means refused, now means the part is read here, and
    // otherwise it has to wait for its turn.
    auto begun = uploads.begin(UploadPart{std::move(token), offset, total}, now);
    if (!begun.upload) return false;
    if (begun.now) {
      const bool fits = begun.upload->append(body.data(), body.size());
      begun.upload->end_part(fits, now);
      if (auto next = begun.upload->next_part()) next->read(begun.upload);
      return fits;
    }
    // Part keeps its own copy of the body, as it is read after this call has returned. True here
    // means only that the part was accepted; told shows what became of it.
    begun.upload->wait(offset, std::make_unique<Part>(*this, offset, body));
    return true;
  }
};

// Two bytes at offset 0 and three at offset 2 make up the total of 5. The claim takes the upload
// out of the store, so a second one finds nothing.
TEST_F(UploadStore, PartsInOrderMakeTheBytesClaimedOnce) {
  ASSERT_TRUE(post(0, 5, {0, 1}));
  ASSERT_TRUE(post(2, 5, {254, 255, 7}));
  EXPECT_EQ(uploads.claim(kToken, now), (Bytes{0, 1, 254, 255, 7}));
  EXPECT_EQ(uploads.claim(kToken, now), std::nullopt);
  EXPECT_TRUE(uploads.empty());
}

TEST_F(UploadStore, AnEmptyUploadIsEmptyBytesNotNone) {
  ASSERT_TRUE(post(0, 0, {}));
  EXPECT_EQ(uploads.claim(kToken, now), Bytes{});
}

// After two bytes of 4 the only part that fits starts at 2, has the total 4 and brings at most two
// bytes. The last case would reach 2 + 3 = 5. A bad part also costs the bytes already held.
TEST_F(UploadStore, APartThatDoesNotFitDropsTheUpload) {
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t total;
    Bytes body;
  } cases[] = {
      {"an overlap", 1, 4, {9}},
      {"another total", 2, 5, {9, 9}},
      {"the same start again", 0, 4, {9}},
      {"more than the total", 2, 4, {9, 9, 9}},
  };
  for (const auto& c : cases) {
    uploads.clear();
    ASSERT_TRUE(post(0, 4, {1, 2}));
    EXPECT_FALSE(post(c.offset, c.total, c.body)) << c.what;
    EXPECT_EQ(uploads.claim(kToken, now), std::nullopt) << c.what;
  }
}

TEST_F(UploadStore, WaitingPartsAreReadOnceTheOnesBeforeThemHaveBeen) {
  auto first = uploads.begin(UploadPart{kToken, 0, 6}, now);
  ASSERT_TRUE(first.upload && first.now);
  // One byte is in but end_part hasn't been called, so the first part is still being read and the
  // two posted next must wait, though they arrive in reverse order.
  ASSERT_TRUE(first.upload->append(Bytes{1}.data(), 1));
  ASSERT_TRUE(post(4, 6, {5, 6}));
  ASSERT_TRUE(post(2, 6, {3, 4})) << "a part while the one before it is being read waits";
  EXPECT_TRUE(told.empty());
  // The second byte ends the first part at offset 2, which releases the part waiting there; that
  // one ends at 4 and releases the last.
  read(first.upload, {2});
  EXPECT_EQ(told, (std::vector<std::string>{"read 2", "read 4"}));
  EXPECT_EQ(uploads.claim(kToken, now), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(UploadStore, WaitingPartsAreRefusedWhenTheUploadCannotBeCompleted) {
  struct Case {
    const char* what;
    std::function<void(UploadStore&, const std::shared_ptr<Upload>&)> then;
  } cases[] = {
      {"an overlap",
       [](UploadStore& s, const auto& first) {
         // Three bytes from offset 0 end at 3, beyond the start of the part waiting at 2, so no
         // waiting part can follow on.
         s.read(first, {1, 2, 3});
       }},
      {"a part that failed",
       [](UploadStore& s, const auto& first) {
         first->end_part(false, s.now);
         if (auto next = first->next_part()) next->read(first);
       }},
      {"the same offset twice",
       [](UploadStore& s, const auto&) {
         // The newcomer is turned away before a Part is made for it, which is why told holds
         // "refused 2" once and not twice.
         EXPECT_FALSE(s.post(2, 6, {3, 4}));
       }},
      {"a second start", [](UploadStore& s, const auto&) { EXPECT_FALSE(s.post(0, 6, {1})); }},
      {"a claim before the end",
       [](UploadStore& s, const auto&) { EXPECT_EQ(s.uploads.claim(kToken, s.now), std::nullopt); }},
      {"the window's uploads cleared", [](UploadStore& s, const auto&) { s.uploads.clear(); }},
      {"left alone too long", [](UploadStore& s, const auto&) { s.uploads.sweep(s.now + Uploads::kKept * 2); }},
  };
  for (const auto& c : cases) {
    uploads.clear();
    auto first = uploads.begin(UploadPart{kToken, 0, 6}, now).upload;
    ASSERT_TRUE(first);
    ASSERT_TRUE(post(4, 6, {5, 6}));
    ASSERT_TRUE(post(2, 6, {3, 4}));
    told.clear();
    c.then(*this, first);
    // The order in which waiting parts are dropped is left open, so it is sorted away. The test
    // still holds first here, so they are let go without waiting for the Upload itself to be
    // destroyed.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"refused 2", "refused 4"})) << c.what;
    EXPECT_EQ(uploads.claim(kToken, now), std::nullopt) << c.what;
  }
}

TEST_F(UploadStore, AGapIsNeverClaimed) {
  EXPECT_FALSE(post(2, 4, {3, 4})) << "a later part before the first";
  ASSERT_TRUE(post(0, 4, {1, 2}));
  // Byte 2 is missing between the parts, so this one waits for a predecessor that never comes,
  // until the claim refuses it.
  ASSERT_TRUE(post(3, 4, {9}));
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(uploads.claim(kToken, now), std::nullopt);
  EXPECT_EQ(told, std::vector<std::string>{"refused 3"});
}

TEST_F(UploadStore, AReadThatFailedHandsNothingOut) {
  auto upload = uploads.begin(UploadPart{kToken, 0, 2}, now).upload;
  ASSERT_TRUE(upload && upload->append(Bytes{1, 2}.data(), 2));
  // Both bytes of 2 are in, yet the failed end outweighs a full count.
  upload->end_part(false, now);
  EXPECT_EQ(uploads.claim(kToken, now), std::nullopt);
}

TEST_F(UploadStore, UploadsLeftAloneExpireAndOthersStay) {
  const std::string other = "11111111-2222-4333-8444-555555555555";
  ASSERT_TRUE(post(0, 2, {1}));
  ASSERT_TRUE(post(0, 1, {5}, other));
  now += Uploads::kKept - std::chrono::seconds(1);
  // Each part read keeps its upload for another while.
  ASSERT_TRUE(post(1, 2, {2}));
  // The clock is now one second past kKept for the other upload, but only two seconds past the
  // last part of this one.
  now += std::chrono::seconds(2);
  uploads.sweep(now);
  EXPECT_EQ(uploads.claim(other, now), std::nullopt);
  EXPECT_EQ(uploads.claim(kToken, now), (Bytes{1, 2}));
  ASSERT_TRUE(post(0, 1, {3}));
  now += Uploads::kKept + std::chrono::seconds(1);
  // No sweep ran before this claim, so claim checks the age by itself.
  EXPECT_EQ(uploads.claim(kToken, now), std::nullopt);
}

TEST_F(UploadStore, ATotalThatCannotBeHeldIsRefused) {
  EXPECT_EQ(uploads.begin(UploadPart{kToken, 0, std::numeric_limits<std::uint64_t>::max()}, now).upload, nullptr);
  EXPECT_TRUE(uploads.empty());
}

// A written upload: its bytes come from its file in one piece, and nothing is claimed before they have.
TEST_F(UploadStore, AWrittenUploadIsClaimedOnceItsFileHasBeenRead) {
  // The read end of a pipe serves as the file because the store only needs a descriptor here; the
  // bytes are given to fill directly.
  const auto a_file = [] {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    return ends[0];
  };
  const int file = a_file();
  ASSERT_TRUE(uploads.begin_written(kToken, 3, file, now));
  EXPECT_FALSE(uploads.begin_written(kToken, 3, a_file(), now)) << "a token taken";
  EXPECT_FALSE(uploads.begin_written("not-a-token", 3, a_file(), now));
  const auto read = uploads.written(kToken, now);
  ASSERT_TRUE(read);
  EXPECT_NE(read->first, file) << "the caller gets a descriptor of its own";
  EXPECT_EQ(read->second, 3U);
  ::close(read->first);
  // A claim for another token must leave this upload alone, as the fill below shows.
  EXPECT_EQ(uploads.claim("11111111-2222-4333-8444-555555555555", now), std::nullopt);
  ASSERT_TRUE(uploads.fill(kToken, {7, 8, 9}, now));
  EXPECT_EQ(uploads.written(kToken, now), std::nullopt) << "its file is gone";
  EXPECT_EQ(uploads.claim(kToken, now), (Bytes{7, 8, 9}));

  // Bytes short of the total let the upload go; so do a claim before its file was read and a posted part.
  ASSERT_TRUE(uploads.begin_written(kToken, 3, a_file(), now));
  EXPECT_FALSE(uploads.fill(kToken, {7, 8}, now));
  EXPECT_EQ(uploads.claim(kToken, now), std::nullopt);
  ASSERT_TRUE(uploads.begin_written(kToken, 1, a_file(), now));
  EXPECT_EQ(uploads.claim(kToken, now), std::nullopt);
  // The early claim has already removed the upload, so there is nothing left to fill.
  EXPECT_FALSE(uploads.fill(kToken, {1}, now));
  ASSERT_TRUE(uploads.begin_written(kToken, 1, a_file(), now));
  EXPECT_FALSE(post(0, 1, {1}));
  EXPECT_EQ(uploads.written(kToken, now), std::nullopt);
}

}  // namespace
}  // namespace mph::desktop
