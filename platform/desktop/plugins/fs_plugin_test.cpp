/*
 * Sends file-system commands through route_plugin_command with a window label, then compares both
 * the answer and what is left on disk. Each test starts with a temporary folder the window may use
 * and an outside folder it may not, and widens the scopes through app_.fs_scope() where it needs
 * more. The helpers ok and refused both go through call, which waits for the answer, so the steps
 * of a test run strictly one after another. The page-read tests call read_for_page directly and
 * hold it to what read_file answers for the same path and window.
 */
#include "platform/desktop/plugins/fs_plugin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>

#include "core/config/context.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One settled command. On success value holds the parsed JSON answer; kind is filled in from the
// reply only on a refusal.
struct Answer {
  bool ok;
  Json value;  // the failure sentence when !ok
  std::optional<FailureKind> kind = std::nullopt;
};

// Binary mode and stream iterators keep NUL bytes and line ends as they are. A file that cannot be
// opened reads as an empty string, so a comparison with real content also notices a missing file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the file or replaces its content. The stream is a temporary, so the bytes are flushed
// and the file closed before the next statement looks at it.
void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A folder of the test's own holding TMPDIR, so the private temporary folder lies inside it, and a folder
// beside it that no scope covers.
class FsPlugin : public ::testing::Test {
 protected:
  // The folder has to be made first, because base_ and temp_ are read from it. Tests rely on
  // outside_ holding secret.txt with the text "secret" as proof that nothing there was changed.
  void SetUp() override {
    folder_.emplace("mph-fs-plugin");
    base_ = folder_->base();
    temp_ = folder_->temp();
    outside_ = base_ / "outside";
    fs::create_directories(outside_);
    put(outside_ / "secret.txt", "secret");
    app_.context_ = &context_;
  }

  // Ends the folder's life here, while app_ and context_ still exist, rather than leaving it to
  // member destruction.
  void TearDown() override { folder_.reset(); }

  // Sends one command as the window would and waits for its one answer.
  Answer call(const std::string& command, Json args, const std::string& label = "main") {
    // The reply may come from another thread, so the answer and its count are touched only under
    // this mutex.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Answer> answer;
    int answers = 0;
    Resolver resolver([&](Result<std::string> reply) {
      std::lock_guard lock(mutex);
      ++answers;
      // A successful reply is JSON text and is parsed here; an error is a plain sentence and is
      // wrapped as a JSON string, so both kinds travel in the same field.
      answer = reply ? Answer{true, Json::parse(*reply)} : Answer{false, Json(reply.error()), reply.kind()};
      answered.notify_all();
    });
    route_plugin_command(app_, label, "plugin:fs|" + command, args, resolver);
    std::unique_lock lock(mutex);
    // The predicate covers a command that answers before the wait begins: the notification is then
    // long past, but answer is already set and the wait returns at once.
    EXPECT_TRUE(answered.wait_for(lock, 10s, [&] { return answer.has_value(); })) << command << " never answered";
    EXPECT_EQ(answers, 1);
    return answer.value_or(Answer{false, "no answer"});
  }

  // A refusal is recorded as a test failure but does not stop the test; the refusal sentence is
  // then returned in place of the result.
  Json ok(const std::string& command, Json args) {
    auto answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << " " << args.dump() << ": " << answer.value;
    return answer.value;
  }

  // Returns the refusal sentence and leaves its kind in refused_kind_, which the next refusal
  // overwrites, so a check of the kind must directly follow the call it belongs to.
  std::string refused(const std::string& command, Json args, const std::string& label = "main") {
    auto answer = call(command, args, label);
    EXPECT_FALSE(answer.ok) << command << " " << args.dump();
    refused_kind_ = answer.kind;
    // An unexpected success usually carries no string, so its JSON text is returned to make the
    // failed comparison readable.
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }

  std::optional<FailureKind> refused_kind_;  // of the last refusal
  config::Context context_{&config::app_config(), &config::capabilities(), nullptr};
  testing::FakeDesktop app_;
  fs::path base_, temp_, outside_;
  std::optional<testing::ScopedTmpdir> folder_;
};

