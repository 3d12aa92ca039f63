// The preview commands as a page reaches them: through the dispatcher, from the windows that may call them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "core/base/paths.h"
#include "core/base/uuid.h"
#include "core/shell/dispatcher.h"
#include "core/shell/startup.h"
#include "tests/fakes/dispatch.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"
#include "tests/fakes/shell_output.h"
#include "tests/fixtures/pdf_writer.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::run_shell;
using testing_support::shell_quoted;

using Answer = testing_support::DispatchedAnswer;

// The shell, the data home and the media files are built once and shared by the tests of this
// suite, since starting the shell and running ffmpeg for each test would be slow. A file that one
// test adds to the scope therefore stays allowed for the tests after it.
class PreviewCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing::ScopedDataHome("mph-preview-commands");
    // The variable is set before the shell starts, so that the shell and the tools run from this
    // process from here on see the same temporary folder, inside the scoped home.
    setenv("TMPDIR", home_->base().c_str(), 1);
    desktop_ = new testing::FakeDesktop();
    shell::run(*desktop_, {"/app/Morphelio"});
    media_ = home_->base() / "media";
    fs::create_directories(media_);
    // An ASSERT needs a function returning void and leaves only that function. A failed ffmpeg run
    // thus ends this lambda and records a failure, but the rest of the setup still runs.
    const auto make = [](const fs::path& path, const std::string& arguments) {
      const auto [out, ok] = run_shell("ffmpeg -v error " + arguments + " -y " + shell_quoted(path.string()) + " 2>&1");
      ASSERT_TRUE(ok) << out;
    };
    make(media_ / "clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -pix_fmt yuv420p");
    make(media_ / "loop.gif", "-f lavfi -i testsrc=size=40x30:rate=10:duration=0.3");
    // The converter window was given the media folder's clip, nothing else.
    desktop_->fs_scope().allow_file(media_ / "clip.mp4");
    // The GIF is in the scope too, so when gif_preview_movie refuses it in a case below, the
    // reason cannot be a missing scope entry; only the owned copy of it is accepted.
    desktop_->fs_scope().allow_file(media_ / "loop.gif");
  }

  static Answer invoke(const std::string& label, const std::string& name, json args) {
    auto future = testing_support::dispatch_for_answer(*desktop_, label, name, std::move(args));
    // The wait is bounded so that a command that never answers fails under its own name instead of
    // hanging the whole run. The caller then gets a default answer and goes on to its own checks.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return future.get();
  }

  // A converter-owned copy of a media file, as a page's rendered preview would be.
  static std::string owned_copy(const fs::path& source, const std::string& extension) {
    // The extension is passed without its dot. The prefix is the one owned_files() looks for, and
    // the fresh UUID keeps two copies of the same source from colliding, which matters because
    // copy_file fails when the target exists.
    const fs::path copy = paths::private_temp_dir().value() / ("quorvex-temp-" + new_uuid_v4() + "." + extension);
    fs::copy_file(source, copy);
    return copy.string();
  }

  // These are static because SetUpTestSuite is a static function that runs before any fixture
  // object exists.
  static testing::FakeDesktop* desktop_;
  static testing::ScopedDataHome* home_;
  static fs::path media_;
};

testing::FakeDesktop* PreviewCommands::desktop_ = nullptr;
testing::ScopedDataHome* PreviewCommands::home_ = nullptr;
fs::path PreviewCommands::media_;

// A window label of the per-job form. The cases expect it to be served owned files in the same way
// as the plain quick label.
const std::string kJob = "quick-job-0B8F6C3E-5A1D-4C2E-9F47-2D6A8B1E3C5F";

