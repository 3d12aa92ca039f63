/*
 * Runs the tool commands and the older checks against small shell scripts that play the outside
 * programs, inside a private home, data folder and PATH. The fixture points the process-wide
 * overrides for LibreOffice's place, the file manager and the probe limits at test values and puts
 * them back afterwards. Many cases build on the step before: a script is added, replaced or
 * removed and the same call is made again, so the order of lines within a test matters. A few
 * cases start real programs from the system folders and need those versions installed.
 */
#include "core/tools/tool_commands.h"

#include <gtest/gtest.h>

#include "core/base/store.h"
#include "core/tools/detection.h"
#include "core/tools/legacy_checks.h"
#include "core/tools/locations.h"
#include "core/tools/reveal.h"
#include "core/tools/tool_choice.h"
#include "core/tools/version_probe.h"
#include "tests/fakes/dispatch.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"
#include "tests/fakes/scoped_home.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A success becomes the text "(succeeded)", so an expected failure that did not happen shows up as
// an ordinary string mismatch instead of a read of a missing error.
template <class T>
std::string failure_of(const Result<T>& result) {
  return result ? std::string("(succeeded)") : result.error();
}

// A private home, data folder and PATH holding only the test's fake tools.
class ToolCommands : public ::testing::Test {
 protected:
  // Reads home_ while building path_, which works because home_ is declared first; moving path_
  // above it would use an unbuilt member.
  ToolCommands() : path_((home_.path() / "bin").string()) {
    home_.folder("bin");
    desktop_.manage(typeid(ToolState), std::make_shared<ToolState>());
    // Names a program that does not exist, so a LibreOffice installed on the machine cannot answer
    // in place of a fake.
    set_system_libreoffice_for_tests((home_.path() / "no-libreoffice/soffice").string());
    // Records the paths instead of opening a file manager. The callback holds this fixture's
    // address, so it must not outlive the test.
    set_revealer_for_tests([this](const std::vector<fs::path>& files) -> Result<void> {
      revealed_.insert(revealed_.end(), files.begin(), files.end());
      return {};
    });
  }
  // The overrides belong to the process, not to the fixture: left in place, they would leak into
  // the next test, and the revealer would write to a destroyed vector.
  ~ToolCommands() override {
    set_system_libreoffice_for_tests(std::nullopt);
    set_revealer_for_tests({});
    set_probe_limits_for_tests(std::nullopt);
  }

  fs::path fake(const fs::path& relative, const std::string& body) { return home_.script(relative, body); }
  // A missing key comes back as JSON null, so is_null() in the tests below means that the check
  // wrote nothing, while a stored false stays distinguishable.
  json setting(const std::string& key) {
    auto value = store::open("settings.json").value()->get(key);
    return value ? *value : json();
  }

  testing::ScopedHome home_;
  testing::ScopedDataHome data_{"mph-tool-commands"};
  testing::ScopedPath path_;
  testing::FakeDesktop desktop_;
  std::vector<fs::path> revealed_;
};