// Tries the ways a path can lead out of the scopes: named directly, climbing with "..", through a
// linked folder, through a linked file, and relative or empty. The disk is checked only after the
// whole table has run.
TEST_F(FsPlugin, RefusesEveryPathOutsideTheScopesAndTouchesNothingThere) {
  put(temp_ / "mine.txt", "mine");
  fs::create_symlink(outside_ / "secret.txt", temp_ / "to-secret");
  fs::create_directory_symlink(outside_, temp_ / "to-outside");
  fs::create_symlink(temp_ / "mine.txt", outside_ / "to-mine");  // a link outside that points in
  const std::string secret = (outside_ / "secret.txt").string();
  const std::string mine = (temp_ / "mine.txt").string();

  struct Case {
    const char* command;
    Json args;
    std::string path;  // the one named in the refusal
  };
  // This path begins with the temporary folder's own name, so a check that merely compared
  // prefixes of the unresolved text would let it pass.
  const std::string climbing = (temp_ / ".." / ".." / "outside" / "secret.txt").string();
  const std::string through_link = (temp_ / "to-outside" / "secret.txt").string();
  const std::string linked = (temp_ / "to-secret").string();
  const std::string link_outside = (outside_ / "to-mine").string();
  const std::string fresh = (outside_ / "fresh").string();
  // Refusals repeat the path as the page wrote it, not its resolved form: the climbing case is
  // answered with the ".." still in it. For copy_file and rename the sentence names whichever of
  // the two paths is out of scope. The exists case is refused rather than answered false, so a
  // page cannot learn what lies outside. The remove cases cover both directions of a link: one
  // inside pointing out, and one outside pointing in.
  const Case cases[] = {
      {"read_file", {{"path", secret}}, secret},
      {"read_file", {{"path", climbing}}, climbing},
      {"read_file", {{"path", through_link}}, through_link},
      {"read_file", {{"path", linked}}, linked},
      {"read_text_file", {{"path", linked}}, linked},
      {"read_file", {{"path", "secret.txt"}}, "secret.txt"},
      {"read_file", {{"path", ""}}, ""},
      {"stat", {{"path", secret}}, secret},
      {"exists", {{"path", fresh}}, fresh},
      {"write_file", {{"path", linked}, {"data", {1, 2}}}, linked},
      {"write_text_file", {{"path", through_link}, {"data", "x"}}, through_link},
      {"write_text_file", {{"path", fresh}, {"data", "x"}}, fresh},
      {"remove", {{"path", linked}}, linked},
      {"remove", {{"path", link_outside}}, link_outside},
      {"remove", {{"path", outside_.string()}, {"options", {{"recursive", true}}}}, outside_.string()},
      {"mkdir", {{"path", fresh}, {"options", {{"recursive", true}}}}, fresh},
      {"read_dir", {{"path", outside_.string()}}, outside_.string()},
      {"read_dir", {{"path", (temp_ / "to-outside").string()}}, (temp_ / "to-outside").string()},
      {"copy_file", {{"fromPath", secret}, {"toPath", (temp_ / "copy").string()}}, secret},
      {"copy_file", {{"fromPath", mine}, {"toPath", fresh}}, fresh},
      {"rename", {{"oldPath", mine}, {"newPath", fresh}}, fresh},
      {"rename", {{"oldPath", link_outside}, {"newPath", (temp_ / "moved").string()}}, link_outside},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused(c.command, c.args), "forbidden path: " + c.path) << c.command << " " << c.args.dump();
    // Checked right after refused, while refused_kind_ still belongs to this case.
    EXPECT_EQ(refused_kind_, FailureKind::OutsideScope) << c.command << " " << c.args.dump();
  }
  // Windows without the grant never get as far as the scopes.
  EXPECT_EQ(refused("read_file", {{"path", mine}}, "settings"),
            "plugin:fs|read_file not allowed on window \"settings\"");

  // Had a write followed to-secret or to-outside, this text would have changed; had the recursive
  // remove run, the file would be gone.
  EXPECT_EQ(slurp(outside_ / "secret.txt"), "secret");
  EXPECT_TRUE(fs::is_symlink(outside_ / "to-mine"));
  EXPECT_TRUE(fs::is_symlink(temp_ / "to-secret"));
  // The path fresh was the target of write_text_file, mkdir, copy_file and rename above, so this
  // one check covers all four.
  EXPECT_FALSE(fs::exists(outside_ / "fresh"));
  EXPECT_FALSE(fs::exists(temp_ / "copy"));
  // The refused rename had this file as its source, which must still be in place with its content.
  EXPECT_EQ(slurp(temp_ / "mine.txt"), "mine");
}

