#include "core/convert/output_commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "core/base/instance_records.h"
#include "core/base/paths.h"
#include "core/base/uuid.h"
#include "core/convert/temp_files.h"
#include "core/jobs/conversion_jobs.h"
#include "core/jobs/output_names.h"
#include "tests/fakes/eventually.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::convert {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class OutputCommit : public ::testing::Test {
 protected:
  // A private temporary folder of the test's own: some sources carry an old date on purpose, and an
  // application starting meanwhile would sweep them from the shared one as leftovers.
  testing::ScopedTmpdir tmpdir_{"mph-commit"};

  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("mph-commit-" + new_uuid_v4());
    fs::create_directory(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A source file of `size` bytes of `fill`: a converter-owned one in the private temporary folder, or
  // with `at`, a plain file there.
  fs::path source(std::size_t size, char fill, std::optional<fs::path> at = std::nullopt) {
    auto path = at ? Result<std::string>(at->string()) : write_temp_file({}, "bin");
    EXPECT_TRUE(path);
    std::ofstream out(*path, std::ios::binary);
    std::string block(1 << 20, fill);
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    sources_.push_back(*path);
    return *path;
  }

  std::vector<fs::path> staging_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename().string().starts_with(".morphelio-")) found.push_back(entry.path());
    }
    return found;
  }

  static std::vector<fs::path> staging_files_in(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(".morphelio-")) found.push_back(entry.path());
    }
    return found;
  }

  // The staging files being written in the folder, named or not, as this process's descriptors see them.
  std::vector<fs::path> files_being_staged() const {
    std::vector<fs::path> found;
    std::error_code error;
    const fs::path folder = fs::canonical(folder_);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
      const fs::path target = fs::read_symlink(entry.path(), error);
      if (error || target.parent_path() != folder) continue;
      const std::string name = target.filename().string();
      if (name.starts_with(".morphelio-") || name.starts_with("#")) found.push_back(entry.path());
    }
    return found;
  }

  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  static struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  // A user attribute and a modification time in the past, or false where the file system refuses the
  // attribute.
  static bool mark(const fs::path& path) {
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return ::setxattr(path.c_str(), "user.mph-test", "kept", 4, 0) == 0;
  }

  static std::string attribute_of(const fs::path& path) {
    char value[16] = {};
    const ssize_t n = ::getxattr(path.c_str(), "user.mph-test", value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
  }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ~OutputCommit() override {
    for (const auto& path : sources_) fs::remove(path);
  }

  fs::path folder_;
  std::vector<fs::path> sources_;
};

TEST_F(OutputCommit, ReplacesTheDestinationAndKeepsTheSource) {
  const fs::path destination = folder_ / "out.bin";
  std::ofstream(destination) << "old";
  ::chmod(destination.c_str(), 0640);
  const fs::path from = source(10, 'n');
  auto done = commit_completed_file("main", std::nullopt, from, destination);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(contents(destination), std::string(10, 'n'));
  EXPECT_TRUE(fs::exists(from));
  EXPECT_TRUE(staging_files().empty());
  EXPECT_EQ(mode_of(destination), 0640u) << "the replaced file's mode, not the private source's";
}

// A right-click output is saved over its placeholder while that is there; one the user took away (deleted,
// or moved to the Trash) stays away, and the save ends as cancelled, with nothing left beside it. The
// placeholder's copy in the Trash is never touched. Both with a copy of a plain file and with a
// converter-owned file that takes the destination's name itself.
TEST_F(OutputCommit, AHeldPlaceholderIsReplacedOnlyWhileItIsThere) {
  const fs::path trash = folder_ / "Trash";
  fs::create_directory(trash);
  for (const bool owned : {true, false}) {
    SCOPED_TRACE(owned ? "converter-owned source" : "plain source");
    const fs::path there = folder_ / "kept.png", taken = folder_ / "taken.png";
    for (const auto& placeholder : {there, taken}) std::ofstream(placeholder).flush();
    fs::rename(taken, trash / "taken.png");
    const auto from = [&] { return owned ? source(6, 'n') : source(6, 'n', folder_ / "plain.bin"); };

    auto saved = commit_completed_file("main", std::nullopt, from(), there, nullptr, Placement::OverHeldPlaceholder);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(contents(there), std::string(6, 'n'));

    auto refused = commit_completed_file("main", std::nullopt, from(), taken, nullptr, Placement::OverHeldPlaceholder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), FailureKind::Cancelled);
    EXPECT_FALSE(fs::exists(taken));
    EXPECT_EQ(fs::file_size(trash / "taken.png"), 0u);
    EXPECT_TRUE(staging_files().empty());
    fs::remove(there);
    fs::remove(trash / "taken.png");
  }
}

