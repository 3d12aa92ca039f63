/*
 * Exercises the converter's temporary files on the real file system, from their creation to the
 * several ways they are removed. The functions under test return results that hold either a value
 * or an error, and the error sentences are compared word for word. Some tests point TMPDIR at a
 * fresh folder and restore it at the end, so they decide alone what the folder holds. The others
 * work in the folder shared with the rest of the process, so they use fresh UUID names for most
 * entries and remove what they made one by one.
 */
#include "core/convert/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "core/base/paths.h"
#include "core/base/uuid.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;

// Asks for the folder on each call instead of keeping it, so a test that has changed TMPDIR gets
// the folder under its own base.
fs::path temp_dir() {
  auto folder = paths::private_temp_dir();
  return folder.value();
}

// Only builds a name that passes as the converter's own and creates nothing; owned_name("lnk")
// gives the prefix, a new UUID and ".lnk".
std::string owned_name(const std::string& extension = "tmp") {
  return std::string(kTempPrefix) + new_uuid_v4() + "." + extension;
}

TEST(TempFiles, NamedByPatternPrivateAndExclusive) {
  // The dot is written even for an empty extension, so the third name ends in "." directly after
  // the UUID.
  for (const auto& [extension, suffix] :
       std::vector<std::pair<std::string, std::string>>{{"tmp", ".tmp"}, {"png", ".png"}, {"", "."}}) {
    auto path = write_temp_file({}, extension);
    ASSERT_TRUE(path) << path.error();
    const fs::path written(*path);
    EXPECT_EQ(written.parent_path(), temp_dir());
    // regex_match has to cover the whole name. The fixed 4 and the [89ab] are the version and
    // variant digits of a version 4 UUID; the tail accepts any extension because the suffix is
    // checked on its own below.
    EXPECT_TRUE(std::regex_match(written.filename().string(),
                                 std::regex("quorvex-temp-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                            "[0-9a-f]{12}\\..*")));
    EXPECT_TRUE(path->ends_with(suffix));
    struct stat info {};
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries, leaving the permissions: the
    // owner may read and write, nobody else may do anything.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    fs::remove(written);
  }
  struct stat folder {};
  ASSERT_EQ(::stat(temp_dir().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_FALSE(write_temp_file({}, "../escape")) << "an extension cannot reach another folder";
}

TEST(TempFiles, MissingFolderIsRecreated) {
  // A TMPDIR of its own, so that tests running at the same time keep their files.
  const fs::path base = fs::temp_directory_path() / ("mph-tmpdir-" + new_uuid_v4());
  fs::create_directory(base);
  const char* previous = std::getenv("TMPDIR");
  // Copied before setenv runs, since that call may invalidate the text getenv pointed to.
  // Afterwards the pointer serves only to tell whether the variable was set at all.
  const std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  const fs::path folder = temp_dir();
  // The folder comes back with its links resolved, so the base must be resolved too before the two
  // can be compared.
  EXPECT_EQ(folder.parent_path(), fs::canonical(base));
  // The folder has already been handed out once; deleting it now shows that a write makes it again
  // instead of relying on the earlier call.
  fs::remove_all(folder);
  auto path = write_temp_file({'a', 'b'}, "txt");
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_EQ(fs::path(*path).parent_path(), folder);
  // The recreated folder must be as private as the first one: of the nine permission bits only the
  // owner's three may be set.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  if (previous) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  fs::remove_all(base);
}

// A TMPDIR of its own for the test's life, so that cleanups never meet files of tests running beside it.
class OwnTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // temp_directory_path reads TMPDIR, so the base is chosen before the variable changes and lies
    // in the usual temporary folder.
    base_ = fs::temp_directory_path() / ("mph-tmpdir-" + new_uuid_v4());
    fs::create_directory(base_);
    if (const char* previous = std::getenv("TMPDIR")) saved_ = previous;
    ::setenv("TMPDIR", base_.c_str(), 1);
  }
  void TearDown() override {
    // The variable is restored before the base is deleted, so TMPDIR does not name a folder that
    // is gone.
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(base_);
  }
  fs::path base_;
  // Empty when TMPDIR was not set before the test, which differs from being set to an empty text:
  // the first is undone with unsetenv.
  std::optional<std::string> saved_;
};

TEST_F(OwnTempFolder, StaleFilesOfEarlierInstancesGoAtStart) {
  const fs::path folder = temp_dir();
  // Links the removal accepts lead inside the folder; one of those must still leave its target alone.
  const fs::path target = folder / "keep.bin";
  std::ofstream(target) << "x";
  // The entries separate the two conditions for removal, the converter's name and an age from
  // before this process. old_owned and old_link meet both, fresh_owned has only the name and
  // old_foreign only the age.
  const fs::path old_owned = folder / owned_name(), fresh_owned = folder / owned_name(),
                 old_link = folder / owned_name(), old_foreign = folder / "notes.txt";
  for (const auto& path : {old_owned, fresh_owned, old_foreign}) std::ofstream(path) << "x";
  fs::create_symlink(target, old_link);
  // Long before this process started; a link's own time, as lstat sees it.
  const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  for (const auto& path : {old_owned, old_foreign, old_link}) {
    // Without AT_SYMLINK_NOFOLLOW the call would age keep.bin through the link and leave the link
    // itself looking new.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0);
  }
  remove_stale_temp_files();
  EXPECT_FALSE(fs::exists(fs::symlink_status(old_owned)));
  // exists() on the bare path would follow the link and answer for its target; symlink_status
  // looks at the entry itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(old_link)));
  EXPECT_TRUE(fs::exists(target)) << "a link goes, never its target";
  EXPECT_TRUE(fs::exists(fresh_owned)) << "a file of this instance stays";
  EXPECT_TRUE(fs::exists(old_foreign)) << "only the converter's own files go";
}

TEST_F(OwnTempFolder, AClosedWindowsFilesGo) {
  auto main_file = write_temp_file({'a'}, "bin"), other_file = write_temp_file({'b'}, "bin");
  auto already_gone = write_temp_file({}, "bin");
  ASSERT_TRUE(main_file && other_file && already_gone);
  remember_window_temp_file("main", *main_file);
  remember_window_temp_file("main", *already_gone);
  remember_window_temp_file("converter-2", *other_file);
  // A remembered file can vanish before its window closes. The cleanup then meets a missing entry
  // and must still delete main_file.
  fs::remove(*already_gone);
  remove_window_temp_files("main");
  EXPECT_FALSE(fs::exists(*main_file));
  EXPECT_TRUE(fs::exists(*other_file)) << "another window's files stay";
  remove_window_temp_files("converter-2");
  EXPECT_FALSE(fs::exists(*other_file));
}

TEST(TempFiles, Base64ReadBack) {
  // The lengths cover each padding: one byte over a group of three gives "==", two give "=", none
  // gives nothing. The last case holds a zero byte, hence the explicit length 3. Its bits ff 00 80
  // split into 63, 48, 2 and 0, which are "/", "w", "C" and "A".
  for (const auto& [bytes, encoded] :
       std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                        {"f", "Zg=="},
                                                        {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},
                                                        {"foobar", "Zm9vYmFy"},
                                                        {std::string("\xff\x00\x80", 3), "/wCA"}}) {
    auto path = write_temp_file(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "bin");
    ASSERT_TRUE(path);
    auto read = read_file_as_base64(*path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, encoded);
    fs::remove(*path);
  }
  auto missing = read_file_as_base64("/nonexistent/file");
  EXPECT_EQ(missing.error(), "Could not read file /nonexistent/file: No such file or directory (os error 2)");
}

TEST(TempFiles, InsideTheTemporaryFolder) {
  const fs::path folder = temp_dir();
  EXPECT_TRUE(is_in_temp_directory(folder));
  EXPECT_TRUE(is_in_temp_directory(folder / "not-yet-there.png")) << "judged by its parent";
  // Here the parent itself is missing, so the answer is no although the text of the path lies
  // under the folder.
  EXPECT_FALSE(is_in_temp_directory(folder / "missing-folder" / "x.png"));
  EXPECT_FALSE(is_in_temp_directory(folder.string() + "-other/x"));  // a shared name prefix is not inside
  // The path begins with the folder's text, but its ".." makes it name an entry beside the folder.
  EXPECT_FALSE(is_in_temp_directory(folder / ".." / "x.png"));
  EXPECT_FALSE(is_in_temp_directory("/etc/passwd"));

  // A link to the temporary folder counts as the folder.
  const fs::path link = fs::temp_directory_path() / ("mph-link-" + new_uuid_v4());
  fs::create_directory_symlink(folder, link);
  EXPECT_TRUE(is_in_temp_directory(link / "new-output.png"));
  fs::remove(link);
}

TEST(TempFiles, GuardedDeleteSentences) {
  const fs::path folder = temp_dir();
  const fs::path sub = folder / ("sub-" + new_uuid_v4());
  fs::create_directory(sub);
  // An owned name one level too deep, so the refusal can only come from its place.
  const fs::path nested = sub / owned_name();
  std::ofstream(nested).put('x');
  const fs::path foreign = folder / "somebody-else.txt";
  std::ofstream(foreign).put('x');
  // An owned name in the right place, but on a folder.
  const fs::path owned_folder = folder / owned_name("dir");
  fs::create_directory(owned_folder);
  const fs::path outside_target = fs::temp_directory_path() / ("mph-target-" + new_uuid_v4());
  std::ofstream(outside_target).put('x');
  // The link's own name and place are both acceptable; only its target, which lies outside, makes
  // the delete refuse it.
  const fs::path link_out = folder / owned_name("lnk");
  fs::create_symlink(outside_target, link_out);
  // A name without a folder has an empty parent path, which is why its sentence shows nothing
  // between "parent" and the colon.
  const std::string bare = owned_name();

  struct Case {
    std::string path;
    std::string sentence;
  };
  // "/" has no last component to use as a filename, and the byte ff cannot occur in valid UTF-8,
  // so both end in the same sentence.
  const std::vector<Case> refused = {
      {nested.string(), "Refusing to remove conversion-test output outside the top level of the temporary directory: " +
                            nested.string()},
      {foreign.string(), "Refusing to remove a file not owned by the converter: " + foreign.string()},
      {owned_folder.string(), "Conversion-test output is not a file: " + owned_folder.string()},
      {link_out.string(),
       "Refusing to remove conversion-test output outside the temporary directory: " + link_out.string()},
      {bare, "Could not resolve temporary output parent : No such file or directory (os error 2)"},
      {"/", "Temporary output has no valid filename: /"},
      {(folder / "quorvex-temp-\xff.tmp").string(),
       "Temporary output has no valid filename: " + (folder / "quorvex-temp-\xff.tmp").string()},
  };
  for (const auto& c : refused) {
    auto result = remove_owned_temp_file(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.sentence);
  }
  EXPECT_TRUE(fs::exists(nested));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(outside_target)) << "a link's target is never touched";

  // A link whose target lies inside is removed itself; its target stays.
  auto target = write_temp_file({'x'}, "png");
  const fs::path link_in = folder / owned_name("lnk");
  fs::create_symlink(*target, link_in);
  EXPECT_EQ(remove_owned_temp_file(link_in.string()).value(), true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_in)));
  EXPECT_TRUE(fs::exists(*target));

  // An SD2 file's sidecar goes with it.
  const fs::path fork = fs::path(*target).parent_path() / ("._" + fs::path(*target).filename().string());
  // The sidecar is the main file's name with "._" in front, in the same folder. It does not begin
  // with the converter's prefix, so it is found through its main file.
  std::ofstream(fork) << "fork";
  EXPECT_EQ(remove_owned_temp_file(*target).value(), true);
  EXPECT_FALSE(fs::exists(fork));
  // A file that is already gone is a success with the value false, unlike the refusals above,
  // which are errors.
  EXPECT_EQ(remove_owned_temp_file(*target).value(), false) << "already gone";
  EXPECT_EQ(remove_owned_temp_file((folder / owned_name()).string()).value(), false);

  // This folder is shared with other tests, so each entry is removed by name. Removing link_out
  // takes the link alone, and its target needs a call of its own.
  fs::remove_all(sub);
  fs::remove(foreign);
  fs::remove(owned_folder);
  fs::remove(link_out);
  fs::remove(outside_target);
}

}  // namespace
}  // namespace mph::convert
