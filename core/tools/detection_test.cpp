#include "core/tools/detection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/base/store.h"
#include "core/tools/locations.h"
#include "core/tools/receipts.h"
#include "core/tools/tool_choice.h"
#include "core/tools/version_probe.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"
#include "tests/fakes/scoped_home.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

class Detection : public ::testing::Test {
 protected:
  Detection() : path_((home_.path() / "bin").string()) {
    home_.folder("bin");
    desktop_.manage(typeid(ToolState), std::make_shared<ToolState>());
    // Nothing of the machine's own: no system LibreOffice, and only the fakes on PATH.
    set_system_libreoffice_for_tests((home_.path() / "no-libreoffice/soffice").string());
  }
  ~Detection() override { set_system_libreoffice_for_tests(std::nullopt); }

  // A fake tool that logs each start and answers with its version line after an optional delay. With
  // `together`, it first waits (a few seconds at most) until all five fakes have started, and answers a
  // wrong version if they never did: probes run one after another cannot meet.
  fs::path fake(const fs::path& relative, const std::string& version, const char* delay = "0", bool together = false) {
    const std::string log_file = "'" + log().string() + "'";
    std::string body = "echo " + relative.filename().string() + " >> " + log_file + "; ";
    if (together) {
      body += "n=0; while [ $(/usr/bin/wc -l < " + log_file +
              ") -lt 5 ] && [ $n -lt 100 ]; do /bin/sleep 0.05; n=$((n+1)); "
              "done; [ $(/usr/bin/wc -l < " +
              log_file + ") -ge 5 ] || { echo 'started alone'; exit 0; }; ";
    }
    return home_.script(relative, body + "/bin/sleep " + delay + "; echo '" + version + "'");
  }
  void fake_all(const char* delay = "0", bool together = false) {
    fake("bin/ffmpeg", "ffmpeg version 9.0", delay, together);
    fake("bin/magick", "Version: ImageMagick 7.1.1-29", delay, together);
    fake("bin/pandoc", "pandoc 3.5", delay, together);
    fake("bin/soffice", "LibreOffice 24.8.1", delay, together);
    fake("bin/pdflatex", "pdfTeX 3.14 (TeX Live 2024)", delay, together);
  }
  fs::path log() const { return home_.path() / "starts.log"; }
  std::size_t starts() const {
    std::ifstream file(log());
    std::size_t lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    return lines;
  }
  std::vector<json> progress() const {
    std::vector<json> pending;
    for (const auto& event : desktop_.emitted_events()) {
      if (event.event == "tools://detection-progress") pending.push_back(event.payload.at("pending"));
    }
    return pending;
  }
  void store_location(const std::string& tool, const json& value) {
    store::open("settings.json").value()->set(tool + "_install_location", value);
  }

  testing::ScopedHome home_;
  testing::ScopedDataHome data_{"mph-detection"};
  testing::ScopedPath path_;
  testing::FakeDesktop desktop_;
};

TEST_F(Detection, RealSystemToolsAreFoundWithVersions) {
  testing::ScopedPath system_path("/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin");
  set_system_libreoffice_for_tests(std::nullopt);
  const auto map = detected_tools(desktop_, false);
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"ffmpeg", {"ffmpeg", "ffmpeg version 5.1"}},
      {"libreoffice", {"/usr/lib/libreoffice/program/soffice", "LibreOffice 7.4"}},
      {"magick", {"convert-im6.q16", "Version: ImageMagick 6.9.11"}},
      {"pandoc", {"pandoc", "pandoc 2.17"}},
      {"tex", {"pdflatex", "pdfTeX "}},
  };
  ASSERT_EQ(map.size(), 5u);
  for (const auto& [tool, found] : map) {
    ASSERT_TRUE(found) << tool;
    EXPECT_EQ(found->path, expected.at(tool).first);
    EXPECT_TRUE(found->version.starts_with(expected.at(tool).second)) << found->version;
    EXPECT_EQ(found->source, "system");
  }
  // The call's own report, the run's start, one report per finished tool ending empty.
  const auto reports = progress();
  ASSERT_EQ(reports.size(), 7u);
  EXPECT_EQ(reports[0], json::array());
  EXPECT_EQ(reports[1], json({"ffmpeg", "magick", "pandoc", "libreoffice", "tex"}));
  for (std::size_t i = 2; i < reports.size(); ++i) EXPECT_EQ(reports[i].size(), 6 - i);
  EXPECT_EQ(reports.back(), json::array());
}