// A new file gets what any new file of the user's would get, never the owner-only mode it was staged with.
TEST_F(OutputCommit, ANewFileGetsTheModeOfTheUmask) {
  const fs::path from = source(10, 'n');
  for (const auto& [mask, expected] : {std::pair<mode_t, mode_t>{022, 0644}, {027, 0640}, {077, 0600}}) {
    const mode_t previous = ::umask(mask);
    const fs::path destination = folder_ / ("new-" + std::to_string(mask));
    auto done = commit_completed_file("main", std::nullopt, from, destination);
    ::umask(previous);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(mode_of(destination), expected) << "umask " << std::oct << mask;
  }
}

// Through a link, the file the link leads to is the one replaced in the user's eyes: its mode is kept, and
// the target itself is left as it was.
TEST_F(OutputCommit, ALinkedDestinationKeepsItsTargetsMode) {
  const fs::path target = folder_ / "target.bin", link = folder_ / "link.bin";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0604);
  fs::create_symlink(target, link);
  ASSERT_TRUE(commit_completed_file("main", std::nullopt, source(3, 'n'), link));
  EXPECT_EQ(mode_of(link), 0604u);
  EXPECT_EQ(contents(target), "old");
}

// A save cut short by the end of the process leaves its staging name recorded: the next start removes
// that file, and nothing a record names that is not a staging file.
TEST_F(OutputCommit, AStartRemovesTheStagingFilesADeadInstanceLeft) {
  const fs::path records = folder_ / "records", dead = records / "999999999.1";
  fs::create_directories(dead);
  const fs::path left = folder_ / ".morphelio-Ab12Cd", other = folder_ / "keep.bin";
  std::ofstream(left) << "partial";
  std::ofstream(other) << "mine";
  std::ofstream(dead / "staging-.morphelio-Ab12Cd") << left.string();
  std::ofstream(dead / "staging-.morphelio-Zz99Yy") << other.string();
  instance_records::use_root(records);
  remove_stale_staging_files();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(dead)) << "the dead instance's records went with it";
}

TEST_F(OutputCommit, FailuresLeaveNothingBehind) {
  const fs::path from = source(10, 'n');
  auto no_folder = commit_completed_file("main", std::nullopt, from, folder_ / "missing" / "out.bin");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("No such file or directory (os error 2) at path \""));
  EXPECT_EQ(commit_completed_file("main", std::nullopt, from, "out.bin").error(), "Missing destination directory");

  const fs::path destination = folder_ / "out.bin";
  auto unreadable = commit_completed_file("main", std::nullopt, folder_ / "no-such-source", destination);
  EXPECT_EQ(unreadable.error(), "Could not stage converted file");
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(staging_files().empty());
}

// A name another window's job holds (a right-click output reserved beside its source) is never replaced:
// the save takes the next name that is neither there nor held, and lets it go again once saved. The
// window's own reservation is where its result belongs.
TEST_F(OutputCommit, ANameAnotherJobHoldsIsLeftToIt) {
  struct Case {
    const char* name;
    const char* holder;              // who holds "song.mp3" before the save; empty: nobody
    std::vector<std::string> there;  // files already in the folder
    std::vector<std::string> held;   // further names the other window holds
    std::string saved;               // where the result lands
  };
  for (const auto& c : {
           Case{"nobody holds it", "", {"song.mp3"}, {}, "song.mp3"},
           Case{"the window's own reservation", "main", {"song.mp3"}, {}, "song.mp3"},
           Case{"a right-click job's reservation", "quick", {"song.mp3"}, {}, "song (2).mp3"},
           Case{"reserved, not made yet", "quick", {}, {}, "song (2).mp3"},
           Case{"the next names taken too", "quick", {"song.mp3", "song (2).mp3"}, {"song (3).mp3"}, "song (4).mp3"},
       }) {
    SCOPED_TRACE(c.name);
    for (const auto& name : c.there) std::ofstream(folder_ / name) << "";
    const fs::path destination = folder_ / "song.mp3";
    const auto hold = [](const std::string& label, const fs::path& path) {
      return output_names::hold_first(
          label, "", [&](std::uint32_t n) { return n == 0 ? std::optional(path) : std::nullopt; },
          [](const fs::path&) { return 0; }, "taken");
    };
    if (*c.holder) {
      ASSERT_TRUE(hold(c.holder, destination));
    }
    for (const auto& name : c.held) ASSERT_TRUE(hold("quick", folder_ / name));

    auto done = commit_completed_file("main", std::nullopt, source(10, 'n'), destination);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, folder_ / c.saved);
    EXPECT_EQ(contents(folder_ / c.saved), std::string(10, 'n'));
    if (c.saved != "song.mp3" && fs::exists(destination)) {
      EXPECT_EQ(contents(destination), "") << "the other job's file is untouched";
    }
    EXPECT_EQ(output_names::holds("main", *done), std::string(c.holder) == "main") << "a save lets its own name go";
    EXPECT_TRUE(staging_files().empty());

    output_names::release_window("main");
    output_names::release_window("quick");
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
  }
}

