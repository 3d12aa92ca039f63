/*
 * Checks the folder lookups against real folders and environment variables. The fixture points
 * TMPDIR at a fresh folder for each test, so the private folder is made and judged there and not
 * in the machine's shared one. Variables are changed through a scoped guard that restores them,
 * since the environment belongs to the whole test process. The refusal and XDG tests run tables of
 * cases through the same assertions.
 */
#include "core/base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace mph::paths {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer getenv
  // gave.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was unset before is unset again, not left as an empty string.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

class PathsTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "mph-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Made canonical because private_temp_dir returns a canonical path, and the tests compare
    // against it directly.
    base_ = fs::canonical(pattern);
    private_ = base_ / ("morphelio-" + std::to_string(::geteuid()));
    env_.emplace("TMPDIR", base_.string());
  }
  void TearDown() override {
    // TMPDIR goes back to its old value before the folder it names is removed.
    env_.reset();
    fs::remove_all(base_);
  }
  unsigned mode(const fs::path& p) {
    // lstat, so that a link would show its own mode and not its target's.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  fs::path base_, private_;
  std::optional<ScopedEnv> env_;
};

TEST_F(PathsTemp, CreatesPrivateFolderEvenUnderATightUmask) {
  // A umask that strips the owner's write bit must not leave the folder unusable.
  mode_t old_mask = ::umask(0277);
  auto dir = private_temp_dir();
  ::umask(old_mask);
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, private_);
  EXPECT_TRUE(fs::is_directory(private_));
  EXPECT_EQ(mode(private_), 0700u);

  // The second call finds the folder in place and takes the EEXIST way, which checks it without
  // changing its mode.
  auto again = private_temp_dir();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, private_);
}

TEST_F(PathsTemp, ReturnsTheCanonicalFolderWhenTmpdirIsALink) {
  // The link lies beside the base, outside what TearDown removes, so the test has to remove it
  // itself.
  fs::create_directory_symlink(base_, base_.parent_path() / (base_.filename().string() + "-link"));
  const fs::path link = base_.parent_path() / (base_.filename().string() + "-link");
  // Overrides the fixture's TMPDIR for this test and puts it back before TearDown runs.
  ScopedEnv via_link("TMPDIR", link.string());
  auto dir = private_temp_dir();
  // Removed before the assertions, so a failed ASSERT_TRUE, which returns at once, leaves no link
  // behind.
  fs::remove(link);
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, private_);
}

// Each case puts something unfit at the private folder's path; the call must fail with a full
// sentence that names that path.
TEST_F(PathsTemp, RefusesAFolderOthersCouldReach) {
  struct Setup {
    const char* what;
    std::function<bool(const fs::path& dir, const fs::path& base)> make;  // false: cannot set up here
  };
  const Setup setups[] = {
      {"group and others may read",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         return ::chmod(dir.c_str(), 0755) == 0;
       }},
      {"mode 0701",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         return ::chmod(dir.c_str(), 0701) == 0;
       }},
      {"a symbolic link to a private folder",
       [](const fs::path& dir, const fs::path& base) {
         // The target itself has mode 0700 and the right owner, so the link is the only reason to
         // refuse it.
         fs::create_directory(base / "real");
         ::chmod((base / "real").c_str(), 0700);
         fs::create_directory_symlink(base / "real", dir);
         return true;
       }},
      {"a file", [](const fs::path& dir, const fs::path&) { return static_cast<bool>(std::ofstream(dir)); }},
      {"owned by another user",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         // The owner has to differ from the running user, so 65533 stands in when the test itself
         // runs as 65534.
         const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
         return ::chown(dir.c_str(), other, static_cast<gid_t>(-1)) == 0;  // only possible as root
       }},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.what);
    // Each case starts from an empty base, as the leftovers of the one before would get in its
    // way.
    fs::remove_all(base_);
    fs::create_directory(base_);
    // A case that cannot be set up is passed over, such as the change of owner without root.
    if (!setup.make(private_, base_)) continue;
    auto dir = private_temp_dir();
    ASSERT_FALSE(dir.ok());
    EXPECT_NE(dir.error().find(private_.string()), std::string::npos) << dir.error();
    EXPECT_TRUE(dir.error().ends_with('.')) << dir.error();
  }
}

// Relative, empty and unset variables must all give the folder under HOME. HOME is set in every
// case, so the account record is not consulted.
TEST(Paths, UserFoldersFollowXdgOnlyWhenAbsolute) {
  struct Case {
    const char* variable;
    std::function<Result<fs::path>()> folder;
    std::optional<std::string> xdg, home;
    std::string expected;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", data_dir, "/x/data", "/home/u", "/x/data/io.morphelio.Morphelio"},
      {"XDG_DATA_HOME", data_dir, "relative/data", "/home/u", "/home/u/.local/share/io.morphelio.Morphelio"},
      {"XDG_DATA_HOME", data_dir, "", "/home/u", "/home/u/.local/share/io.morphelio.Morphelio"},
      {"XDG_DATA_HOME", data_dir, std::nullopt, "/home/u", "/home/u/.local/share/io.morphelio.Morphelio"},
      {"XDG_STATE_HOME", state_dir, "/x/state", "/home/u", "/x/state/io.morphelio.Morphelio"},
      {"XDG_STATE_HOME", state_dir, "relative/state", "/home/u", "/home/u/.local/state/io.morphelio.Morphelio"},
      {"XDG_STATE_HOME", state_dir, std::nullopt, "/home/u", "/home/u/.local/state/io.morphelio.Morphelio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.xdg.value_or("(unset)"));
    ScopedEnv xdg(c.variable, c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = c.folder();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir->string(), c.expected);
  }
}

}  // namespace
}  // namespace mph::paths