// Access given at run time must be as narrow as the choice: a chosen file opens itself but not its
// neighbour, and a chosen folder opens its contents but not what lies beside it.
TEST_F(FsPlugin, RunTimeAdditionsOpenExactlyWhatWasChosen) {
  put(outside_ / "chosen.png", "png");
  put(outside_ / "sibling.png", "other");
  const std::string chosen = (outside_ / "chosen.png").string();
  const std::string sibling = (outside_ / "sibling.png").string();

  // Refused first, so that the success after allow_file can only come from that addition.
  EXPECT_EQ(refused("read_text_file", {{"path", chosen}}), "forbidden path: " + chosen);
  app_.fs_scope().allow_file(chosen);
  EXPECT_EQ(ok("read_text_file", {{"path", chosen}}), "png");
  EXPECT_EQ(refused("read_text_file", {{"path", sibling}}), "forbidden path: " + sibling);

  const fs::path folder = outside_ / "project";
  fs::create_directories(folder / "nested");
  app_.fs_scope().allow_directory(folder);
  // The file lies two levels below outside_/project and does not exist yet, so the grant has to
  // reach nested folders and new names alike.
  ok("write_text_file", {{"path", (folder / "nested" / "out.txt").string()}, {"data", "out"}});
  EXPECT_EQ(slurp(folder / "nested" / "out.txt"), "out");
  // Asked again because sibling.png lies next to the project folder: allowing the folder must not
  // open its parent.
  EXPECT_EQ(refused("read_text_file", {{"path", sibling}}), "forbidden path: " + sibling);
}

// Bytes travel as JSON numbers, so this looks for values lost or altered on the way: NUL, line
// ends, and those above 127 that are not valid UTF-8 alone.
TEST_F(FsPlugin, CarriesEveryByteValueBothWays) {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  }
  // The fixed seed gives the same bytes on every run. With the 768 ordered ones before them the
  // file is 1,049,344 bytes long, enough to need more than one small buffer.
  std::mt19937 random(7);
  for (int i = 0; i < 1024 * 1024; ++i) bytes.push_back(static_cast<char>(random()));
  Json data = Json::array();
  // The loop variable has to be unsigned: where char is signed, byte 255 would otherwise enter the
  // array as -1, which write_file rejects.
  for (unsigned char byte : bytes) data.push_back(byte);
  const std::string path = (temp_ / "binary.bin").string();

  ok("write_file", {{"path", path}, {"data", data}});
  EXPECT_EQ(slurp(path), bytes);
  EXPECT_EQ(ok("read_file", {{"path", path}}), data);

  const Json stat = ok("stat", {{"path", path}});
  EXPECT_EQ(stat["isFile"], true);
  EXPECT_EQ(stat["isDirectory"], false);
  EXPECT_EQ(stat["size"], bytes.size());
  // mtime is compared in milliseconds since the epoch, with a minute of slack on either side. A
  // value in seconds would miss by a factor of a thousand.
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_NEAR(stat["mtime"].get<double>(), static_cast<double>(now), 60'000);

  // The window's channel may hand the bytes over as they are.
  ok("write_file", {{"path", path}, {"data", Json::binary({0, 255, 10})}});
  // The length is given because the text starts with a NUL, at which a plain literal would end and
  // compare as empty.
  EXPECT_EQ(slurp(path), std::string("\0\xff\n", 3));

  // An empty array is valid data and must cut the file to nothing; the three bytes written just
  // before would show if it were not truncated.
  ok("write_file", {{"path", path}, {"data", Json::array()}});
  EXPECT_EQ(ok("read_file", {{"path", path}}), Json::array());

  // A file made new never replaces one that stands there.
  const Json once = {{"createNew", true}};
  EXPECT_EQ(refused("write_file", {{"path", path}, {"data", {1}}, {"options", once}}),
            "failed to open file at path: " + path + " with error: File exists (os error 17)");
  // The refused write carried one byte, so an array that is still empty shows that the standing
  // file was not touched.
  EXPECT_EQ(ok("read_file", {{"path", path}}), Json::array());
  const std::string fresh = (temp_ / "fresh.bin").string();
  ok("write_file", {{"path", fresh}, {"data", {7}}, {"options", once}});
  EXPECT_EQ(slurp(fresh), "\x07");

  const std::string text = (temp_ / "text.txt").string();
  // The text has characters of two and three bytes in UTF-8, so a length counted in characters
  // instead of bytes would cut it short.
  ok("write_text_file", {{"path", text}, {"data", "Grüße, 世界\n"}});
  EXPECT_EQ(ok("read_text_file", {{"path", text}}), "Grüße, 世界\n");
}