// Each case sends one command from one window label and compares the outcome. Read together, the
// poster rows show the rule: main may use a file from the scope, quick is refused that same file
// but may use an owned copy, and settings is refused even the owned copy.
TEST_F(PreviewCommands, WhoMayAskForWhichFile) {
  const std::string clip = (media_ / "clip.mp4").string();
  const std::string owned = owned_copy(media_ / "clip.mp4", "mp4");
  // The upper-case extension is deliberate: the case that uses this copy must succeed, so a check
  // for GIF names has to ignore case.
  const std::string owned_gif = owned_copy(media_ / "loop.gif", "GIF");
  const std::string scoped_gif = (media_ / "loop.gif").string();
  // Position -0.0 must pass while -1 must fail. Negative zero compares equal to zero, so a plain
  // range check accepts it, whereas a test of the sign bit would break that case.
  const struct {
    std::string label;
    std::string name;
    json args;
    std::optional<std::string> error;  // none: it answers
  } cases[] = {
      {"main", "quick_editor_poster", {{"path", clip}, {"position", 0.5}}, std::nullopt},
      {"quick", "quick_editor_poster", {{"path", clip}, {"position", 0.5}}, "Invalid preview frame"},
      {"quick", "quick_editor_poster", {{"path", owned}, {"position", 0}}, std::nullopt},
      {kJob, "quick_editor_poster", {{"path", owned}, {"position", -0.0}}, std::nullopt},
      {"main", "quick_editor_poster", {{"path", clip}, {"position", -1}}, "Invalid preview frame"},
      {"settings", "quick_editor_poster", {{"path", owned}, {"position", 0}}, "Invalid preview frame"},
      {"main", "gif_preview_movie", {{"path", owned_gif}}, std::nullopt},
      {"main", "gif_preview_movie", {{"path", scoped_gif}}, "Invalid GIF preview"},
      {"main", "compression_source_headers", {{"path", owned}, {"manualToolPath", ""}}, std::nullopt},
      {"main",
       "compression_source_headers",
       {{"path", (home_->base() / "elsewhere.mp4").string()}, {"manualToolPath", ""}},
       "The compression source is no longer available"},
      {"main", "video_encoder_pixel_formats", {{"manualToolPath", "ffmpeg"}}, "Choose the program for ffmpeg in setup"},
      {"main",
       "video_encoder_pixel_formats",
       {{"manualToolPath", "/bin/sh"}},
       "Choose the program for ffmpeg in setup"},
      {"main",
       "quick_editor_metadata",
       {{"files", json::array()}, {"temporal", json::array()}, {"video", json::array()}, {"mode", "crop"}},
       std::nullopt},
      {"quick",
       "quick_editor_metadata",
       {{"files", json::array()}, {"temporal", json::array()}, {"video", json::array()}, {"mode", "crop"}},
       "The editor selection is no longer available"},
      {"main",
       "quick_editor_metadata",
       {{"files", {clip}}, {"temporal", {true}}, {"video", {true}}, {"mode", "Crop"}},
       "Invalid editor selection"},
  };
  for (const auto& c : cases) {
    const auto answer = invoke(c.label, c.name, c.args);
    // A refusal is compared by its exact text, so rewording an error message in a command means
    // changing the table as well.
    if (c.error) {
      EXPECT_FALSE(answer.ok) << c.name << " from " << c.label << " answered " << answer.value;
      EXPECT_EQ(answer.error, *c.error) << c.name << " from " << c.label;
    } else {
      EXPECT_TRUE(answer.ok) << c.name << " from " << c.label << ": " << answer.error;
    }
    // A string answer that starts with a slash is taken as the path of a file the command has just
    // made. It is removed here so that results do not pile up in the shared temporary folder.
    if (answer.ok && answer.value.is_string() && answer.value.get<std::string>().starts_with("/")) {
      fs::remove(answer.value.get<std::string>());
    }
  }
}

TEST_F(PreviewCommands, HeadersAreFfmpegsDescription) {
  const auto answer =
      invoke("main", "compression_source_headers", {{"path", (media_ / "clip.mp4").string()}, {"manualToolPath", ""}});
  // This has to stop the test on failure, because the next line reads the value as a string and
  // would throw on another type.
  ASSERT_TRUE(answer.ok) << answer.error;
  // ffmpeg lists the first stream of its first input as Stream #0:0, so finding that text shows
  // the answer is its description of the clip.
  EXPECT_NE(answer.value.get<std::string>().find("Stream #0:0"), std::string::npos) << answer.value;
}

// The owned files in the temporary folder, to see what a call left behind.
std::set<std::string> owned_files() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(paths::private_temp_dir().value())) {
    // Other files in the folder are left out, so that they cannot disturb the comparison of the
    // sets taken before and after a call.
    if (entry.path().filename().string().starts_with("quorvex-temp-")) names.insert(entry.path().string());
  }
  return names;
}