TEST_F(ToolCommands, ValidateToolPathSentences) {
  const auto folder = home_.folder("tools/ffmpeg");
  // The path is absolute, so the refusal comes from the identifier alone.
  EXPECT_EQ(failure_of(validated_tool_path("sips", "/usr/bin/ffmpeg")), "Unknown tool");
  EXPECT_EQ(failure_of(validated_tool_path("ffmpeg", "bin/ffmpeg")), "Choose an absolute executable path");
  // Only LibreOffice may be chosen as a folder; for ffmpeg an existing folder is refused with the
  // same sentence as a missing file.
  EXPECT_EQ(failure_of(validated_tool_path("ffmpeg", folder.string())),
            "Choose the tool's executable or LibreOffice application");
  EXPECT_EQ(failure_of(validated_tool_path("ffmpeg", (home_.path() / "missing").string())),
            "Choose the tool's executable or LibreOffice application");
  // The program runs and answers, but its version line names pdfTeX and does not begin with
  // "pandoc ", so the identity check turns it down.
  EXPECT_EQ(failure_of(validated_tool_path("pandoc", "/usr/bin/pdflatex")),
            "The selected program is not the requested tool");

  auto real = validated_tool_path("ffmpeg", "/usr/bin/ffmpeg");
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(real->path, "/usr/bin/ffmpeg");
  EXPECT_TRUE(real->version.starts_with("ffmpeg version 5.1"));
  EXPECT_EQ(real->source, "custom");

  // A LibreOffice application folder stands for the program inside it.
  fake("Apps/LibreOffice.app/program/soffice", "echo 'LibreOffice 24.8.1'");
  auto office = validated_tool_path("libreoffice", (home_.path() / "Apps/LibreOffice.app").string());
  ASSERT_TRUE(office) << office.error();
  EXPECT_EQ(office->path, (home_.path() / "Apps/LibreOffice.app/program/soffice").string());

  // The probe's own failure is the answer, and nothing is detected or noted meanwhile.
  set_probe_limits_for_tests(ProbeLimits{std::chrono::milliseconds(200), std::chrono::milliseconds(200)});
  // The script sleeps 30 seconds against a 200 ms limit. The bare "timed out" is the probe's text;
  // the older check further down puts the program's quoted name before it.
  EXPECT_EQ(failure_of(validated_tool_path("magick", fake("slow/magick", "/bin/sleep 30").string())), "timed out");
  EXPECT_FALSE(desktop_.state<ToolState>().probe_cache.entry.has_value());
}

TEST_F(ToolCommands, RevealFindsTheDetectedProgramAgain) {
  EXPECT_EQ(failure_of(reveal_tool(desktop_, "quick", "ffmpeg")), "Choose a tool in setup");
  // An identifier outside the managed tools gets the same sentence as a window that may not reveal
  // tools.
  EXPECT_EQ(failure_of(reveal_tool(desktop_, "settings", "sips")), "Choose a tool in setup");
  EXPECT_FALSE(desktop_.state<ToolState>().probe_cache.entry.has_value());  // nothing detected for a refusal
  EXPECT_EQ(failure_of(reveal_tool(desktop_, "settings", "tex")), "Tool is unavailable");

  const auto ffmpeg = fake("bin/ffmpeg", "echo 'ffmpeg version 9'");
  // The "tex" request above already cached a detection without ffmpeg; unless it is dropped, the
  // new script would stay unseen.
  forget_detected_tools(desktop_);
  ASSERT_TRUE(reveal_tool(desktop_, "tool-setup", "ffmpeg"));
  // Detection keeps the bare name "ffmpeg" for a program on PATH, yet the revealer gets the full
  // path, because the name is looked up again at reveal time.
  EXPECT_EQ(revealed_, std::vector<fs::path>{ffmpeg});
  fs::remove(ffmpeg);  // the cache still names "ffmpeg"
  // The cached entry still says installed, but the fresh lookup finds no file, which gives a
  // different sentence from a tool that was never detected.
  EXPECT_EQ(failure_of(reveal_tool(desktop_, "main", "ffmpeg")), "The tool has moved");

  const auto managed = fake(".morphelio/pandoc/bin/pandoc", "echo 'pandoc 3.5'");
  forget_detected_tools(desktop_);
  ASSERT_TRUE(reveal_tool(desktop_, "main", "pandoc"));
  EXPECT_EQ(revealed_.back(), managed);
}