// The sentences are compared whole, since pages receive them as they stand. Failures of the system
// call are of kind Io and carry Linux error numbers; malformed arguments are InvalidArgument, the
// default in Case.
TEST_F(FsPlugin, AnswersFailuresWithOneSentence) {
  fs::create_directories(temp_ / "full");
  put(temp_ / "full" / "a", "a");
  const std::string missing = (temp_ / "missing.txt").string();
  const std::string full = (temp_ / "full").string();
  const std::string target = (temp_ / "t.bin").string();

  struct Case {
    const char* command;
    Json args;
    std::string sentence;
    FailureKind kind = FailureKind::InvalidArgument;
  };
  const std::string not_bytes = "invalid args `data` for command `write_file`: missing or not an array of byte values";
  // The data cases sit just past the edges of a byte: 256 is one too large, -1 is negative, 1.5 is
  // no integer, and a string is not taken as bytes. In {1, 256} the first value is fine, so the
  // whole array has to be checked.
  const Case cases[] = {
      {"read_file",
       {{"path", missing}},
       "failed to open file at path: " + missing + " with error: No such file or directory (os error 2)",
       FailureKind::Io},
      {"read_file",
       {{"path", full}},
       "failed to open file at path: " + full + " with error: Is a directory (os error 21)",
       FailureKind::Io},
      {"remove",
       {{"path", full}},
       "failed to remove path: " + full + " with error: Directory not empty (os error 39)",
       FailureKind::Io},
      {"mkdir",
       {{"path", full}},
       "failed to create directory at path: " + full + " with error: File exists (os error 17)",
       FailureKind::Io},
      {"read_file", Json::object(), "invalid args `path` for command `read_file`: missing or not a string"},
      {"write_file", {{"path", target}, {"data", {1, 256}}}, not_bytes},
      {"write_file", {{"path", target}, {"data", {-1}}}, not_bytes},
      {"write_file", {{"path", target}, {"data", {1.5}}}, not_bytes},
      {"write_file", {{"path", target}, {"data", "AQI="}}, not_bytes},
      {"remove",
       {{"path", full}, {"options", {{"recursive", "yes"}}}},
       "invalid args `options.recursive` for command `remove`: missing or not a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused(c.command, c.args), c.sentence) << c.command << " " << c.args.dump();
    EXPECT_EQ(refused_kind_, c.kind) << c.command << " " << c.args.dump();
  }
  // Four write_file cases named this path. That it does not exist shows bad data is rejected
  // before the file is created.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(ok("exists", {{"path", missing}}), false);
  EXPECT_EQ(ok("exists", {{"path", full}}), true);
}

// What a page's GET for a file is answered with matches what read_file answers the same window: the same
// bytes, or the same sentence and kind.
TEST_F(FsPlugin, ReadsForPagesExactlyWhatReadFileReads) {
  // Space, plus and percent each mean something in a query string, so this name survives only if
  // it is decoded exactly once; it is sent as "a%20b%2Bc%25.txt".
  put(temp_ / "a b+c%.txt", "mine");
  fs::create_symlink(outside_ / "secret.txt", temp_ / "to-secret");
  fs::create_directories(temp_ / "folder");
  auto escaped = [](const fs::path& path) {
    std::string out;
    for (unsigned char c : path.string()) {
      if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_') {
        out.push_back(static_cast<char>(c));
      } else {
        // Room for a percent sign, two hex digits and the terminating NUL; a space, 0x20, becomes
        // "%20".
        char code[4];
        std::snprintf(code, sizeof code, "%%%02X", c);
        out += code;
      }
    }
    return out;
  };
  auto body_of = [](const PageRead& read) {
    std::string bytes;
    char piece[4096];
    // Reads on from the descriptor's current position until read returns 0 at the end or a
    // negative value on an error.
    for (ssize_t got; (got = ::read(read.fd.get(), piece, sizeof piece)) > 0;) bytes.append(piece, got);
    return bytes;
  };
  struct Case {
    fs::path path;
    std::string label = "main";
    int status;
  };
  // A path outside the scopes and a window without the grant both give 403, a missing file 404,
  // and a folder, which cannot be read as a file, 500.
  const Case cases[] = {
      {temp_ / "a b+c%.txt", "main", 200},     {outside_ / "secret.txt", "main", 403},
      {temp_ / "to-secret", "main", 403},      {temp_ / ".." / ".." / "outside" / "secret.txt", "main", 403},
      {temp_ / "missing.txt", "main", 404},    {temp_ / "folder", "main", 500},
      {temp_ / "a b+c%.txt", "settings", 403},
  };
  for (const auto& c : cases) {
    // The extra parameter in front makes sure path is looked up by name and not taken to be the
    // whole query.
    const auto read = read_for_page(app_, c.label, "x=1&path=" + escaped(c.path));
    EXPECT_EQ(read.status, c.status) << c.path << " " << c.label;
    const auto command = call("read_file", {{"path", c.path.string()}}, c.label);
    if (c.status == 200) {
      ASSERT_TRUE(command.ok) << c.path;
      // "mine" is four bytes long; the size has to be known before the body is read.
      EXPECT_EQ(read.size, 4);
      EXPECT_EQ(body_of(read), "mine");
    } else {
      ASSERT_FALSE(command.ok) << c.path;
      EXPECT_FALSE(read.fd.valid()) << c.path;
      // The expected body is built from the command's own refusal, so the two routes cannot drift
      // apart in wording or kind unnoticed.
      const Json wire = {{"message", command.value}, {"kind", std::string(wire_name(*command.kind))}};
      EXPECT_EQ(Json::parse(read.body), wire) << c.path << " " << c.label;
    }
  }
  // No query, no path parameter, an escape cut short and an escape that is not hex: none of them
  // yields a path, so the answer is 400 and not a scope refusal.
  for (const char* query : {"", "name=x", "path=%2", "path=%zz"}) {
    const auto read = read_for_page(app_, "main", query);
    EXPECT_EQ(read.status, 400) << query;
    EXPECT_EQ(Json::parse(read.body)["kind"], "invalidArgument") << query;
  }
}