// Several results of one conversion land as a set: a replaced file is replaced, a name another window holds
// is left to it (only that result takes the next name), and files that name each other keep their names in
// a folder of their own when any of the names is taken there.
TEST_F(OutputCommit, SeveralResultsLandAsOneSet) {
  struct Case {
    const char* name;
    std::optional<std::string> together;
    std::vector<std::string> there;  // files already in the folder
    std::vector<std::string> held;   // names another window holds
    std::vector<std::string> saved;  // where "a.md" and "a-media-1.png" land
  };
  for (const auto& c : {
           Case{"free names", std::nullopt, {}, {}, {"a.md", "a-media-1.png"}},
           Case{"one replaced", std::nullopt, {"a-media-1.png"}, {}, {"a.md", "a-media-1.png"}},
           Case{"one held elsewhere", std::nullopt, {}, {"a.md"}, {"a (2).md", "a-media-1.png"}},
           Case{"together, free", "a", {}, {}, {"a.md", "a-media-1.png"}},
           Case{"together, one there", "a", {"a-media-1.png"}, {}, {"a-files/a.md", "a-files/a-media-1.png"}},
           Case{"together, one held", "a", {}, {"a.md"}, {"a-files/a.md", "a-files/a-media-1.png"}},
           Case{"together, folder taken",
                "a",
                {"a.md", "a-files"},
                {},
                {"a-files (2)/a.md", "a-files (2)/a-media-1.png"}},
       }) {
    SCOPED_TRACE(c.name);
    for (const auto& name : c.there) std::ofstream(folder_ / name) << "old";
    for (const auto& name : c.held) {
      ASSERT_TRUE(output_names::hold_first(
          "quick", "", [&](std::uint32_t n) { return n == 0 ? std::optional(folder_ / name) : std::nullopt; },
          [](const fs::path&) { return 0; }, "taken"));
    }
    auto done = commit_completed_files("main", std::nullopt, {source(10, 'd'), source(20, 'p')},
                                       {folder_ / "a.md", folder_ / "a-media-1.png"}, c.together);
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(done->size(), 2u);
    EXPECT_EQ((*done)[0], folder_ / c.saved[0]);
    EXPECT_EQ((*done)[1], folder_ / c.saved[1]);
    EXPECT_EQ(contents((*done)[0]), std::string(10, 'd'));
    EXPECT_EQ(contents((*done)[1]), std::string(20, 'p'));
    EXPECT_EQ(mode_of((*done)[1]), new_file_mode());
    for (const auto& name : c.there) {
      if (name == "a-media-1.png" && !c.together) continue;  // replaced by the result
      EXPECT_EQ(contents(folder_ / name), fs::is_directory(folder_ / name) ? "" : "old") << name;
    }
    EXPECT_FALSE(output_names::holds("main", (*done)[0])) << "the set lets its names go once saved";
    EXPECT_TRUE(staging_files().empty());
    for (const auto& landed : *done) EXPECT_TRUE(staging_files_in(landed.parent_path()).empty());

    output_names::release_window("quick");
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
  }
}

