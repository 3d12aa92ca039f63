#include "core/convert/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/base/paths.h"
#include "core/base/uuid.h"

namespace mph::convert {
namespace {

namespace fs = std::filesystem;

// A component-wise prefix test on canonical paths.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::optional<fs::path> canonical_or_parent(const fs::path& path) {
  std::error_code error;
  if (!path.is_absolute()) return std::nullopt;
  auto resolved = fs::canonical(path, error);
  if (!error) return resolved;
  auto parent = fs::canonical(path.parent_path(), error);
  if (error || path.filename().empty() || path.filename() == "..") return std::nullopt;
  return parent / path.filename();
}

}  // namespace

Result<std::string> write_temp_file(const std::vector<std::uint8_t>& bytes, const std::string& extension) {
  auto folder = paths::private_temp_dir();
  if (!folder) return fail("Failed to create temp directory: " + folder.error());
  // The extension ends up in a file name: it must not reach another folder.
  if (extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos) {
    return fail("Failed to create temp file: invalid extension");
  }
  const fs::path path = *folder / (std::string(kTempPrefix) + new_uuid_v4() + "." + extension);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string("Failed to create temp file: ") + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return fail("Failed to write temp file: " + reason);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::string("Failed to write temp file: ") + std::strerror(errno));
  return path.string();
}

bool is_in_temp_directory(const fs::path& path) {
  auto folder = paths::private_temp_dir();
  if (!folder) return false;
  auto resolved = canonical_or_parent(path);
  return resolved && inside(*resolved, *folder);
}

bool is_owned_temp_file(const fs::path& path) {
  auto folder = paths::private_temp_dir();
  if (!folder || !path.is_absolute()) return false;
  std::error_code error;
  auto parent = fs::canonical(path.parent_path(), error);
  return !error && parent == *folder && path.filename().string().starts_with(kTempPrefix);
}

Result<bool> remove_owned_temp_file(const std::string& path) {
  if (!is_owned_temp_file(path)) return fail("Refusing to remove a file not owned by the converter: " + path);
  std::error_code error;
  const bool removed = fs::remove(path, error);
  if (error) return fail("Could not remove temporary output " + path + ": " + error.message());
  if (fs::exists(fs::symlink_status(path))) return fail("Temporary output still exists after cleanup: " + path);
  return removed;
}

}  // namespace mph::convert
