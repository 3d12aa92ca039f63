// The shim programs as built into the bundle, run as the converter runs them, on files the tests make.
// Outputs are read back by other programs: ffprobe and libsndfile for audio, icns2png and a parser of
// our own for ICNS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/fakes/test_paths.h"

// Starts the shims, and FFmpeg for the inputs, as separate processes and judges them by exit code,
// captured text and the files they leave. Shims::run starts each of these programs, and make,
// image and sound build on it to create inputs in a folder of the test's own. Results are then
// read back through probe, png_size, icns_elements or libsndfile. The two capture files of run are
// named by process id alone, so its calls must follow one another within a process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Size = std::pair<std::uint32_t, std::uint32_t>;

struct Outcome {
  // Stays -1 when the program could not be started at all.
  int code = -1;
  std::string out;
  std::string err;
};

// A file that can't be opened gives an empty string, so callers check the size or the content.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string lower(std::string text) {
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class Shims : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart, and the test's name keeps the tests of
    // one process apart.
    folder_ = fs::temp_directory_path() / ("mph-shims-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A reused process id could otherwise bring back the files of an earlier run.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string at(const std::string& name) const { return (folder_ / name).string(); }

  // A program with its arguments, no shell; a bare name is looked up on PATH, a shim in the bundle.
  static Outcome run(std::vector<std::string> argv) {
    Outcome result;
    const fs::path out = fs::temp_directory_path() / ("mph-shim-out-" + std::to_string(::getpid()));
    const fs::path err = fs::temp_directory_path() / ("mph-shim-err-" + std::to_string(::getpid()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its standard input gets end of file at once instead of waiting for the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    // The pointers refer to the strings of argv, which was taken by value and so is writable and
    // stays alive through the spawn.
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      // A program ended by a signal has no exit code; 128 keeps it from passing for a success.
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp(out);
    result.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  static std::string shim(const std::string& name) { return std::string(mph::test_paths::shim_dir) + "/" + name; }

  // A test image or sound made by FFmpeg.
  std::string make(const std::string& name, std::vector<std::string> how) {
    // The -y lets a test make the same file name twice, and -nostdin keeps FFmpeg from reading the
    // keyboard.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), how.begin(), how.end());
    argv.push_back(at(name));
    const auto made = run(argv);
    // ASSERT can't be used in a function that returns a value, so a failed FFmpeg is recorded and
    // the test goes on.
    EXPECT_EQ(made.code, 0) << made.err;
    return at(name);
  }

  std::string image(const std::string& name, const std::string& size) {
    return make(name, {"-f", "lavfi", "-i", "testsrc=size=" + size, "-frames:v", "1"});
  }

  std::string sound(const std::string& name, const std::string& codec) {
    // Half a second at 44100 Hz is 22050 frames of two channels, the numbers the SD2 test counts
    // on.
    return make(name,
                {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5:sample_rate=44100", "-ac", "2", "-c:a", codec});
  }

  static std::map<std::string, std::string> probe(const std::string& path) {
    auto probed =
        run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate:format=format_name",
             "-of", "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < probed.out.size()) {
      auto end = probed.out.find('\n', start);
      // Lets a last line without a newline be read like the others.
      if (end == std::string::npos) end = probed.out.size();
      const std::string line = probed.out.substr(start, end - start);
      // Splits at the first equals sign, so a value may hold more of them. If a key comes twice,
      // the later value wins.
      if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
      start = end + 1;
    }
    return values;
  }

  fs::path folder_;
};

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  // Each byte goes through uint8_t first, or one above 0x7f would be sign-extended over the higher
  // bits. The bytes 00 00 01 2c give 300. The caller must know that four bytes are there.
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  // A PNG starts with 8 bytes of signature, then the length and type of its first chunk, which
  // puts the width at 16 and the height at 20. Anything shorter or without the name gives 0 by 0.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  return {be32(bytes, 16), be32(bytes, 20)};
}

// The elements of an ICNS file: type and the PNG's side, in file order.
std::vector<std::pair<std::string, std::uint32_t>> icns_elements(const std::string& bytes) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  // The length in the header counts the whole file, its own 8 bytes included, so a cut or padded
  // file gives no elements.
  if (bytes.size() < 8 || bytes.compare(0, 4, "icns") != 0 || be32(bytes, 4) != bytes.size()) return out;
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const std::uint32_t length = be32(bytes, at + 4);
    // An element's length includes its 8-byte header. A smaller one would make the subtraction
    // below wrap around, and zero would keep the loop in place. Damage drops the elements already
    // found too.
    if (length < 8 || at + length > bytes.size()) return {};
    const auto [w, h] = png_size(bytes.substr(at + 8, length - 8));
    // A side of 0 marks an element that is not square or not a PNG, so it can't match an expected
    // size.
    out.emplace_back(bytes.substr(at, 4), w == h ? w : 0);
    at += length;
  }
  return out;
}

TEST_F(Shims, SipsResamplesToExactlyHeightByWidthInItsTwoForms) {
  const auto source = image("wide.png", "300x120");
  auto clean = run({shim("sips"), "-s", "format", "png", "-z", "64", "64", source, "--out", at("clean.png")});
  ASSERT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.out, "");
  EXPECT_EQ(png_size(slurp(at("clean.png"))), Size(64, 64));
  // The -z option takes the height first, so "40 30" has to come back as 30 wide and 40 high.
  auto resized = run({shim("sips"), "-z", "40", "30", at("clean.png"), "--out", at("tall.png")});
  ASSERT_EQ(resized.code, 0) << resized.err;
  EXPECT_EQ(png_size(slurp(at("tall.png"))), Size(30, 40));
  const auto jpeg = make("photo.jpg", {"-f", "lavfi", "-i", "testsrc=size=50x50", "-frames:v", "1"});
  ASSERT_EQ(run({shim("sips"), "-s", "format", "png", "-z", "16", "16", jpeg, "--out", at("from-jpeg.png")}).code, 0);
  EXPECT_EQ(png_size(slurp(at("from-jpeg.png"))), Size(16, 16));
}

