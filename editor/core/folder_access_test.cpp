/*
 * Tests mph_folder_access from the outside, with a scripted prompt in place of the dialog and a
 * data home of its own for the grant file. A call with prompt true asks the script and stores a
 * grant; a call with prompt false must answer from the stored grants. Calling
 * forget_active_folders between the two stands for a new launch, as only the file then remembers.
 * Log text is captured so that tests can check what a failed restore reports.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/core/folder_access.h"
#include "editor/core/ports.h"
#include "editor/editor.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::editor {
namespace {

namespace fs = std::filesystem;

// Answers each question with the next folder of its list (none: cancel), and keeps what it was shown.
class ScriptedPrompt final : public FolderPrompt {
 public:
  std::optional<std::string> ask(const FolderQuestion& q) override {
    asked.push_back(q);
    // Like a dialog that asks again, a refused answer moves on to the next one within the same
    // call, so one question can use up several answers.
    while (!answers.empty()) {
      auto next = answers.front();
      answers.erase(answers.begin());
      if (!next) return std::nullopt;
      auto refusal = q.refusal(*next);
      if (!refusal) return next;
      refusals.push_back(*refusal);
    }
    return std::nullopt;
  }
  std::vector<std::optional<std::string>> answers;
  std::vector<FolderQuestion> asked;
  std::vector<std::string> refusals;
};

struct FolderFixture {
  mph::testing::ScopedDataHome home{"editor-folders"};
  ScriptedPrompt prompt;
  std::ostringstream log;
  Ports previous;
  // Taken before the constructor body replaces the default logger, so the destructor can put the
  // original back.
  std::shared_ptr<spdlog::logger> saved_logger = spdlog::default_logger();
  FolderFixture() {
    Ports p = ports();
    p.folder_prompt = &prompt;
    previous = install_ports(p);
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("folders", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
    forget_active_folders();
  }
  // The logger and the ports point at log and prompt, which are members; both are taken out here,
  // while those members still exist.
  ~FolderFixture() {
    spdlog::set_default_logger(saved_logger);
    install_ports(previous);
    forget_active_folders();
  }
  std::string folder(const std::string& relative) {
    const auto path = home.base() / "work" / relative;
    fs::create_directories(path);
    return path.string();
  }
  // Null JSON when no grant file exists yet; contains() is false on it, so tests need no separate
  // check.
  nlohmann::json grants() {
    std::ifstream in(home.data() / "folder-access.json");
    return in ? nlohmann::json::parse(in) : nlohmann::json();
  }
};

TEST(FolderAccess, AGrantServesTheFolderAndWhatIsInside) {
  FolderFixture f;
  const auto folder = f.folder("F");
  f.folder("F/2024");
  f.folder("Fo");
  // Without any grant the answer is a plain no, and nothing is logged for it.
  EXPECT_FALSE(mph_folder_access(folder.c_str(), false));
  EXPECT_EQ(f.log.str(), "");
  f.prompt.answers = {folder};
  EXPECT_TRUE(mph_folder_access(folder.c_str(), true));

  struct Case {
    std::string path;
    bool granted;
  };
  // The trailing slash is dropped before the comparison. "Fo" begins with the text of "F", but its
  // next character is not a slash, so the grant does not reach it; nor does it reach up to the
  // parent.
  const std::vector<Case> cases{{folder, true},
                                {folder + "/", true},
                                {folder + "/2024", true},
                                {f.folder("Fo"), false},
                                {fs::path(folder).parent_path().string(), false}};
  // The first round finds the folder among the active ones. The second starts with none, so the
  // first path has to be restored from the file.
  for (int launch = 0; launch < 2; ++launch) {
    for (const auto& c : cases) EXPECT_EQ(mph_folder_access(c.path.c_str(), false), c.granted) << c.path;
    forget_active_folders();  // the grants outlive the process
  }
}

TEST(FolderAccess, TheGrantFileIsPrivateAndWholeAfterEachGrant) {
  FolderFixture f;
  // Two grants in a row show that storing the second keeps the first.
  for (const char* name : {"a", "b"}) {
    const auto folder = f.folder(name);
    f.prompt.answers = {folder};
    ASSERT_TRUE(mph_folder_access(folder.c_str(), true));
  }
  struct stat info {};
  ASSERT_EQ(::stat((f.home.data() / "folder-access.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto grants = f.grants();
  EXPECT_TRUE(grants.contains(f.folder("a")));
  EXPECT_TRUE(grants.contains(f.folder("b")));
  for (const auto& entry : fs::directory_iterator(f.home.data()))
    EXPECT_EQ(entry.path().filename(), "folder-access.json") << "a temporary file was left behind";
}

TEST(FolderAccess, AGoneFolderIsLoggedAndTheNextGrantAnswers) {
  FolderFixture f;
  const auto outer = f.folder("outer");
  const auto inner = f.folder("outer/inner");
  f.prompt.answers = {inner};
  ASSERT_TRUE(mph_folder_access(inner.c_str(), true));
  f.prompt.answers = {outer};
  ASSERT_TRUE(mph_folder_access(outer.c_str(), true));
  forget_active_folders();
  // Both grants match the inner path and the longer one is tried first. Its folder is gone, so
  // that failure is logged and the outer grant gives the yes.
  fs::remove(inner);
  EXPECT_TRUE(mph_folder_access(inner.c_str(), false));
  const auto logged = f.log.str();
  EXPECT_NE(logged.find("Couldn't restore conversion folder access: No such file or directory"), std::string::npos)
      << logged;
  // The inner grant does not match this path, and the outer one is active again from the call
  // before. The folder itself need not exist, since only the granted one is probed.
  EXPECT_TRUE(mph_folder_access((outer + "/elsewhere").c_str(), false));
}

TEST(FolderAccess, ThePromptTakesOnlyTheFolderAskedFor) {
  FolderFixture f;
  const auto folder = f.folder("50% \"off\"");
  const auto parent = fs::path(folder).parent_path().string();
  // The parent is refused and the right folder accepted inside a single question, hence one entry
  // in asked and one in refusals. The name holds a percent sign and quotes to show that the texts
  // carry it unchanged.
  f.prompt.answers = {parent, folder};
  EXPECT_TRUE(mph_folder_access(folder.c_str(), true));
  ASSERT_EQ(f.prompt.asked.size(), 1u);
  const auto& q = f.prompt.asked[0];
  EXPECT_EQ(q.title, "Allow Folder Access");
  EXPECT_EQ(q.button, "Allow Access");
  EXPECT_EQ(q.message, "Allow Morphelio to read files in “50% \"off\"” and save converted files next to them.");
  EXPECT_EQ(f.prompt.refusals,
            std::vector<std::string>{
                "Select “50% \"off\"” to allow reading the originals and saving conversions beside them."});

  const auto other = f.folder("other");
  f.prompt.answers = {std::nullopt};
  EXPECT_FALSE(mph_folder_access(other.c_str(), true));
  EXPECT_FALSE(f.grants().contains(other));
  EXPECT_FALSE(mph_folder_access(other.c_str(), false));
}

// A confirmed folder the system still refuses is a yes, so the job learns why it cannot go on, but it is
// kept as no grant: a later launch asks again.
TEST(FolderAccess, AConfirmedFolderThatStaysUnusableAnswersYesAndIsNotKept) {
  FolderFixture f;
  const auto folder = f.folder("gone");
  fs::remove(folder);
  f.prompt.answers = {folder};
  EXPECT_TRUE(mph_folder_access(folder.c_str(), true));
  EXPECT_FALSE(f.grants().contains(folder));
  // With no stored grant, asking without a prompt gives no, although the confirmed call just
  // before gave yes.
  EXPECT_FALSE(mph_folder_access(folder.c_str(), false));
  f.prompt.answers = {std::nullopt};
  EXPECT_FALSE(mph_folder_access(folder.c_str(), true));
}

}  // namespace
}  // namespace mph::editor