TEST_F(ToolCommands, InstalledToolsAndOverviewRows) {
  fake("bin/ffmpeg", "echo 'ffmpeg version 9'");
  fake("bin/pandoc", "echo 'pandoc 3.5'");
  // The identifiers follow the map's byte order, so "ffmpeg" comes before "pandoc" and "tex"
  // whatever order the scripts were made in.
  EXPECT_EQ(installed_tool_ids(desktop_, false), (std::vector<std::string>{"ffmpeg", "pandoc"}));
  fake("bin/pdflatex", "echo 'pdfTeX 3'");
  EXPECT_EQ(installed_tool_ids(desktop_, false).size(), 2u);  // cached
  // Passing true detects again, and the pdflatex script added after the first detection now
  // appears as "tex".
  EXPECT_EQ(installed_tool_ids(desktop_, true), (std::vector<std::string>{"ffmpeg", "pandoc", "tex"}));

  // The rows follow the fixed tool order rather than the map's: LibreOffice is at index 3 here,
  // though its identifier sorts second by bytes.
  const auto rows = tool_rows(detected_tools(desktop_, false), {{"libreoffice", std::string(kLibreOfficeNote)}});
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["id"], "ffmpeg");
  EXPECT_EQ(rows[0]["name"], "FFmpeg");
  EXPECT_EQ(rows[0]["installed"], true);
  EXPECT_EQ(rows[0]["detected"], (json{{"path", "ffmpeg"}, {"version", "ffmpeg version 9"}, {"source", "system"}}));
  EXPECT_EQ(rows[0]["severity"], "");
  EXPECT_EQ(rows[3]["name"], "LibreOffice");
  EXPECT_EQ(rows[3]["detected"], nullptr);
  EXPECT_EQ(rows[3]["notes"], kLibreOfficeNote);
  // The note is what raises the severity: ffmpeg has none and keeps an empty one, while
  // LibreOffice is undetected and carries a note.
  EXPECT_EQ(rows[3]["severity"], "warning");
  EXPECT_EQ(rows[4]["name"], "TeX (LaTeX)");
}

TEST_F(ToolCommands, LegacyChecksOnTheRealTools) {
  // Replaces the fixture's PATH for this test, so the lookups reach the installed programs instead
  // of the empty private folder.
  testing::ScopedPath system_path("/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin");
  auto all = legacy::check_ffmpeg_and_pandoc();
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(all->starts_with("FFmpeg: ffmpeg version 5.1")) << *all;
  EXPECT_NE(all->find("; Pandoc: pandoc 2.17"), std::string::npos) << *all;
  // The label is "Magick " and the rest is the program's own first line, which itself begins with
  // "Version:".
  EXPECT_NE(all->find("; Magick Version: ImageMagick 6.9.11"), std::string::npos) << *all;
  auto tex = legacy::check_tex();
  ASSERT_TRUE(tex) << tex.error();
  EXPECT_TRUE(tex->starts_with("TeX/LaTeX: pdfTeX 3.14")) << *tex;
  // Debian's ImageMagick 6 has no camera raw delegate.
  EXPECT_TRUE(failure_of(legacy::check_raw_support()).starts_with("RAW camera formats not supported. Install"));
  EXPECT_TRUE(setting("magick_install_location").is_null());
}

TEST_F(ToolCommands, LegacyLocalThenGlobal) {
  // The "bin" place runs first; the global one only when it fails.
  fake(".morphelio/ffmpeg/ffmpeg", "echo top $*");
  const auto local = fake(".morphelio/ffmpeg/bin/ffmpeg", "echo boom >&2; exit 1");
  // Both attempts are reported, local first. The local part keeps the line end of the script's
  // error output, hence the "\n" before "; system ffmpeg". The script directly under the ffmpeg
  // folder is never mentioned, as the one in "bin" was taken.
  EXPECT_EQ(failure_of(legacy::check_ffmpeg_and_pandoc()),
            "FFmpeg check failed: local ffmpeg: '" + local.string() +
                "' exited with non-zero code Some(1): boom\n; system ffmpeg: Could not spawn 'ffmpeg': No such file or "
                "directory (os error 2)");
  // The local copy still fails, so this one answers; echoing its arguments lets the test see that
  // it was called with "-version".
  fake("bin/ffmpeg", "echo \"ffmpeg version 9 $*\"");
  fake("bin/pandoc", "echo; echo 'pandoc 3.5'");
  // The older check takes the very first line even when it is blank, unlike the version probe,
  // which skips on to the first line with text.
  EXPECT_EQ(failure_of(legacy::check_ffmpeg_and_pandoc()), "Pandoc check failed: 'pandoc' produced empty output");
  fake("bin/pandoc", "echo '  pandoc 3.5 '");
  fake("bin/magick", "echo 'Version: ImageMagick 7.1.1'");
  auto all = legacy::check_ffmpeg_and_pandoc();
  // Lines are not trimmed here: "Pandoc: " followed by "  pandoc 3.5 " gives three spaces after
  // the colon and one before the semicolon.
  EXPECT_EQ(all ? *all : all.error(),
            "FFmpeg: ffmpeg version 9 -version; Pandoc:   pandoc 3.5 ; Magick Version: ImageMagick 7.1.1");

  set_probe_limits_for_tests(ProbeLimits{std::chrono::milliseconds(200), std::chrono::milliseconds(200)});
  const auto slow = fake("bin/slow", "/bin/sleep 30");
  // The older runner obeys the same probe limits, so the 200 ms override applies to it too.
  EXPECT_EQ(failure_of(legacy::run_command_and_get_first_line(slow.string(), {})), "'" + slow.string() + "' timed out");
}