TEST_F(Detection, SourcesCustomManagedBundleAndSystem) {
  fake_all();
  EXPECT_EQ(detect_tool(desktop_, "ffmpeg"), (DetectedTool{"ffmpeg", "ffmpeg version 9.0", "system"}));

  const auto managed = fake(".morphelio/ffmpeg/bin/ffmpeg", "ffmpeg version 7.1 managed");
  EXPECT_EQ(detect_tool(desktop_, "ffmpeg"), (DetectedTool{managed.string(), "ffmpeg version 7.1 managed", "managed"}));
  Receipt receipt{
      "ffmpeg", "7.1", "tools-2026.11.0", "ffmpeg.tar.xz", "ab", managed.string(), "2026-12-14T00:27:16+00:00"};
  ASSERT_TRUE(write_receipt(receipt));
  EXPECT_EQ(detect_tool(desktop_, "ffmpeg")->source, "bundle");
  receipt.bin = (home_.tools() / "ffmpeg/gone").string();
  ASSERT_TRUE(write_receipt(receipt));
  EXPECT_EQ(detect_tool(desktop_, "ffmpeg")->source, "managed");
  // The first managed place is tried first.
  const auto top = fake(".morphelio/ffmpeg/ffmpeg", "ffmpeg version 7.2 top");
  EXPECT_EQ(detect_tool(desktop_, "ffmpeg")->path, top.string());

  const auto chosen = fake("chosen/ffmpeg", "ffmpeg version 8 chosen");
  store_location("ffmpeg", {{"value", chosen.string()}});
  // Pages write settings.json too: the stored path counts once it is the program chosen in the native chooser.
  EXPECT_EQ(detect_tool(desktop_, "ffmpeg")->path, top.string());
  ASSERT_TRUE(remember_chosen_tool("ffmpeg", chosen.string()));
  EXPECT_EQ(detect_tool(desktop_, "ffmpeg"), (DetectedTool{chosen.string(), "ffmpeg version 8 chosen", "custom"}));

  // A stored path that is gone, empty or not in a "value" member falls back to the candidates.
  fs::remove_all(home_.tools());
  for (const json& stored : {json{{"value", chosen.string() + ".gone"}}, json{{"value", ""}},
                             json{{"path", chosen.string()}}, json(chosen.string())}) {
    store_location("ffmpeg", stored);
    EXPECT_EQ(detect_tool(desktop_, "ffmpeg"), (DetectedTool{"ffmpeg", "ffmpeg version 9.0", "system"})) << stored;
  }

  // Other identifiers have no candidates, only a stored path.
  EXPECT_EQ(detect_tool(desktop_, "sips"), std::nullopt);
  store_location("sips", {{"value", chosen.string()}});
  EXPECT_EQ(detect_tool(desktop_, "sips"), std::nullopt);
  ASSERT_TRUE(remember_chosen_tool("sips", chosen.string()));
  EXPECT_EQ(detect_tool(desktop_, "sips")->source, "custom");
}

TEST_F(Detection, TheDistributionsImageMagickNamesMustNameImageMagick) {
  fake("bin/convert", "convert: some other program");
  EXPECT_EQ(detect_tool(desktop_, "magick"), std::nullopt);
  fake("bin/convert-im6.q16", "Version: ImageMagick 6.9.11-60 Q16");
  EXPECT_EQ(detect_tool(desktop_, "magick"),
            (DetectedTool{"convert-im6.q16", "Version: ImageMagick 6.9.11-60 Q16", "system"}));
  fake("bin/magick", "Version: ImageMagick 7.1.1");
  EXPECT_EQ(detect_tool(desktop_, "magick")->path, "magick");
}

