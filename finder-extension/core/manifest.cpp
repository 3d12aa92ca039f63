/*
 * Turns the JSON menu manifest into a MenuManifest and keeps the last good one for reuse.
 * decode_manifest hands small reader functions to required and optional, which look up a key and
 * let the reader check its type, so one bad value rejects the whole document. ManifestCache::load
 * chooses between the file and the fallback, decodes the bytes, and replaces the held manifest
 * only after a successful decode. The two path functions only compute paths and never touch the
 * disk.
 */
#include <nlohmann/json.hpp>

#include "finder-extension/core/finder_core.h"

namespace mph::finder {

using nlohmann::json;

namespace {

// Each reader answers false on a value of another type; the caller gives up on the whole manifest.
bool text(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Appends to out as it goes, so a bad element leaves a partial list behind. decode_manifest
// discards the whole manifest in that case.
bool texts(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  for (const auto& element : value) {
    if (!element.is_string()) return false;
    out.push_back(element.get<std::string>());
  }
  return true;
}

// An absent key and an explicit null both succeed and leave out as it was; a value of the wrong
// type fails. Reading into a local first means out never holds a half-read value.
template <typename T, typename Reader>
bool optional(const json& object, const char* key, std::optional<T>& out, Reader read) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  T value{};
  if (!read(*found, value)) return false;
  out = std::move(value);
  return true;
}

// Null gets no special treatment here: it reaches the reader, which rejects it like any other
// wrong type.
template <typename T, typename Reader>
bool required(const json& object, const char* key, T& out, Reader read) {
  auto found = object.find(key);
  return found != object.end() && read(*found, out);
}

bool labels(const json& value, MenuLabels& out) {
  return value.is_object() && required(value, "convertTo", out.convert_to, text) &&
         required(value, "compress", out.compress, text) && required(value, "open", out.open, text) &&
         required(value, "balanced", out.balanced, text) && required(value, "smallest", out.smallest, text) &&
         required(value, "needs", out.needs, text) && optional(value, "crop", out.crop, text) &&
         optional(value, "trim", out.trim, text) && optional(value, "adjust", out.adjust, text) &&
         optional(value, "cancel", out.cancel, text);
}

bool popular(const json& value, std::map<std::string, std::vector<std::string>>& out) {
  if (!value.is_object()) return false;
  for (const auto& [key, formats] : value.items()) {
    if (!texts(formats, out[key])) return false;
  }
  return true;
}

// Row lengths are not checked here; choices skips empty rows and treats a missing second string as
// empty. A key with no rows still gets an entry, which is enough for usable_files to accept that
// extension.
bool targets(const json& value, std::map<std::string, std::vector<std::vector<std::string>>>& out) {
  if (!value.is_object()) return false;
  for (const auto& [key, rows] : value.items()) {
    if (!rows.is_array()) return false;
    auto& kept = out[key];
    for (const auto& row : rows) {
      if (!texts(row, kept.emplace_back())) return false;
    }
  }
  return true;
}

bool boolean(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// 3 passes, while 3.0 and "3" are rejected.
bool integer(const json& value, std::int64_t& out) {
  if (!value.is_number_integer()) return false;
  out = value.get<std::int64_t>();
  return true;
}

}  // namespace

std::optional<MenuManifest> decode_manifest(std::string_view bytes) {
  // The last argument turns exceptions off. Malformed input then yields a discarded value, which
  // is not an object, so the next check covers it too.
  json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!document.is_object()) return std::nullopt;
  MenuManifest manifest;
  bool ok = required(document, "version", manifest.version, integer) &&
            required(document, "labels", manifest.labels, labels) &&
            required(document, "popular", manifest.popular, popular) &&
            required(document, "targets", manifest.targets, targets) &&
            required(document, "compress", manifest.compress, texts) &&
            optional(document, "crop", manifest.crop, texts) && optional(document, "trim", manifest.trim, texts) &&
            optional(document, "enabled", manifest.enabled, boolean) &&
            optional(document, "compressEnabled", manifest.compress_enabled, boolean);
  if (!ok) return std::nullopt;
  return manifest;
}

std::filesystem::path application_bundle(const std::filesystem::path& extension_bundle) {
  auto bundle = extension_bundle;
  // A trailing slash leaves the last component empty, and the first parent_path would remove only
  // that slash. With it dropped here, /A/X.app/Contents/PlugIns/E.appex/ still climbs three levels
  // to /A/X.app.
  if (!bundle.has_filename()) bundle = bundle.parent_path();
  return bundle.parent_path().parent_path().parent_path();
}

std::filesystem::path application_executable(const std::filesystem::path& application_bundle) {
  return application_bundle / "Contents" / "MacOS" / "Morphelio";
}

ManifestCache::ManifestCache(FileLayer& files, std::filesystem::path folder,
                             std::function<std::optional<std::string>()> fallback)
    : files_(files), folder_(std::move(folder)), fallback_(std::move(fallback)) {}

// Returns null until a first decode has succeeded; after that, a failed refresh returns the
// previous manifest.
std::shared_ptr<const MenuManifest> ManifestCache::load() {
  auto path = folder_ / "menu.json";
  auto modified = files_.modified(path);
  // A manifest from the fallback is stored with an empty stamp, so it is reused until the file
  // appears.
  if (manifest_ && modified == modified_) return manifest_;
  // The fallback is asked only when the file has no modification time. A file that has one but
  // cannot be read does not reach it.
  auto bytes = modified ? files_.read(path) : (fallback_ ? fallback_() : std::nullopt);
  if (!bytes) return manifest_;
  auto decoded = decode_manifest(*bytes);
  // A failed decode keeps the stamp too, so the next request tries the same file again.
  if (!decoded) return manifest_;
  // A new object is made instead of changing the old one, so callers still holding the earlier
  // pointer see no change.
  manifest_ = std::make_shared<const MenuManifest>(std::move(*decoded));
  // This stamp was taken before the read. If the file is rewritten in between, the stored stamp is
  // the older one and the next load reads again.
  modified_ = modified;
  return manifest_;
}

}  // namespace mph::finder