// Runs accepted and refused selections through one loop. Besides the answer it checks the
// temporary folder, as a refused call must not leave an owned file there.
TEST_F(PreviewCommands, PdfSamplesHoldTheLeadingPages) {
  const fs::path scoped = media_ / "three.pdf";
  fixtures::write_pdf(scoped, std::vector<fixtures::PdfPage>(3));
  desktop_->fs_scope().allow_file(scoped);
  const std::string owned = owned_copy(scoped, "pdf");
  const fs::path locked = media_ / "locked.pdf";
  // The first password is the one needed to open the file and the second is the owner's. Without
  // the first, the pages cannot be read, which is what the last case relies on.
  const auto [out, encrypted] = run_shell("qpdf --encrypt secret owner 256 -- " + shell_quoted(scoped.string()) + " " +
                                          shell_quoted(locked.string()) + " 2>&1");
  ASSERT_TRUE(encrypted) << out;
  // The locked file is allowed, so the call gets past the selection check and fails on reading the
  // pages, with a different message.
  desktop_->fs_scope().allow_file(locked);
  const std::string missing = (media_ / "missing.pdf").string();
  // An expected text that starts with a dot marks a success and names the extension; anything else
  // is the exact error. Three pages is accepted and four is refused, as is zero.
  const struct {
    std::string label;
    json args;
    std::string expected;  // the new file's extension, or the failure
    // Zero skips the page count, as for the poster case, whose result is a PNG.
    int pages = 0;         // pages the sample holds
  } cases[] = {
      {"main", {{"filePath", missing}, {"pages", 0}}, "Invalid PDF preview selection"},
      {"main", {{"filePath", missing}, {"pages", 4}}, "Invalid PDF preview selection"},
      {"settings", {{"filePath", scoped.string()}, {"pages", 1}}, "Invalid PDF preview selection"},
      {"main", {{"filePath", (media_ / "unlisted.pdf").string()}, {"pages", 1}}, "Invalid PDF preview selection"},
      {"main", {{"filePath", scoped.string()}, {"pages", 2}}, ".pdf", 2},
      {kJob, {{"filePath", owned}, {"pages", 3}, {"poster", nullptr}}, ".pdf", 3},
      {"quick", {{"filePath", owned}, {"pages", 1}, {"poster", true}}, ".png"},
      {"main",
       {{"filePath", locked.string()}, {"pages", 1}},
       "Could not read PDF preview pages (the file may be locked)"},
  };
  // This file exists but is never added to the scope, so its refusal cannot be put down to a
  // missing file.
  fixtures::write_pdf(media_ / "unlisted.pdf", std::vector<fixtures::PdfPage>(1));
  for (const auto& c : cases) {
    // The snapshot is taken anew for each case, so a file left by one call is not blamed on the
    // next.
    const auto before = owned_files();
    const auto answer = invoke(c.label, "sample_pdf_preview", c.args);
    if (!c.expected.starts_with(".")) {
      EXPECT_FALSE(answer.ok) << c.args << " answered " << answer.value;
      EXPECT_EQ(answer.error, c.expected) << c.args;
      EXPECT_EQ(owned_files(), before) << c.args;
      continue;
    }
    ASSERT_TRUE(answer.ok) << c.args << ": " << answer.error;
    const fs::path made = answer.value.get<std::string>();
    EXPECT_TRUE(made.filename().string().starts_with("quorvex-temp-")) << made;
    EXPECT_EQ(made.extension(), c.expected);
    EXPECT_GT(fs::file_size(made), 0U);
    if (c.pages > 0) {
      const auto [count, counted] = run_shell("qpdf --show-npages " + shell_quoted(made.string()));
      // Stops before std::stoi, which would throw if qpdf had printed an error instead of a
      // number.
      ASSERT_TRUE(counted) << count;
      EXPECT_EQ(std::stoi(count), c.pages) << c.args;
    }
    fs::remove(made);
  }
  // The copy is removed only after the loop because two cases read it.
  fs::remove(owned);
}

}  // namespace
}  // namespace mph::previews