TEST_F(Detection, LibreOfficeAndTexCandidates) {
  const auto system = fake("system/LibreOffice.app/program/soffice", "LibreOffice 7.5 system");
  set_system_libreoffice_for_tests(system.string());
  const auto managed = fake("Applications/LibreOffice.app/program/soffice", "LibreOffice 24.8 managed");
  EXPECT_EQ(detect_tool(desktop_, "libreoffice")->path, system.string());

  // A quarantined system copy that fails its signature check leaves its note; the user's copy answers.
  home_.file("system/LibreOffice.app/Contents/_CodeSignature/CodeResources", "signed");
  const auto verifier = home_.script("bin/verifier", "exit 1");
  set_bundle_trust_for_tests(BundleTrust{[](const fs::path&) { return true; }, verifier.string()});
  EXPECT_EQ(detect_tool(desktop_, "libreoffice"),
            (DetectedTool{managed.string(), "LibreOffice 24.8 managed", "managed"}));
  set_bundle_trust_for_tests(std::nullopt);
  {
    auto& state = desktop_.state<ToolState>();
    std::lock_guard lock(state.notes_mutex);
    EXPECT_EQ(state.notes.at("libreoffice"), kLibreOfficeNote);
  }
  // Detecting the tool again clears the note first.
  EXPECT_EQ(detect_tool(desktop_, "libreoffice")->path, system.string());
  EXPECT_TRUE(desktop_.state<ToolState>().notes.empty());

  fake("bin/pdflatex", "pdfTeX system");
  EXPECT_EQ(detect_tool(desktop_, "tex"), (DetectedTool{"pdflatex", "pdfTeX system", "system"}));
  const auto tex = fake(".morphelio/tex/bin/" + texlive_platform() + "/pdflatex", "pdfTeX managed");
  EXPECT_EQ(detect_tool(desktop_, "tex"), (DetectedTool{tex.string(), "pdfTeX managed", "managed"}));
}

TEST_F(Detection, NothingInstalledMapsEveryToolToNone) {
  const auto map = detected_tools(desktop_, true);
  ASSERT_EQ(map.size(), 5u);
  for (const auto& [tool, found] : map) EXPECT_FALSE(found) << tool;
  EXPECT_EQ(progress().back(), json::array());
  EXPECT_TRUE(desktop_.state<ToolState>().pending.empty());
}

TEST_F(Detection, ACachedMapStartsNothingAndReportsOnce) {
  fake_all();
  const auto first = detected_tools(desktop_, false);
  const auto started = starts();
  EXPECT_EQ(started, 5u);
  const auto reports = progress().size();

  EXPECT_EQ(detected_tools(desktop_, false), first);
  EXPECT_EQ(starts(), started);
  ASSERT_EQ(progress().size(), reports + 1);
  EXPECT_EQ(progress().back(), json::array());

  // A refresh detects again.
  detected_tools(desktop_, true);
  EXPECT_EQ(starts(), 2 * started);
}