// A set that cannot land whole takes back what did: the file it replaced is back as it was, the new one
// gone, nothing staged left.
TEST_F(OutputCommit, ASetThatFailsHalfwayTakesBackWhatLanded) {
  std::ofstream(folder_ / "page-1.png") << "old";
  fs::create_directory(folder_ / "page-2.png");  // a folder cannot be replaced by a file
  auto done = commit_completed_files("main", std::nullopt, {source(10, '1'), source(10, '2')},
                                     {folder_ / "page-1.png", folder_ / "page-2.png"});
  ASSERT_FALSE(done);
  EXPECT_EQ(contents(folder_ / "page-1.png"), "old");
  EXPECT_TRUE(fs::is_empty(folder_ / "page-2.png"));
  EXPECT_TRUE(staging_files().empty());
  EXPECT_FALSE(output_names::holds("main", folder_ / "page-1.png"));
}

// An instance that died while its set landed left a journal: the next start undoes a set cut short (a
// replaced file back, a new one gone, the folder made for it removed) and keeps one that had all landed.
TEST_F(OutputCommit, AStartUndoesASetADeadInstanceLeftHalfLanded) {
  const fs::path records = folder_ / "records", dead = records / "999999999.1";
  instance_records::use_root(records);
  const auto identity = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  const auto entry = [&](const fs::path& final, const fs::path& staging, const fs::path& identified) {
    return final.string() + '\0' + staging.string() + '\0' + identity(identified) + '\0';
  };
  struct Case {
    const char* name;
    bool finished;  // whether the second file had landed too
  };
  for (const auto& c : {Case{"cut short", false}, Case{"all landed", true}}) {
    SCOPED_TRACE(c.name);
    fs::create_directories(dead);
    const fs::path own = folder_ / "doc-files";
    fs::create_directory(own);
    // The first result replaced an old page: the old one waits under its staging name.
    const fs::path first = folder_ / "page-1.png", first_old = folder_ / ".morphelio-Aaaaa1";
    std::ofstream(first) << "new 1";
    std::ofstream(first_old) << "old 1";
    // The second was staged; it landed only in the finished case.
    const fs::path second = own / "page-2.png", second_staged = own / ".morphelio-Bbbbb2";
    std::ofstream(c.finished ? second : second_staged) << "new 2";
    const std::string journal =
        entry(first, first_old, first) + entry(second, second_staged, c.finished ? second : second_staged);
    std::ofstream(dead / "landing-x1", std::ios::binary) << journal;
    std::ofstream(dead / "staging-.morphelio-Aaaaa1") << first_old.string();
    if (!c.finished) std::ofstream(dead / "staging-.morphelio-Bbbbb2") << second_staged.string();
    std::ofstream(dead / "setfolder-x1") << own.string();

    remove_stale_staging_files();
    EXPECT_EQ(contents(first), c.finished ? "new 1" : "old 1");
    EXPECT_EQ(fs::exists(second), c.finished);
    EXPECT_EQ(fs::exists(own), c.finished) << "the folder made for the set goes only when empty";
    EXPECT_TRUE(staging_files().empty());
    EXPECT_FALSE(fs::exists(dead));
    for (const auto& e : fs::directory_iterator(folder_)) fs::remove_all(e.path());
  }
}

