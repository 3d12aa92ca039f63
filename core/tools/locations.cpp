#include "core/tools/locations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace mph::tools {
namespace {

bool executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first line "convert -version" prints; the program path comes from PATH, never from a page.
std::string version_line(const std::filesystem::path& program) {
  const std::string command = "'" + program.string() + "' -version 2>/dev/null </dev/null";
  if (program.string().find('\'') != std::string::npos) return {};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::string(line) : std::string();
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    auto candidate = std::filesystem::path(folder) / name;
    if (executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string default_ffmpeg_executable() { return "ffmpeg"; }

std::string magick_executable() {
  if (find_on_path("magick")) return "magick";
  if (auto im6 = find_on_path("convert-im6.q16")) return im6->string();
  if (auto convert = find_on_path("convert");
      convert && version_line(*convert).find("ImageMagick") != std::string::npos) {
    return convert->string();
  }
  return "magick";
}

std::optional<std::filesystem::path> bundled_libreoffice() { return std::nullopt; }
std::optional<std::filesystem::path> bundled_tex_bin_dir() { return std::nullopt; }

std::map<std::string, std::string> bundled_magick_environment(const std::filesystem::path&) { return {}; }

}  // namespace mph::tools
