#include "core/base/native_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "tests/fakes/scoped_home.h"

namespace mph::native_log {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NativeLog, AddressesLoseTheirCredentialsAndQueries) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"Update check failed: https://updates.example/latest.json",
       "Update check failed: https://updates.example/latest.json"},
      {"GET https://user:hunter2@host.example/a/b failed", "GET https://***@host.example/a/b failed"},
      {"fetch https://host.example/dl?token=abc&x=1#part ended", "fetch https://host.example/dl?***#part ended"},
      {"(https://a:b@h.example?key=k) and http://plain.example/",
       "(https://***@h.example?***) and http://plain.example/"},
      // An "@" in the path is no user name.
      {"see https://host.example/users/@me", "see https://host.example/users/@me"},
      {"no address here", "no address here"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(redacted(c.line), c.expected);
  }
}

class NativeLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_state_ = old;
    ::unsetenv("XDG_STATE_HOME");
    saved_ = spdlog::default_logger();
    install();
  }
  void TearDown() override {
    spdlog::set_default_logger(saved_);
    if (old_state_) ::setenv("XDG_STATE_HOME", old_state_->c_str(), 1);
  }

  testing::ScopedHome home_{"mph-native-log"};
  std::optional<std::string> old_state_;
  std::shared_ptr<spdlog::logger> saved_;
};

TEST_F(NativeLogFile, LinesReachThePrivateStateFileWithTheirLevelAndNoSecret) {
  const fs::path folder = home_.path() / ".local" / "state" / "io.morphelio.Morphelio";
  ASSERT_EQ(file(), folder / "native.log");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  spdlog::warn("Update check failed: https://me:secret@updates.example/x?sig=s3cr3t");
  spdlog::error("a runtime task threw");
  spdlog::debug("below the level");
  // Flushed as written: read back without closing the logger.
  const std::string text = read_all(*file());
  EXPECT_NE(text.find("[warning] Update check failed: https://***@updates.example/x?***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[error] a runtime task threw\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_EQ(text.find("below the level"), std::string::npos) << text;
}

TEST_F(NativeLogFile, TheFileStaysUnderItsCapWithOneOlderCopy) {
  const std::string line(1000, 'x');
  for (std::size_t written = 0; written < 3 * kFileCap; written += line.size()) spdlog::info("{}", line);
  const fs::path current = *file();
  const fs::path older = current.parent_path() / "native.1.log";
  EXPECT_LE(fs::file_size(current), kFileCap);
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(older), kFileCap);
  EXPECT_GT(fs::file_size(older), kFileCap / 2);
  EXPECT_FALSE(fs::exists(current.parent_path() / "native.2.log"));
}

}  // namespace
}  // namespace mph::native_log