// A converter's result holds its name from the moment its conversion starts working toward it: a
// right-click job started meanwhile on the same source passes over it, the save lands on it and lets it
// go; a conversion that ends without saving lets it go too. A name another window held first is left to it.
TEST_F(OutputCommit, AConversionHoldsItsNameUntilItsSaveEnds) {
  const fs::path destination = folder_ / "song.mp3";
  const auto reserve = [&](const std::string& label) {
    return output_names::hold_first(
        label, "",
        [&](std::uint32_t n) {
          return n < 3 ? std::optional(folder_ / (n == 0 ? "song.mp3" : "song (" + std::to_string(n + 1) + ").mp3"))
                       : std::nullopt;
        },
        [](const fs::path&) { return 0; }, "taken");
  };

  ASSERT_TRUE(conversion_jobs::begin("main", "save"));
  auto held = hold_save_destination("main", "save", destination);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, destination);
  EXPECT_FALSE(fs::exists(destination)) << "holding makes nothing";
  auto other = reserve("quick");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->filename(), "song (2).mp3") << "a job started meanwhile passes over it";
  auto again = hold_save_destination("main", "save", destination);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, destination) << "asking again keeps the same name";

  auto done = commit_completed_file("main", std::string("save"), source(10, 'n'), destination);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, destination);
  EXPECT_EQ(contents(destination), std::string(10, 'n'));
  EXPECT_FALSE(output_names::holds("main", destination)) << "the save ended the hold";
  ASSERT_TRUE(conversion_jobs::finish("main", "save"));
  output_names::release_window("quick");
  fs::remove(destination);

  // Another window holds the name first: this result is held, and later saved, under the next one.
  ASSERT_TRUE(reserve("quick"));
  ASSERT_TRUE(conversion_jobs::begin("main", "second"));
  auto next = hold_save_destination("main", "second", destination);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->filename(), "song (2).mp3");
  EXPECT_TRUE(output_names::holds("main", *next));
  // Ended without a save (a failure, a cancel): the name is free again.
  ASSERT_TRUE(conversion_jobs::finish("main", "second"));
  EXPECT_FALSE(output_names::holds("main", *next));
  output_names::release_window("quick");

  // Nothing is held for a conversion that is not running.
  ASSERT_TRUE(conversion_jobs::begin("main", "given-up"));
  ASSERT_TRUE(conversion_jobs::cancel("main", "given-up"));
  for (const char* id : {"given-up", "never-began"}) {
    auto refused = hold_save_destination("main", id, destination);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.kind(), FailureKind::Cancelled) << id;
    EXPECT_FALSE(output_names::holds("main", destination)) << id;
  }
  // The window closed mid-run: its conversions' names go with them.
  ASSERT_TRUE(conversion_jobs::begin("main", "closing"));
  ASSERT_TRUE(hold_save_destination("main", "closing", destination));
  conversion_jobs::cancel_window("main");
  EXPECT_FALSE(output_names::holds("main", destination));
}

// A read-only mount ignores mode bits, so only trying tells it. The test runs itself again inside a user and
// mount namespace of its own, where a read-only file system can be mounted without privileges.
TEST_F(OutputCommit, AReadOnlyFileSystemIsToldByTheSystemsReason) {
  if (const char* read_only = std::getenv("MPH_READ_ONLY_FOLDER")) {
    const fs::path destination = fs::path(read_only) / "out.bin";
    EXPECT_EQ(probe_folder_for_writing(read_only), EROFS);
    EXPECT_EQ(probe_folder_for_writing(folder_), 0);
    std::string reason;
    auto done = commit_completed_file("main", std::nullopt, source(3, 'n'), destination, &reason);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.kind(), FailureKind::Io);
    EXPECT_EQ(save_failure_sentence(destination, reason),
              "Could not save out.bin in " + std::string(read_only) + ": Read-only file system");
    return;
  }
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "user namespaces are refused here";
  const fs::path mount = folder_ / "read-only";
  fs::create_directory(mount);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string command =
      "unshare -rm sh -c 'mount -t tmpfs -o ro tmpfs \"$1\" && MPH_READ_ONLY_FOLDER=\"$1\" "
      "exec \"$2\" --gtest_filter=OutputCommit.\"$3\"' sh '" +
      mount.string() + "' '" + self + "' '" + name + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "the run inside the namespace failed: " << command;
}

// An SD2 file keeps its format in "._{name}": the sidecar is saved with it, and goes when it was not.
TEST_F(OutputCommit, AResourceSidecarTravelsWithItsFile) {
  const fs::path from = source(200, 'd');
  const fs::path fork = from.parent_path() / ("._" + from.filename().string());
  std::ofstream(fork) << "fork";
  sources_.push_back(fork);
  const fs::path destination = folder_ / "take.sd2";
  ASSERT_TRUE(commit_completed_file("main", std::nullopt, from, destination));
  EXPECT_EQ(contents(destination), std::string(200, 'd'));
  EXPECT_EQ(contents(folder_ / "._take.sd2"), "fork");

  const fs::path again = folder_ / "again.sd2";
  const std::string id = new_uuid_v4();
  ASSERT_TRUE(conversion_jobs::begin("main", id));
  ASSERT_TRUE(conversion_jobs::cancel("main", id));
  EXPECT_FALSE(commit_completed_file("main", id, from, again));
  EXPECT_FALSE(fs::exists(again));
  EXPECT_FALSE(fs::exists(folder_ / "._again.sd2"));
  EXPECT_TRUE(staging_files().empty());
  EXPECT_TRUE(conversion_jobs::finish("main", id));

  // A cancelled job deletes an attached output together with its sidecar.
  const std::string job = new_uuid_v4();
  ASSERT_TRUE(conversion_jobs::begin("main", job));
  const fs::path attached = source(10, 'a');
  const fs::path attached_fork = attached.parent_path() / ("._" + attached.filename().string());
  std::ofstream(attached_fork) << "fork";
  ASSERT_TRUE(conversion_jobs::own_temporary_output("main", job, attached));
  ASSERT_TRUE(conversion_jobs::cancel("main", job));
  EXPECT_FALSE(fs::exists(attached));
  EXPECT_FALSE(fs::exists(attached_fork));
  EXPECT_TRUE(conversion_jobs::finish("main", job));
}