TEST_F(Shims, SipsRefusesEveryOtherForm) {
  const auto source = image("a.png", "32x32");
  // The forms depart from the accepted ones in one point or another: another option, no --out, a
  // format other than PNG, a side that is zero or not a number, or a source that does not exist.
  const std::vector<std::vector<std::string>> forms = {
      {"-Z", "16", source},
      {"-z", "16", "16", source},
      {"-z", "16", "16", source, "-o", at("b.png")},
      {"-s", "format", "jpeg", "-z", "16", "16", source, "--out", at("b.jpg")},
      {"-z", "0", "16", source, "--out", at("b.png")},
      {"-z", "16", "x", source, "--out", at("b.png")},
      {"-g", "pixelWidth", source},
      {"-z", "16", "16", at("missing.png"), "--out", at("b.png")},
  };
  for (auto form : forms) {
    // The loop works on a copy, so the program can go in front; form[1] is then the form's first
    // option.
    form.insert(form.begin(), shim("sips"));
    EXPECT_NE(run(form).code, 0) << form[1];
  }
  EXPECT_FALSE(fs::exists(at("b.png")));
}

TEST_F(Shims, IconutilPacksEveryEntryUnderItsType) {
  const fs::path set = folder_ / "app.iconset";
  fs::create_directories(set);
  const std::vector<std::pair<std::string, std::uint32_t>> entries = {
      {"icon_16x16.png", 16},    {"icon_16x16@2x.png", 32},     {"icon_32x32.png", 32},    {"icon_32x32@2x.png", 64},
      {"icon_128x128.png", 128}, {"icon_128x128@2x.png", 256},  {"icon_256x256.png", 256}, {"icon_256x256@2x.png", 512},
      {"icon_512x512.png", 512}, {"icon_512x512@2x.png", 1024},
  };
  // As large as the largest entry, so no entry is scaled up.
  const auto source = image("source.png", "1024x1024");
  for (const auto& [name, side] : entries) {
    ASSERT_EQ(
        run({shim("sips"), "-z", std::to_string(side), std::to_string(side), source, "--out", (set / name).string()})
            .code,
        0);
  }
  // Not an image, and its name ends like an entry's; the packer has to pass over it, or the count
  // of ten below would be wrong.
  std::ofstream(set / "._icon_16x16.png") << "finder data";
  const auto packed = run({shim("iconutil"), "-c", "icns", set.string()});
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_EQ(packed.out, "");
  // No output was named, so the file is expected beside the folder, with .icns in place of
  // .iconset.
  const auto elements = icns_elements(slurp(at("app.icns")));
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"icp4", 16},   {"icp5", 32}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64},  {"ic13", 256}, {"ic14", 512},
  };
  EXPECT_EQ(elements, expected);
  // A second reader, so the result doesn't rest on the parser above alone.
  const auto listed = run({"icns2png", "-l", at("app.icns")});
  ASSERT_EQ(listed.code, 0) << listed.err;
  for (const auto& [type, side] : expected) EXPECT_NE(listed.out.find("'" + type + "'"), std::string::npos) << type;
  EXPECT_NE(listed.out.find("10 elements total"), std::string::npos) << listed.out;
}