TEST_F(ToolCommands, LegacyLibreOfficeAndTex) {
  // With neither a system nor a home copy present, the last attempt is the bare name on PATH, and
  // its spawn error is the one reported.
  EXPECT_EQ(failure_of(legacy::check_libreoffice()),
            "Libreoffice check failed: Could not spawn 'soffice': No such file or directory (os error 2)");
  fake("Applications/LibreOffice.app/program/soffice", "echo 'LibreOffice managed'");
  auto managed = legacy::check_libreoffice();
  EXPECT_EQ(managed ? *managed : managed.error(), "Libreoffice: LibreOffice managed");
  const auto system = fake("system/soffice", "echo \"LibreOffice system $*\"");
  set_system_libreoffice_for_tests(system.string());
  auto office = legacy::check_libreoffice();
  // The system program wins although the copy under the home's Applications folder still exists,
  // and the echoed arguments show how it was called.
  EXPECT_EQ(office ? *office : office.error(), "Libreoffice: LibreOffice system --headless --version");

  // PATH unset: the child's PATH is the managed folder, the TeX folders and a final ":".
  const std::string tex_bin = (home_.tools() / "tex/bin" / texlive_platform()).string();
  fake(".morphelio/tex/bin/" + texlive_platform() + "/pdflatex", "echo \"$PATH\"");
  ::unsetenv("PATH");
  auto tex = legacy::check_tex();
  ASSERT_TRUE(tex) << tex.error();
  // The script prints the PATH it was given: the managed folder leads, then the general TeX
  // folder, then the yearly folders counting down from 2023 to 2000.
  EXPECT_TRUE(tex->starts_with("TeX/LaTeX: " + tex_bin + ":/Library/TeX/texbin:/usr/local/texlive/2023/bin/")) << *tex;
  EXPECT_TRUE(tex->ends_with("/usr/local/texlive/2000/bin/" + texlive_platform() + ":")) << *tex;
  fs::remove_all(home_.tools());
  EXPECT_EQ(failure_of(legacy::check_tex()), "Could not spawn pdflatex: No such file or directory (os error 2)");
}

