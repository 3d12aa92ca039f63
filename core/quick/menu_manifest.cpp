#include "core/quick/menu_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/quick/shared_folder.h"

namespace mph::quick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A new file ".tmp" + six letters and digits, created exclusively with 0600; the descriptor or -errno.
int create_temp(const fs::path& folder, fs::path& made) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameAlphabet.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(shared::kTempPrefix);
    for (int i = 0; i < 6; ++i) name.push_back(kNameAlphabet[pick(random)]);
    made = folder / name;
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

bool is_not_false(const json& manifest, const char* key) {
  auto found = manifest.find(key);
  return found == manifest.end() || !(found->is_boolean() && !found->get<bool>());
}

}  // namespace

Result<json> built_in_menu(json menu) {
  if (!menu.is_object()) return fail(FailureKind::InvalidArgument, "Invalid right-click menu");
  menu["enabled"] = true;
  menu["compressEnabled"] = true;
  return menu;
}

Result<void> write_menu_in(const fs::path& shared, const json& menu) {
  if (int code = shared::make_folders(shared)) return os_failure(code);
  fs::path temp;
  const int fd = create_temp(shared, temp);
  if (fd < 0) return os_failure(-fd);
  // nlohmann's objects are sorted maps, so every level comes out in byte order of its keys.
  const std::string text = menu.dump(-1, ' ', false, json::error_handler_t::replace);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      return os_failure(code);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return os_failure(code);
  }
  const fs::path manifest = shared / shared::kManifestName;
  if (::rename(temp.c_str(), manifest.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return os_failure(code);
  }
  return {};
}

Result<void> write_menu(const json& menu) {
  auto shared = shared::folder();
  if (!shared) return fail(FailureKind::Failed, "No home folder");
  return write_menu_in(*shared, menu);
}

bool menu_ready(const json& manifest) {
  if (!manifest.is_object()) return false;
  auto version = manifest.find("version");
  if (version == manifest.end() || !(version->is_number_integer() || version->is_number_unsigned())) return false;
  if (version->is_number_integer() && version->get<std::int64_t>() != 1) return false;
  if (version->is_number_unsigned() && version->get<std::uint64_t>() != 1) return false;
  if (!is_not_false(manifest, "enabled") || !is_not_false(manifest, "compressEnabled")) return false;
  auto targets = manifest.find("targets");
  if (targets == manifest.end() || !targets->is_object() || targets->empty()) return false;
  auto popular = manifest.find("popular");
  if (popular == manifest.end() || !popular->is_object()) return false;
  auto compress = manifest.find("compress");
  if (compress == manifest.end() || !compress->is_array()) return false;
  auto labels = manifest.find("labels");
  if (labels == manifest.end() || !labels->is_object()) return false;
  for (const char* key : {"convertTo", "compress", "open", "balanced", "smallest", "needs"}) {
    auto label = labels->find(key);
    if (label == labels->end() || !label->is_string()) return false;
  }
  return true;
}

bool manifest_usable(const fs::path& shared) {
  std::ifstream in(shared / shared::kManifestName, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !menu_ready(manifest)) return false;
  fs::path probe;
  const int fd = create_temp(shared / shared::kRequestsName, probe);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace mph::quick