TEST_F(OutputCommit, CancelledJobsNeverTouchTheDestination) {
  const fs::path destination = folder_ / "out.bin";
  std::ofstream(destination) << "old";
  const fs::path from = source(10, 'n');
  const std::string id = new_uuid_v4();
  ASSERT_TRUE(conversion_jobs::begin("main", id));
  ASSERT_TRUE(conversion_jobs::cancel("main", id));
  EXPECT_EQ(commit_completed_file("main", id, from, destination).error(), kConversionCancelled);
  EXPECT_EQ(commit_completed_file("main", new_uuid_v4(), from, destination).error(), kConversionCancelled)
      << "an unknown job looks cancelled";
  EXPECT_EQ(contents(destination), "old");
  EXPECT_TRUE(staging_files().empty());
  // Without an identifier the commit lands even though a job of the window is cancelled.
  EXPECT_TRUE(commit_completed_file("main", std::nullopt, from, destination));
  EXPECT_TRUE(conversion_jobs::finish("main", id));
}

TEST_F(OutputCommit, CancelDuringTheCopy) {
  const fs::path destination = folder_ / "out.bin";
  std::ofstream(destination) << "old";
  // Not the converter's own, so it is copied rather than linked.
  const fs::path from = source(200u << 20, 'n', folder_ / "plain.bin");
  const std::string id = new_uuid_v4();
  ASSERT_TRUE(conversion_jobs::begin("main", id));
  auto commit = std::async(std::launch::async, [&] { return commit_completed_file("main", id, from, destination); });
  // Cancel as soon as the copy has started writing into the staging file.
  const auto end = std::chrono::steady_clock::now() + 10s;
  bool copying = false;
  mode_t staged_mode = 0;
  while (!copying && std::chrono::steady_clock::now() < end) {
    for (const auto& staged : files_being_staged()) {
      struct stat st {};
      if (::stat(staged.c_str(), &st) == 0 && st.st_size > 0 && !copying) {
        copying = true;
        staged_mode = st.st_mode & 07777;
      }
    }
    if (!copying) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(copying);
  EXPECT_EQ(staged_mode, 0600u) << "the staged copy stays private while it is written";
  ASSERT_TRUE(conversion_jobs::cancel("main", id));
  ASSERT_EQ(commit.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(commit.get().error(), kConversionCancelled);
  EXPECT_EQ(contents(destination), "old");
  EXPECT_TRUE(staging_files().empty());
  EXPECT_TRUE(conversion_jobs::finish("main", id));
}

TEST_F(OutputCommit, AReaderSeesTheOldFileOrTheWholeNewOne) {
  const fs::path destination = folder_ / "out.bin";
  const std::size_t old_size = 1u << 20, new_size = 200u << 20;
  {
    std::ofstream out(destination, std::ios::binary);
    out << std::string(old_size, 'o');
  }
  const fs::path from = source(new_size, 'n');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, saw_old{0}, saw_new{0};
  std::thread reader([&] {
    // Each look opens the name once and judges that file by its size and its first and last byte.
    while (!done.load()) {
      const int fd = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        ++torn;  // the name must never be missing
        continue;
      }
      const off_t size = ::lseek(fd, 0, SEEK_END);
      char first = 0, last = 0;
      const bool read = ::pread(fd, &first, 1, 0) == 1 && ::pread(fd, &last, 1, size - 1) == 1;
      ::close(fd);
      const bool old_file = size == static_cast<off_t>(old_size) && first == 'o' && last == 'o';
      const bool new_file = size == static_cast<off_t>(new_size) && first == 'n' && last == 'n';
      if (!read || !(old_file || new_file)) ++torn;
      if (old_file) ++saw_old;
      if (new_file) ++saw_new;
    }
  });
  // The reader looks before, during and after the commit: it has seen the old file before the commit
  // starts and goes on until it sees the new one, however the threads are scheduled.
  const bool looked_before = testing::eventually([&] { return saw_old.load() > 0; }, 30s);
  auto committed = commit_completed_file("main", std::nullopt, from, destination);
  const bool looked_after = testing::eventually([&] { return saw_new.load() > 0; }, 30s);
  done = true;
  reader.join();
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_TRUE(looked_before);
  EXPECT_TRUE(looked_after);
  EXPECT_EQ(torn.load(), 0);
}

// The converter's own temporary file becomes the saved file where it can; anything else, or across file
// systems, is copied with its times and attributes. Either way the source stays until its owner drops it.
TEST_F(OutputCommit, HowTheResultReachesTheDestination) {
  struct Case {
    const char* name;
    bool owned;
    fs::path folder;  // empty: the test's folder, on the temporary folder's file system
    bool same_file;
  };
  const fs::path shm = "/dev/shm";
  for (const auto& c : {Case{"owned, same file system", true, {}, true}, Case{"someone else's", false, {}, false},
                        Case{"owned, another file system", true, shm, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.folder.empty() ? folder_ : c.folder / ("mph-commit-" + new_uuid_v4());
    if (!c.folder.empty()) {
      std::error_code error;
      if (!fs::create_directory(folder, error)) GTEST_SKIP() << "no " << c.folder;
      if (status_of(folder).st_dev == status_of(fs::temp_directory_path()).st_dev) GTEST_SKIP() << "one file system";
    }
    const fs::path from = c.owned ? source(5 << 20, 'n') : source(5 << 20, 'n', folder_ / "plain.bin");
    const bool with_attribute = mark(from);
    const fs::path destination = folder / "out.bin";
    auto done = commit_completed_file("main", std::nullopt, from, destination);
    ASSERT_TRUE(done) << done.error();
    const struct stat saved = status_of(destination), original = status_of(from);
    EXPECT_EQ(saved.st_ino == original.st_ino && saved.st_dev == original.st_dev, c.same_file);
    EXPECT_EQ(contents(destination), contents(from));
    EXPECT_EQ(saved.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(saved.st_mtim.tv_nsec, 500);
    if (with_attribute) {
      EXPECT_EQ(attribute_of(destination), "kept");
    }
    EXPECT_EQ(mode_of(destination), new_file_mode());
    if (!c.folder.empty()) fs::remove_all(folder);
    fs::remove(destination);
  }
}

TEST_F(OutputCommit, PlainCopyWithAttributes) {
  const fs::path from = source(3, 'c');
  ::chmod(from.c_str(), 0640);
  const bool with_attribute = mark(from);
  ASSERT_TRUE(copy_file_preserving_resources_blocking(from, folder_ / "copy.bin"));
  EXPECT_EQ(contents(folder_ / "copy.bin"), "ccc");
  const struct stat copied = status_of(folder_ / "copy.bin");
  EXPECT_EQ(copied.st_mode & 07777, 0640u);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1200000000);
  if (with_attribute) {
    EXPECT_EQ(attribute_of(folder_ / "copy.bin"), "kept");
  }
  // Over an existing file, and into a folder under the source's own name.
  std::ofstream(folder_ / "existing.bin") << "a longer old text";
  ASSERT_TRUE(copy_file_preserving_resources_blocking(from, folder_ / "existing.bin"));
  EXPECT_EQ(contents(folder_ / "existing.bin"), "ccc");
  fs::create_directory(folder_ / "into");
  ASSERT_TRUE(copy_file_preserving_resources_blocking(from, folder_ / "into"));
  EXPECT_EQ(contents(folder_ / "into" / from.filename()), "ccc");

  auto missing = copy_file_preserving_resources_blocking(folder_ / "absent", folder_ / "copy2.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cp command failed: No such file or directory")) << missing.error();
  EXPECT_FALSE(fs::exists(folder_ / "copy2.bin"));
}

}  // namespace
}  // namespace mph::convert
