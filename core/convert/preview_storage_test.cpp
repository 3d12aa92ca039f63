#include "core/convert/preview_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "core/base/paths.h"
#include "core/base/temp_names.h"
#include "core/base/uuid.h"

namespace mph::preview_storage {
namespace {

namespace fs = std::filesystem;

// value() throws when there is no private folder, so the test fails there instead of going on with
// an empty path.
fs::path temp_dir() { return paths::private_temp_dir().value(); }

// Files and folders made for one case, gone afterwards.
struct Scratch {
  std::vector<fs::path> made;
  // Runs in reverse, so a nested file goes before its folder. Removing a link removes the link
  // alone, which matters for the alias that points at the whole temporary folder. Errors are
  // dropped because a destructor must not throw.
  ~Scratch() {
    std::error_code ignored;
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove_all(*it, ignored);
  }
  fs::path file(const fs::path& path) {
    // The stream is a temporary, so the file is written and closed before its path is returned.
    std::ofstream(path) << "x";
    made.push_back(path);
    return path;
  }
  fs::path folder(const fs::path& path) {
    fs::create_directories(path);
    made.push_back(path);
    return path;
  }
  fs::path link(const fs::path& target, const fs::path& path) {
    fs::create_symlink(target, path);
    made.push_back(path);
    return path;
  }
};

// A new UUID for each call keeps the file, link and folder that share the prefix from colliding.
std::string owned_name() { return std::string(temp_names::kOwnedFilePrefix) + new_uuid_v4() + ".png"; }

TEST(OwnedPreview, OnlyPrefixedRegularFilesDirectlyInTheTemporaryFolder) {
  Scratch scratch;
  const fs::path owned = scratch.file(temp_dir() / owned_name());
  const fs::path unprefixed = scratch.file(temp_dir() / ("other-" + new_uuid_v4() + ".png"));
  // The target is an accepted file and the link's name has the prefix, so being a link is the one
  // thing left to refuse.
  const fs::path link = scratch.link(owned, temp_dir() / owned_name());
  const fs::path sub = scratch.folder(temp_dir() / ("sub-" + new_uuid_v4()));
  const fs::path nested = scratch.file(sub / owned_name());
  const fs::path folder = scratch.folder(temp_dir() / owned_name());
  // The temporary folder spelled through a link of its own still names the same files.
  const fs::path alias = scratch.link(temp_dir(), fs::temp_directory_path() / ("mph-alias-" + new_uuid_v4()));
  // Counts as outside as long as the private folder is not the system temporary folder itself.
  const fs::path outside = scratch.file(fs::temp_directory_path() / owned_name());

  const struct {
    std::string path;
    bool owned;
    const char* why;
  } cases[] = {
      {owned.string(), true, "a prefixed regular file"},
      {(alias / owned.filename()).string(), true, "reached through a linked parent"},
      {(sub / ".." / owned.filename()).string(), true, "a parent spelled with .."},
      {unprefixed.string(), false, "no prefix"},
      {link.string(), false, "a link named with the prefix"},
      {nested.string(), false, "in a subfolder"},
      {folder.string(), false, "a folder"},
      {(temp_dir() / owned_name()).string(), false, "does not exist"},
      {outside.string(), false, "in another folder"},
      {owned.filename().string(), false, "relative"},
      {"", false, "empty"},
  };
  // EXPECT lets the loop go on, so one run reports all the failing rows.
  for (const auto& c : cases) EXPECT_EQ(is_owned_preview(c.path), c.owned) << c.why << ": " << c.path;
}

TEST(OwnedPreview, AFileOfAnotherUserIsNotOwned) {
  Scratch scratch;
  const fs::path mine = scratch.file(temp_dir() / owned_name());
  // Seen from another user, the same file belongs to someone else.
  EXPECT_TRUE(is_owned_preview(mine.string(), ::geteuid()));
  // The user is a parameter, so the refusal can be tested without root rights or a change of
  // owner.
  EXPECT_FALSE(is_owned_preview(mine.string(), ::geteuid() + 1));
}

TEST(AvailableBytes, BlocksTimesFragmentSaturating) {
  const auto with = [](std::uint64_t blocks, std::uint64_t fragment) {
    return available_bytes_with([=](const char*, struct statvfs* info) {
      *info = {};
      info->f_bavail = blocks;
      info->f_frsize = fragment;
      // Using this field by mistake would turn the first case into 10 * 1 = 10 instead of 10 *
      // 4096 = 40960.
      info->f_bsize = 1;  // never the one that counts
      return 0;
    });
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(with(10, 4096), 40960u);
  EXPECT_EQ(with(0, 4096), 0u);
  // Unchecked, this product would wrap to 2^64 - 4, so close to the maximum that only an exact
  // comparison notices. The next one would wrap to 1.
  EXPECT_EQ(with(kMax / 2, 4), kMax) << "overflow must saturate, not wrap";
  EXPECT_EQ(with(kMax, kMax), kMax);
  // A failing statistics call gives no value, which is different from zero free bytes.
  EXPECT_EQ(available_bytes_with([](const char*, struct statvfs*) { return -1; }), std::nullopt);
  EXPECT_TRUE(available_bytes()) << "the real temporary folder has statistics";
}

TEST(PreviewFailure, EachClassAndItsWarning) {
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  auto logger = std::make_shared<spdlog::logger>("preview-storage-test", sink);
  logger->set_level(spdlog::level::warn);
  auto previous = spdlog::default_logger();
  // The default logger belongs to the whole process, so the previous one is kept and put back at
  // the end.
  spdlog::set_default_logger(logger);

  // Exactly the threshold counts as enough, because below_threshold compares strictly; one byte
  // less is already short.
  const std::optional<std::uint64_t> plenty = kThresholdBytes;
  const std::optional<std::uint64_t> short_by_one = kThresholdBytes - 1;
  const struct {
    std::string detail;
    std::optional<std::uint64_t> free;
    std::string_view sentence;
  } cases[] = {
      {"av_interleaved_write_frame(): No Space Left on device", plenty, kDiskSentence},
      {"Disk quota exceeded", plenty, kDiskSentence},
      {"any text at all", short_by_one, kDiskSentence},
      {"convert: UnableToWriteBlob `out.png'", plenty, kWriteSentence},
      {"out.png: Permission denied", std::nullopt, kWriteSentence},
      {"cache resources exhausted `big.jpg'", plenty, kTooLargeSentence},
      {"memory allocation failed", plenty, kTooLargeSentence},
      {"width exceeds limit", plenty, kTooLargeSentence},
      {"improper image header `x.jpg'", plenty, kDecodeSentence},
      {"", std::nullopt, kDecodeSentence},
      // Disk space is judged before the write problem it causes.
      {"UnableToWriteBlob: no space left", plenty, kDiskSentence},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so a message from an earlier row cannot satisfy the checks.
    log.str("");
    EXPECT_EQ(failure(c.detail, c.free), c.sentence) << c.detail;
    logger->flush();
    // The log keeps the detail in its original case, although the sentence is chosen from a
    // lowered copy.
    EXPECT_NE(log.str().find("Preview generation failed: " + c.detail), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("app_lib::preview_storage"), std::string::npos);
  }
  // The error level lies above warning, so the next call must write nothing.
  logger->set_level(spdlog::level::err);
  log.str("");
  failure("quiet", plenty);
  EXPECT_EQ(log.str(), "") << "nothing is written when warnings are off";
  // The sink refers to the local `log`, so leaving this logger installed would let later messages
  // write to a destroyed stream.
  spdlog::set_default_logger(previous);
}

}  // namespace
}  // namespace mph::preview_storage