TEST_F(Shims, IconutilRefusesAnEmptyFolderAndAMisSizedEntry) {
  fs::create_directories(folder_ / "empty.iconset");
  auto empty = run({shim("iconutil"), "-c", "icns", at("empty.iconset")});
  EXPECT_NE(empty.code, 0);
  EXPECT_FALSE(fs::exists(at("empty.icns")));

  fs::create_directories(folder_ / "bad.iconset");
  // One row short, so the check has to look at the height as well as the width.
  image("bad.iconset/icon_32x32.png", "32x31");
  auto bad = run({shim("iconutil"), "-c", "icns", at("bad.iconset")});
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.err.find("icon_32x32.png is 32x31, expected 32x32"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(at("bad.icns")));
  // The opposite direction, from ICNS to a folder, is refused too.
  EXPECT_NE(run({shim("iconutil"), "-c", "iconset", at("bad.iconset")}).code, 0);
}

TEST_F(Shims, AfconvertKeepsTheSourcePrecisionInEachContainer) {
  struct Case {
    std::string source_codec;
    std::string target;
    std::string file_type;
    std::string data_format;
    std::string codec;
    std::string format;
  };
  // Each PCM row asks for the sample width its source already has, while the byte order may
  // change: pcm_s16le stored as BEI16 has to read back as pcm_s16be. The last row is the one that
  // encodes.
  const std::vector<Case> cases = {
      {"pcm_s16le", "out.aiff", "AIFF", "BEI16", "pcm_s16be", "aiff"},
      {"pcm_f32le", "out.aif", "AIFC", "BEF32", "pcm_f32be", "aiff"},
      {"pcm_s24le", "out.wav", "WAVE", "LEI24", "pcm_s24le", "wav"},
      {"pcm_s32le", "out.caf", "caff", "LEI32", "pcm_s32le", "caf"},
      {"pcm_s16le", "out.au", "NeXT", "BEI16", "pcm_s16be", "au"},
      {"pcm_s16le", "out.m4a", "m4af", "aac", "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
  };
  for (const auto& c : cases) {
    // Named after the codec, so rows with the same codec write the same input again.
    const auto source = sound("in-" + c.source_codec + ".wav", c.source_codec);
    auto converted = run({shim("afconvert"), source, "-o", at(c.target), "-f", c.file_type, "-d", c.data_format});
    ASSERT_EQ(converted.code, 0) << c.target << ": " << converted.err;
    EXPECT_EQ(converted.out, "") << c.target;
    const auto probed = probe(at(c.target));
    // A key that ffprobe did not print makes at() throw, which fails the test.
    EXPECT_EQ(probed.at("codec_name"), c.codec) << c.target;
    EXPECT_EQ(probed.at("format_name"), c.format) << c.target;
    EXPECT_EQ(probed.at("channels"), "2") << c.target;
  }
  // The probe names both kinds "aiff"; the four bytes at offset 8 tell AIFF-C from plain AIFF.
  EXPECT_EQ(slurp(at("out.aif")).substr(8, 4), "AIFC");
}

TEST_F(Shims, AfconvertWritesSd2WithItsAppleDoubleSidecarAndReadsItBack) {
  const auto source = sound("in.wav", "pcm_s16le");
  auto written = run({shim("afconvert"), source, "-o", at("take.sd2"), "-f", "Sd2f", "-d", "BEI16"});
  ASSERT_EQ(written.code, 0) << written.err;
  const std::string sidecar = slurp(at("._take.sd2"));
  // An AppleDouble header of 26 bytes with two entries of 12 ends at 50, and 32 bytes of Finder
  // information from there reach 82. The file type and creator are the first 8 of those.
  ASSERT_GE(sidecar.size(), 82u);
  EXPECT_EQ(be32(sidecar, 0), 0x00051607u);
  EXPECT_EQ(sidecar.substr(50, 8), "Sd2fSd2a");

  // libsndfile wants the format cleared before it opens a file for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(at("take.sd2").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_SD2);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.frames, 22050);
  sf_close(file);
  // The data file is the source's samples, big-endian, unchanged.
  const std::string wav = slurp(source);
  const std::string data = slurp(at("take.sd2"));
  // Two channels of 2 bytes make 4 bytes a frame, 88200 in all. The size leaves no room for a
  // header, since the format is described in the sidecar.
  ASSERT_EQ(data.size(), 22050u * 4);
  // Takes as many bytes from the end of the WAV file, which relies on the samples being its last
  // chunk.
  const std::string samples = wav.substr(wav.size() - data.size());
  // Goes through the samples two bytes at a time and compares them crosswise, as the byte order is
  // reversed.
  for (std::size_t i = 0; i < data.size(); i += 2) {
    ASSERT_EQ(data[i], samples[i + 1]) << i;
    ASSERT_EQ(data[i + 1], samples[i]) << i;
  }

  // Reads the data file with the sidecar still beside it. Coming back to little-endian must
  // restore the source's bytes exactly.
  auto back = run({shim("afconvert"), at("take.sd2"), "-o", at("back.wav"), "-f", "WAVE", "-d", "LEI16"});
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(slurp(at("back.wav")).substr(slurp(at("back.wav")).size() - data.size()), samples);
  auto aac = run({shim("afconvert"), at("take.sd2"), "-o", at("take.m4a"), "-f", "m4af", "-d", "aac", "-b", "128000"});
  ASSERT_EQ(aac.code, 0) << aac.err;
  EXPECT_EQ(probe(at("take.m4a")).at("codec_name"), "aac");
}

TEST_F(Shims, AfconvertMapsItsOptionsAndRefusesOthers) {
  const auto source = sound("in.wav", "pcm_s16le");
  auto mono = run({shim("afconvert"), source, "-o", at("mono.wav"), "-f", "WAVE", "-d", "LEI16", "-c", "1", "-v"});
  ASSERT_EQ(mono.code, 0) << mono.err;
  EXPECT_EQ(mono.out, "");
  // The -v messages have to go to standard error, leaving standard output empty.
  EXPECT_NE(mono.err, "");
  EXPECT_EQ(probe(at("mono.wav")).at("channels"), "1");
  auto rated = run({shim("afconvert"), source, "-o", at("q.m4a"), "-f", "m4af", "-d", "aac", "-q", "127"});
  ASSERT_EQ(rated.code, 0) << rated.err;

  // Each set is appended to an otherwise ordinary WAVE command, so -f or -d can occur twice in one
  // call.
  const std::vector<std::vector<std::string>> refused = {
      {"-s", "3"},
      {"--soundcheck-generate"},
      {"-d", "LEI20"},
      {"-f", "WAVE", "-d", "BEI16"},
      {"-f", "AIFF", "-d", "BEF32"},
      {"-q", "200"},
  };
  for (const auto& extra : refused) {
    std::vector<std::string> argv = {shim("afconvert"), source, "-o", at("x.wav"), "-f", "WAVE", "-d", "LEI16"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto got = run(argv);
    EXPECT_NE(got.code, 0) << extra.front();
    // Compared in lower case, so the word may be capitalised in the message.
    EXPECT_NE(lower(got.err).find("error"), std::string::npos) << extra.front() << ": " << got.err;
  }
}

TEST_F(Shims, AfinfoPrintsTheLinesItsReadersParse) {
  struct Case {
    std::string file;
    std::string codec;
    std::string data_format;
    std::string bit_depth;  // "" for none
  };
  // The spacing is part of what is checked, such as the two blanks before 44100. The AAC row has
  // no sample width, so it expects 0 bits and no bit depth line.
  const std::vector<Case> cases = {
      {"a.wav", "pcm_s24le", "2 ch,  44100 Hz, lpcm (0x0000000C) 24-bit little-endian signed integer", "I24"},
      {"b.wav", "pcm_f32le", "2 ch,  44100 Hz, lpcm (0x0000000C) 32-bit little-endian float", "F32"},
      {"c.aiff", "pcm_s16be", "2 ch,  44100 Hz, lpcm (0x0000000C) 16-bit big-endian signed integer", "I16"},
      {"d.m4a", "aac", "2 ch,  44100 Hz, aac  (0x00000000) 0 bits/channel", ""},
  };
  for (const auto& c : cases) {
    const auto source = sound(c.file, c.codec);
    const auto info = run({shim("afinfo"), source});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("Data format:     " + c.data_format), std::string::npos) << info.out;
    if (c.bit_depth.empty()) {
      EXPECT_EQ(info.out.find("source bit depth:"), std::string::npos) << info.out;
    } else {
      // The newlines on both sides pin the whole line, so a longer value that merely starts with
      // "I16" would not match.
      EXPECT_NE(info.out.find("\nsource bit depth: " + c.bit_depth + "\n"), std::string::npos) << info.out;
    }
  }
  const auto missing = run({shim("afinfo"), at("none.wav")});
  EXPECT_NE(missing.code, 0);
  // A failure must also say something on standard error, not just return a code.
  EXPECT_NE(missing.err, "");
}

}  // namespace
