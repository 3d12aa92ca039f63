// afinfo: the report lines the converter reads, in the layout of macOS's tool. "Data format:" tells the
// channel count, rate and sample layout (compressed data has 0 bits per channel); "source bit depth:"
// tells the precision of PCM and lossless data.
#include <cstdio>
#include <string>

#include "platform/shims/audio_file.h"

namespace {

std::string sample_layout(const mph::shims::audio::Description& audio) {
  if (audio.codec != "lpcm") return "0 bits/channel, 0 bytes/packet, 0 frames/packet, 0 bytes/frame";
  std::string text = std::to_string(audio.bits) + "-bit ";
  if (audio.bits > 8) text += audio.big_endian ? "big-endian " : "little-endian ";
  if (audio.kind == 'F') return text + "float";
  return text + (audio.is_unsigned ? "unsigned integer" : "signed integer");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "Usage: afinfo audio_file\n");
    return 1;
  }
  const std::string path = argv[1];
  std::string error;
  auto audio = mph::shims::audio::describe(path, error);
  if (!audio) {
    std::fprintf(stderr, "AudioFileOpen failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("File:           %s\n", path.c_str());
  std::printf("File type ID:   %s\n", audio->file_type.c_str());
  std::printf("Num Tracks:     1\n----\n");
  std::printf("Data format:     %d ch, %6d Hz, %s (0x%08X) %s\n", audio->channels, audio->rate, audio->codec.c_str(),
              audio->codec == "lpcm" ? 0x0Cu : 0u, sample_layout(*audio).c_str());
  if (audio->frames >= 0 && audio->rate > 0) {
    std::printf("estimated duration: %.6f sec\n", static_cast<double>(audio->frames) / audio->rate);
  }
  if (audio->kind != 0) std::printf("source bit depth: %c%d\n", audio->kind, audio->bits);
  std::printf("----\n");
  return 0;
}