TEST_F(Detection, ToolsAreProbedInParallelAndAWaitingRefreshSharesTheRun) {
  fake_all("0.4", true);
  auto first = std::async(std::launch::async, [&] { return detected_tools(desktop_, true); });
  // The second refresh comes while the first one detects: it waits and takes that run's map.
  while (starts() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = std::async(std::launch::async, [&] { return detected_tools(desktop_, true); });
  const auto map = first.get();
  EXPECT_EQ(second.get(), map);
  EXPECT_EQ(starts(), 5u);
  EXPECT_EQ(map.at("ffmpeg")->version, "ffmpeg version 9.0");
  EXPECT_EQ(map.at("pandoc")->version, "pandoc 3.5");
  EXPECT_EQ(map.at("tex")->version, "pdfTeX 3.14 (TeX Live 2024)");
  // The waiting call reported the run's remaining tools, not an empty list.
  EXPECT_NE(progress()[2], json::array());
}

TEST_F(Detection, ForgettingDuringARunKeepsThatRunOutOfTheCache) {
  fake_all("0.3");
  auto running = std::async(std::launch::async, [&] { return detected_tools(desktop_, false); });
  while (starts() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  forget_detected_tools(desktop_);
  EXPECT_EQ(running.get().at("ffmpeg")->version, "ffmpeg version 9.0");
  bool changed = false;
  for (const auto& event : desktop_.emitted_events())
    changed |= event.event == "tools://changed" && event.payload.is_null();
  EXPECT_TRUE(changed);

  detected_tools(desktop_, false);
  EXPECT_EQ(starts(), 10u);
  // A new install location is seen once the cache is forgotten, not before.
  const auto chosen = fake("chosen/ffmpeg", "ffmpeg version 8 chosen");
  store_location("ffmpeg", {{"value", chosen.string()}});
  ASSERT_TRUE(remember_chosen_tool("ffmpeg", chosen.string()));
  EXPECT_EQ(detected_tools(desktop_, false).at("ffmpeg")->source, "system");
  forget_detected_tools(desktop_);
  EXPECT_EQ(detected_tools(desktop_, false).at("ffmpeg")->source, "custom");
}

// A caller that needs some tools starts only those, keeps them for its next call, and takes a full map
// when one is kept; forgetting the tools forgets these answers too.
TEST_F(Detection, NamedToolsStartOnlyThemselves) {
  fake_all();
  auto log_lines = [&] {
    std::ifstream file(log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const auto map = detected_tools_among(desktop_, {"magick", "ffmpeg", "nothing"});
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"ffmpeg", "magick"}));
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("ffmpeg")->version, "ffmpeg version 9.0");
  EXPECT_EQ(map.at("magick")->version, "Version: ImageMagick 7.1.1-29");
  EXPECT_FALSE(map.at("nothing"));
  EXPECT_TRUE(progress().empty());

  EXPECT_EQ(detected_tools_among(desktop_, {"ffmpeg"}).at("ffmpeg")->version, "ffmpeg version 9.0");
  EXPECT_EQ(starts(), 2u);
  detected_tools_among(desktop_, {"pandoc"});
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"ffmpeg", "magick", "pandoc"}));

  forget_detected_tools(desktop_);
  detected_tools_among(desktop_, {"ffmpeg"});
  EXPECT_EQ(starts(), 4u);

  // With the full map kept, nothing starts.
  const auto full = detected_tools(desktop_, false);
  const auto started = starts();
  EXPECT_EQ(detected_tools_among(desktop_, {"soffice", "libreoffice"}).at("libreoffice"), full.at("libreoffice"));
  EXPECT_EQ(starts(), started);
}

// A caller that asks while another caller's probe of the same tools is under way (a right-click job asking
// what the worker's warm-up is still looking for) waits for that answer instead of starting the tools again.
TEST_F(Detection, CallersDuringAProbeShareIt) {
  fake_all("0.4");
  auto first = std::async(std::launch::async, [&] { return detected_tools_among(desktop_, {"ffmpeg", "magick"}); });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (starts() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(starts(), 2u);
  const auto second = detected_tools_among(desktop_, {"ffmpeg", "pandoc"});
  const auto earlier = first.get();
  EXPECT_EQ(starts(), 3u);  // ffmpeg and magick once, and pandoc
  ASSERT_TRUE(second.at("ffmpeg"));
  EXPECT_EQ(second.at("ffmpeg"), earlier.at("ffmpeg"));
  EXPECT_EQ(second.at("pandoc")->version, "pandoc 3.5");
}

}  // namespace
}  // namespace mph::tools
