/*
 * Runs the layout fix on real files that ffmpeg makes through the tool runner. Since the runner
 * already applies the fix, the tests patch the old 12-byte tag back into the bytes and then call
 * the function directly. They check the rewritten payload, that a second call changes nothing,
 * which files are left alone, and how cut or damaged chunks are treated.
 */
#include "core/convert/caf_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/paths.h"
#include "core/base/uuid.h"
#include "core/convert/tool_runner.h"

namespace mph::convert::caf_layout {
namespace {

namespace fs = std::filesystem;

class ChannelLayoutFix : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the private temporary folder, where the tools may write.
    folder_ = paths::private_temp_dir().value() / ("mph-caf-" + new_uuid_v4());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A short tone with `layout` ("7.1", "5.1(side)") through the real runner, which applies the fix itself.
  fs::path make(const std::string& name, const std::string& layout, int channels,
                std::vector<std::string>* log = nullptr) {
    // Each output channel copies the tone's one input channel: two channels would give
    // "|c0=c0|c1=c0" after the layout.
    std::string pan = "pan=" + layout;
    for (int c = 0; c < channels; ++c) pan += "|c" + std::to_string(c) + "=c0";
    const fs::path path = folder_ / name;
    auto made = run_local_tool(ToolRun{"ffmpeg",
                                       {"-y", "-f", "lavfi", "-i", "sine=d=0.2", "-af", pan, path.string()},
                                       "",
                                       std::nullopt,
                                       std::nullopt,
                                       "main"},
                               [log](std::string_view, const std::string& line) {
                                 if (log) log->push_back(line);
                               });
    EXPECT_TRUE(made) << made.error();
    return path;
  }

  static std::string bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Takes the first match of the chunk id; header is the distance from there to the payload, 12
  // bytes in CAF and 8 in AIFF. A chunk that is not found gives an empty string, so the comparison
  // fails instead of substr throwing.
  static std::string layout_payload(const std::string& file, const std::string& chunk, std::size_t header) {
    const auto at = file.find(chunk);
    return at == std::string::npos ? "" : file.substr(at + header, 12);
  }

  fs::path folder_;
};

// The length is given because the zero bytes would otherwise end the string early.
const std::string kMpeg71C("\x00\x80\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00", 12);
const std::string kBitmap("\x00\x01\x00\x00\x00\x00\x06\x3F\x00\x00\x00\x00", 12);

TEST_F(ChannelLayoutFix, RealSevenOneFilesAreRewrittenInPlace) {
  // The upper-case extension also covers the lower-casing of the path's extension.
  for (const auto& [name, chunk, header] : std::vector<std::tuple<std::string, std::string, std::size_t>>{
           {"tone.caf", "chan", 12}, {"tone.AIFF", "CHAN", 8}}) {
    std::vector<std::string> log;
    const fs::path path = make(name, "7.1", 8, &log);
    const std::string after = bytes(path);
    EXPECT_EQ(layout_payload(after, chunk, header), kBitmap) << name;
    // The log line shows that the runner made the change, before the test calls the function
    // itself.
    EXPECT_NE(std::find(log.begin(), log.end(), "Preserved native 7.1 channel order in the output header"), log.end());

    // Put the original tag back: only those 12 bytes differ, and a second run finds nothing to do.
    std::string before = after;
    before.replace(before.find(chunk) + header, 12, kMpeg71C);
    std::ofstream(path, std::ios::binary) << before;
    EXPECT_EQ(normalize_generated_audio_layout(path).value(), true);
    EXPECT_EQ(bytes(path), after);
    EXPECT_EQ(normalize_generated_audio_layout(path).value(), false);
  }
}

TEST_F(ChannelLayoutFix, OtherFilesAreLeftAlone) {
  // Six channels stay as they are even under the 7.1 tag.
  const fs::path six = make("six.aiff", "5.1", 6);
  std::string six_bytes = bytes(six);
  // The layout now matches, so the channel count of 6 in COMM is what stops the rewrite.
  six_bytes.replace(six_bytes.find("CHAN") + 8, 12, kMpeg71C);
  std::ofstream(six, std::ios::binary) << six_bytes;
  EXPECT_EQ(normalize_generated_audio_layout(six).value(), false);
  EXPECT_EQ(bytes(six), six_bytes);

  const fs::path aifc = folder_ / "x.aifc";
  std::ofstream(aifc) << "anything";
  EXPECT_EQ(normalize_generated_audio_layout(aifc).value(), false) << "aifc is not examined";
  // No such file exists; the extension is turned down before any open, so the result is false and
  // not an error.
  EXPECT_EQ(normalize_generated_audio_layout(folder_ / "missing.wav").value(), false);
}

TEST_F(ChannelLayoutFix, ReadsOnlyHeadersAndRefusesDamagedChunks) {
  const fs::path path = make("tone.caf", "7.1", 8);
  // The audio is never read: a file cut right after the data chunk's header is still fixed.
  std::string cut = bytes(path);
  // The runner has already rewritten the layout, so the old tag has to go back in for a second fix
  // to have work.
  cut.replace(cut.find("chan") + 12, 12, kMpeg71C);
  // Keeps the 12-byte header and 4 bytes of payload. The header still declares the full size,
  // which passes because the walk stops at "data" before checking it.
  cut.resize(cut.find("data") + 12 + 4);
  const fs::path truncated = folder_ / "cut.caf";
  std::ofstream(truncated, std::ios::binary) << cut;
  EXPECT_EQ(normalize_generated_audio_layout(truncated).value(), true);

  // A chunk whose size is -1 before the data chunk is damage.
  std::string damaged = bytes(path);
  // Relies on ffmpeg writing an info chunk ahead of the audio. Eight 0xFF bytes make its signed
  // 64-bit size -1.
  const auto info = damaged.find("info");
  ASSERT_NE(info, std::string::npos);
  damaged.replace(info + 4, 8, std::string(8, '\xFF'));
  const fs::path bad = folder_ / "bad.caf";
  std::ofstream(bad, std::ios::binary) << damaged;
  auto result = normalize_generated_audio_layout(bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid audio container chunk length");
}

}  // namespace
}  // namespace mph::convert::caf_layout