TEST_F(ToolCommands, LegacyRawSupportAndClearInstallation) {
  // The string leaves its last single quote open; each use below appends the remaining delegates
  // and the closing quote.
  const std::string delegates = "echo 'Version: ImageMagick 7.1.1 test'; echo 'Delegates (built-in): bzlib ";
  const auto managed = fake(".morphelio/magick/bin/magick", delegates + "raw png'");
  fake("bin/magick", delegates + "png'");
  // The managed copy is asked first and lists "raw", so the program on PATH is not needed and no
  // location is stored.
  auto bundled = legacy::check_raw_support();
  EXPECT_EQ(bundled ? *bundled : bundled.error(),
            "RAW camera formats supported (RAW, DNG, CR2, CR3, NEF, ARW, ORF, RAF, RW2, SR2) - Version: ImageMagick "
            "7.1.1 test");
  EXPECT_TRUE(setting("magick_install_location").is_null());

  fs::remove(managed);
  // The managed copy is gone and the one on PATH lists only png, so the check fails and the
  // setting stays unwritten.
  EXPECT_TRUE(failure_of(legacy::check_raw_support()).starts_with("RAW camera formats not supported."));
  EXPECT_TRUE(setting("magick_install_location").is_null());

  const auto system = fake("bin/magick", delegates + "dng png'");
  // A "dng" delegate is enough to count as raw support. This success comes from the system
  // program, so its full path is stored and named in the answer.
  auto switched = legacy::check_raw_support();
  EXPECT_EQ(
      switched ? *switched : switched.error(),
      "RAW camera formats supported (RAW, DNG, CR2, CR3, NEF, ARW, ORF, RAF, RW2, SR2) - Version: ImageMagick 7.1.1 "
      "test - Now using system ImageMagick at " +
          system.string());
  EXPECT_EQ(setting("magick_install_location"), (json{{"value", system.string()}}));

  // Identifiers are matched exactly, so "TeX" is not "tex", and pandoc has no entry of its own to
  // clear.
  EXPECT_EQ(failure_of(legacy::clear_installation("TeX")), "Invalid tool specified");
  EXPECT_EQ(failure_of(legacy::clear_installation("pandoc")), "Invalid tool specified");
  for (const auto& [tool, key] :
       std::vector<std::pair<std::string, std::string>>{{"tex", "tex_installed"},
                                                        {"raw", "raw_installed"},
                                                        {"libreoffice", "libreoffice_installed"},
                                                        {"ffmpeg", "installed_optional_dependencies"}}) {
    ASSERT_TRUE(legacy::clear_installation(tool));
    EXPECT_EQ(setting(key), json(false)) << key;
  }
}

}  // namespace
}  // namespace mph::tools

namespace mph::tools {
namespace {

// A page names the path; only a program the user picked in the native chooser, from the windows that set
// tools up, is probed and kept, and only what was kept counts as the user's choice afterwards.
TEST_F(ToolCommands, ValidateToolPathProbesOnlyANativeChoiceFromSetup) {
  const fs::path ran = home_.path() / "ran";
  const auto chosen = fake("picked/pandoc", "touch '" + ran.string() + "'; echo 'pandoc 3.1'");
  // Sends the command as the page in the named window would and waits for its answer, so window
  // checks are exercised along with the validation.
  auto validate = [&](const std::string& label) {
    return testing_support::dispatch_for_answer(desktop_, label, "validate_tool_path",
                                                {{"tool", "pandoc"}, {"path", chosen.string()}})
        .get();
  };
  // Not picked in the chooser: refused from every window, the program never starts.
  for (const std::string label : {"tool-setup", "settings", "main", "log", "update", "quick"}) {
    const auto answer = validate(label);
    EXPECT_FALSE(answer.ok) << label;
    EXPECT_FALSE(fs::exists(ran)) << label;
  }
  desktop_.fs_scope().allow_file(chosen);  // a dropped file is in reach, but not a choice of a program
  // Being readable is not enough: setup itself is refused until the chooser has noted this very
  // path.
  EXPECT_EQ(validate("tool-setup").error, "Choose the program for pandoc in setup");
  EXPECT_EQ(chosen_tool("pandoc"), std::nullopt);

  desktop_.fs_scope().note_chosen(chosen);
  // The path now counts as chosen, so these refusals rest on the window alone and carry the other
  // sentence.
  for (const std::string label : {"main", "log", "update", "right-click-setup", "quick"}) {
    EXPECT_EQ(validate(label).error, "Choose a tool in setup") << label;
  }
  EXPECT_FALSE(fs::exists(ran));
  for (const std::string label : {"tool-setup", "settings"}) {
    const auto answer = validate(label);
    EXPECT_TRUE(answer.ok) << label << ": " << answer.error;
    EXPECT_EQ(answer.value["path"], chosen.string());
  }
  EXPECT_EQ(chosen_tool("pandoc"), chosen.string());
  const auto admitted = admitted_program("pandoc", chosen.string(), "pandoc");
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(admitted.value(), chosen.string());
  // A choice is kept per tool: the same path admitted for pandoc is refused when it is put forward
  // as ffmpeg.
  EXPECT_FALSE(admitted_program("ffmpeg", chosen.string(), "ffmpeg"));
}

}  // namespace
}  // namespace mph::tools
