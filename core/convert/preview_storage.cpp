/*
 * Tells whether a path is a preview file of a given user, measures the free space of the private
 * temporary folder and turns a failure text into a sentence for the user. The short overloads
 * supply the live values (effective user, real statvfs, current free space) and leave the decision
 * to the longer ones, which tests can call with values of their own.
 */
#include "core/convert/preview_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/base/paths.h"
#include "core/base/temp_names.h"
#include "core/base/text.h"
#include "core/base/tool_output.h"

namespace mph::preview_storage {
namespace {

namespace fs = std::filesystem;

// Compares exact case, so patterns must be lower case to match the lowered text that failure()
// passes.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> patterns) {
  for (auto pattern : patterns) {
    if (text.find(pattern) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool is_owned_preview(const std::string& path_text, uid_t user) {
  // A zero byte would end the name early in c_str(), and lstat would then look at a different path
  // from the one checked here.
  if (path_text.empty() || path_text.find('\0') != std::string::npos) return false;
  const fs::path path(path_text);
  if (!path.is_absolute() || !path.has_filename()) return false;
  auto folder = paths::private_temp_dir();
  if (!folder) return false;
  std::error_code error;
  // The parent alone is resolved. Resolving the whole path would follow a link in the last place
  // and hide it from the lstat below.
  const auto parent = fs::canonical(path.parent_path(), error);
  // The second canonical call reuses `error`, so it is tested again after the comparison.
  if (error || parent != fs::canonical(*folder, error) || error) return false;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
  // A file another user placed in a shared folder under our prefix is not ours to hand to the editor.
  if (entry.st_uid != user) return false;
  return utf8_lossy(path.filename().string()).starts_with(temp_names::kOwnedFilePrefix);
}

bool is_owned_preview(const std::string& path) { return is_owned_preview(path, ::geteuid()); }

std::optional<std::uint64_t> available_bytes_with(const StatFs& statfs) {
  auto folder = paths::private_temp_dir();
  if (!folder) return std::nullopt;
  const std::string name = folder->string();
  if (name.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs info {};
  if (statfs(name.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t size = info.f_frsize;
  // Dividing first finds an overflow without causing one; the zero test keeps the division
  // defined.
  if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * size;
}

std::optional<std::uint64_t> available_bytes() {
  return available_bytes_with([](const char* path, struct statvfs* info) { return ::statvfs(path, info); });
}

bool below_threshold(const std::optional<std::uint64_t>& free_bytes) {
  // Unknown free space does not count as low, so a failed measurement does not block previews.
  return free_bytes && *free_bytes < kThresholdBytes;
}

std::string failure(std::string_view detail, const std::optional<std::uint64_t>& free_bytes) {
  spdlog::warn("[app_lib::preview_storage] Preview generation failed: {}", detail);
  const std::string lowered = text::lower(std::string(detail));
  // Low space wins over whatever the detail says, since a full disk can surface as many other
  // errors.
  if (contains_any(lowered, {"no space left", "disk quota exceeded"}) || below_threshold(free_bytes)) {
    return std::string(kDiskSentence);
  }
  if (contains_any(lowered, {"unabletowrite", "permission denied"})) return std::string(kWriteSentence);
  if (contains_any(lowered, {"cache resources exhausted", "memory allocation", "exceeds limit"})) {
    return std::string(kTooLargeSentence);
  }
  return std::string(kDecodeSentence);
}

std::string failure(std::string_view detail) { return failure(detail, available_bytes()); }

}  // namespace mph::preview_storage
