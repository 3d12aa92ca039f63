// Tool downloads made at test time with the real archivers: gzip-compressed tar archives of small
// wrappers that start Debian's own programs, and an ISO 9660 image (Rock Ridge) holding a LibreOffice
// application folder whose program starts Debian's LibreOffice.
#pragma once

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tests/fakes/shell_output.h"

namespace testing_support {

struct ToolFixture {
  std::string tool;
  std::string bin;     // the executable inside the tool folder's parent, as a catalogue names it
  std::string target;  // the Debian program the wrapper starts
};

// The four archive tools, laid out where detection looks for them.
inline const ToolFixture kArchiveTools[] = {
    {"ffmpeg", "ffmpeg/ffmpeg", "/usr/bin/ffmpeg"},
    {"magick", "magick/bin/magick", "/usr/bin/convert-im6.q16"},
    {"pandoc", "pandoc/pandoc", "/usr/bin/pandoc"},
    {"tex", "tex/bin/x86_64-linux/pdflatex", "/usr/bin/pdflatex"},
};

inline const ToolFixture& archive_tool(const std::string& tool) {
  for (const auto& fixture : kArchiveTools) {
    if (fixture.tool == tool) return fixture;
  }
  throw std::invalid_argument(tool);
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Bytes that no compressor shrinks, for archives that must be a few KiB whatever they hold.
inline std::string incompressible(std::size_t size) {
  std::string out;
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  while (out.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out += static_cast<char>(state & 0xff);
  }
  return out;
}

inline void write_wrapper(const std::filesystem::path& at, const std::string& body) {
  std::filesystem::create_directories(at.parent_path());
  std::ofstream(at, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  ::chmod(at.c_str(), 0755);
}

inline void run_or_throw(const std::string& command) {
  if (!mph::testing_support::run_shell(command + " >/dev/null 2>&1").second) throw std::runtime_error(command);
}

// The archive's bytes: {tool}/... holding the wrapper (or `body` in its place) with mode 0755.
inline std::string wrapper_archive(const std::filesystem::path& work, const ToolFixture& fixture,
                                   const std::string& body = {}) {
  using mph::testing_support::shell_quoted;
  const auto source = work / ("src-" + fixture.tool);
  std::filesystem::remove_all(source);
  write_wrapper(source / fixture.bin, body.empty() ? "exec " + fixture.target + " \"$@\"" : body);
  // A few KiB that do not compress beside the wrapper, as a real tool's files would be.
  std::ofstream(source / fixture.tool / "padding", std::ios::binary) << incompressible(4096);
  const auto archive = work / (fixture.tool + ".tar.gz");
  run_or_throw("tar -czf " + shell_quoted(archive.string()) + " -C " + shell_quoted(source.string()) + " " +
               shell_quoted(fixture.tool));
  return file_bytes(archive);
}

// The image's bytes: LibreOffice.app/program/soffice starting Debian's LibreOffice.
inline std::string office_image(const std::filesystem::path& work, const std::string& body = {}) {
  using mph::testing_support::shell_quoted;
  const auto source = work / "src-office";
  std::filesystem::remove_all(source);
  write_wrapper(source / "LibreOffice.app/program/soffice",
                body.empty() ? "exec /usr/lib/libreoffice/program/soffice \"$@\"" : body);
  const auto image = work / "LibreOffice.iso";
  run_or_throw("xorriso -as mkisofs -R -quiet -o " + shell_quoted(image.string()) + " " +
               shell_quoted(source.string()));
  return file_bytes(image);
}

}  // namespace testing_support