// A big file is handed out open, to be streamed: nothing of it is read before the answer.
TEST_F(FsPlugin, HandsPagesABigFileOpenAtItsStart) {
  const fs::path big = temp_ / "big.bin";
  // 3 GiB, or 3,221,225,472 bytes, is more than a signed 32-bit size can hold. The shift is done
  // on a 64-bit value because it would overflow an int.
  constexpr std::int64_t kSize = std::int64_t{3} << 30;
  {
    std::ofstream out(big, std::ios::binary);
    out << "head";
  }
  fs::resize_file(big, kSize);  // sparse: nothing written past the head
  const auto read = read_for_page(app_, "main", "path=" + big.string());
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.size, kSize);
  // Seeking by 0 from the current position only reports it. Anything but 0 would mean that bytes
  // were consumed before the hand-over and would be missing from the stream.
  EXPECT_EQ(::lseek(read.fd.get(), 0, SEEK_CUR), 0);
  char head[4];
  ASSERT_EQ(::read(read.fd.get(), head, 4), 4);
  EXPECT_EQ(std::string_view(head, 4), "head");
}

TEST_F(FsPlugin, BuildsListsMovesAndRemovesFolderTrees) {
  // Only the folder's own entries lie in $TEMP/*; a chosen folder opens everything below it.
  const fs::path chosen = outside_ / "chosen";
  fs::create_directories(chosen);
  app_.fs_scope().allow_directory(chosen);
  ok("mkdir", {{"path", (chosen / "a" / "b").string()}, {"options", {{"recursive", true}}}});
  ASSERT_TRUE(fs::is_directory(chosen / "a" / "b"));
  fs::create_directory_symlink(outside_, chosen / "a" / "out");
  // The link to a folder is listed as a link and not as a directory, so a page walking the tree is
  // not led through it. Arrays compare in order, so b has to come before out.
  EXPECT_EQ(ok("read_dir", {{"path", (chosen / "a").string()}}),
            Json::parse(R"([{"name":"b","isFile":false,"isDirectory":true,"isSymlink":false},
                            {"name":"out","isFile":false,"isDirectory":false,"isSymlink":true}])"));

  put(chosen / "file.txt", "file");
  // Source and target lie under different scopes, the chosen folder and the temporary one; each
  // path is allowed on its own.
  ok("copy_file", {{"fromPath", (chosen / "file.txt").string()}, {"toPath", (temp_ / "copy.txt").string()}});
  EXPECT_EQ(slurp(temp_ / "copy.txt"), "file");
  ok("rename", {{"oldPath", (temp_ / "copy.txt").string()}, {"newPath", (temp_ / "moved.txt").string()}});
  EXPECT_FALSE(fs::exists(temp_ / "copy.txt"));
  EXPECT_EQ(slurp(temp_ / "moved.txt"), "file");
  ok("remove", {{"path", (temp_ / "moved.txt").string()}});
  EXPECT_FALSE(fs::exists(temp_ / "moved.txt"));

  // A tree in the temporary folder goes whole; a link inside it goes, what it points at stays.
  const fs::path tree = temp_ / "tree";
  fs::create_directories(tree / "a" / "b");
  put(tree / "a" / "b" / "deep.txt", "deep");
  fs::create_directory_symlink(outside_, tree / "a" / "out");
  // Following the link during the recursive removal would empty outside_, which the check of
  // secret.txt below would reveal.
  ok("remove", {{"path", tree.string()}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(slurp(outside_ / "secret.txt"), "secret");
}

}  // namespace
}  // namespace mph::desktop
