// iconutil, packing only: "iconutil -c icns [-o out.icns] folder.iconset" writes folder.icns beside the
// folder (or the named output). The file appears whole or not at all: it is written under a hidden name
// in the same folder and renamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/shims/icns_writer.h"

namespace {

namespace fs = std::filesystem;

int refuse(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

constexpr const char* kUsage = "Usage: iconutil -c icns [-o file.icns] file.iconset";

bool write_all(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string convert;
  std::string output;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "-c" || arg == "--convert") && i + 1 < argc) {
      convert = argv[++i];
    } else if ((arg == "-o" || arg == "--output") && i + 1 < argc) {
      output = argv[++i];
    } else if (!arg.starts_with("-") && folder.empty()) {
      folder = arg;
    } else {
      return refuse(kUsage);
    }
  }
  if (convert != "icns" || folder.empty()) return refuse(kUsage);
  fs::path set(folder);
  while (set.has_parent_path() && set.filename().empty()) set = set.parent_path();
  if (set.extension() != ".iconset") return refuse(folder + ": the folder name must end in .iconset");

  std::string error;
  auto bytes = mph::shims::icns::pack_iconset(set, error);
  if (!bytes) return refuse(set.string() + ": " + error);

  const fs::path target = output.empty() ? fs::path(set).replace_extension(".icns") : fs::path(output);
  fs::path staging = target;
  staging.replace_filename("." + target.filename().string() + ".XXXXXX");
  std::string pattern = staging.string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return refuse("cannot write " + target.string() + ": " + std::strerror(errno));
  // A new file of the user's mode, not the hidden name's owner-only one.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool written = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, *bytes) && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!written || ::rename(pattern.c_str(), target.c_str()) != 0) {
    const int code = written ? errno : saved;
    ::unlink(pattern.c_str());
    return refuse("cannot write " + target.string() + ": " + std::strerror(code));
  }
  return 0;
}
