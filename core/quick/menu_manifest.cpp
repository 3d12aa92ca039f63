/*
 * Writes the right-click menu as JSON into the shared folder and checks that such a document is
 * fit for use. A page's menu passes through built_in_menu() and is stored by write_menu(), while
 * manifest_usable() reads the file back and applies menu_ready() to it.
 */
#include "core/quick/menu_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/quick/shared_folder.h"

namespace mph::quick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A missing key, null, 0 or a string counts as on; just a literal false turns it off.
bool is_not_false(const json& manifest, const char* key) {
  auto found = manifest.find(key);
  return found == manifest.end() || !(found->is_boolean() && !found->get<bool>());
}

}  // namespace

Result<json> built_in_menu(json menu) {
  if (!menu.is_object()) return fail(FailureKind::InvalidArgument, "Invalid right-click menu");
  // Overwrites whatever the page sent, including false; the menu was passed by value, so this
  // edits the function's own copy.
  menu["enabled"] = true;
  menu["compressEnabled"] = true;
  return menu;
}

// The folders must exist before the file can be put there. Invalid UTF-8 in a string is replaced
// while dumping, where the default handler would throw.
Result<void> write_menu_in(const fs::path& shared, const json& menu) {
  if (int code = shared::make_folders(shared)) return os_failure(code);
  // nlohmann's objects are sorted maps, so every level comes out in byte order of its keys.
  const std::string text = menu.dump(-1, ' ', false, json::error_handler_t::replace);
  if (int code = shared::replace_file(shared / shared::kManifestName, text)) return os_failure(code);
  return {};
}

Result<void> write_menu(const std::optional<fs::path>& shared, const json& menu) {
  if (!shared) return fail(FailureKind::Failed, "No home folder");
  return write_menu_in(*shared, menu);
}

Result<void> write_menu(const json& menu) { return write_menu(shared::folder(), menu); }

bool menu_ready(const json& manifest) {
  if (!manifest.is_object()) return false;
  auto version = manifest.find("version");
  // The version must be an integer: 1 passes, while 1.0 and "1" are refused.
  if (version == manifest.end() || !(version->is_number_integer() || version->is_number_unsigned())) return false;
  if (version->is_number_integer() && version->get<std::int64_t>() != 1) return false;
  if (version->is_number_unsigned() && version->get<std::uint64_t>() != 1) return false;
  if (!is_not_false(manifest, "enabled") || !is_not_false(manifest, "compressEnabled")) return false;
  auto targets = manifest.find("targets");
  // Targets may not be empty, whereas "popular" and "compress" may be, as long as they have the
  // right type.
  if (targets == manifest.end() || !targets->is_object() || targets->empty()) return false;
  auto popular = manifest.find("popular");
  if (popular == manifest.end() || !popular->is_object()) return false;
  auto compress = manifest.find("compress");
  if (compress == manifest.end() || !compress->is_array()) return false;
  auto labels = manifest.find("labels");
  if (labels == manifest.end() || !labels->is_object()) return false;
  // Each label has to be a string, but an empty one passes.
  for (const char* key : {"convertTo", "compress", "open", "balanced", "smallest", "needs"}) {
    auto label = labels->find(key);
    if (label == labels->end() || !label->is_string()) return false;
  }
  return true;
}

bool manifest_usable(const fs::path& shared) {
  const auto text = shared::read_file(shared / shared::kManifestName);
  if (!text) return false;
  // With exceptions off, malformed text gives a discarded value, which is tested next.
  const json manifest = json::parse(*text, nullptr, false);
  if (manifest.is_discarded() || !menu_ready(manifest)) return false;
  fs::path probe;
  // Creating a real file shows whether the requests folder takes one; the probe is removed again
  // straight away.
  const int fd = shared::create_temp(shared / shared::kRequestsName, probe);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace mph::quick
