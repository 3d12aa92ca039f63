/*
 * Turns a chosen menu item into a request file and wakes the application to handle it. The
 * manifest and the selection are checked again at the moment of the choice, since either may have
 * changed after the menu was built. The action becomes JSON, is wrapped with an id, a time and the
 * files, and is written into the requests folder before anything is started. The id links the two
 * halves: it names the file and travels in the address the application receives.
 */
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/base/wire_bytes.h"
#include "finder-extension/core/finder_core.h"

namespace mph::finder {

using nlohmann::ordered_json;

// Gives the action as JSON text, or nothing when the tag is unknown or its format is not in the
// submenu. Tags from kFirstFormatTag upward stand for formats.
std::optional<std::string> action_json(int tag, std::string_view format, const std::vector<Offer>& submenu) {
  ordered_json action;
  switch (tag) {
    case static_cast<int>(Tag::Open): action = {{"action", "open"}}; break;
    case static_cast<int>(Tag::CompressBalanced): action = {{"action", "compress"}, {"preset", "balanced"}}; break;
    case static_cast<int>(Tag::CompressSmallest): action = {{"action", "compress"}, {"preset", "smallest"}}; break;
    case static_cast<int>(Tag::Compress): action = {{"action", "compress"}, {"preset", "adjust"}}; break;
    case static_cast<int>(Tag::Crop): action = {{"action", "crop"}}; break;
    case static_cast<int>(Tag::Trim): action = {{"action", "trim"}}; break;
    default: {
      if (tag < kFirstFormatTag) return std::nullopt;
      // With an empty format the tag's distance from kFirstFormatTag is the position:
      // kFirstFormatTag + 1 picks submenu[1]. A given format wins over the position.
      auto index = static_cast<std::size_t>(tag - kFirstFormatTag);
      std::string chosen;
      if (format.empty()) {
        if (index >= submenu.size()) return std::nullopt;
        chosen = submenu[index].format;
      } else {
        // The menu may have been built from an older manifest: convert only to what the user saw, and only
        // while it is still offered for this selection.
        bool offered = std::any_of(submenu.begin(), submenu.end(), [&](const Offer& o) { return o.format == format; });
        if (!offered) return std::nullopt;
        chosen = std::string(format);
      }
      action = {{"action", "convert"}, {"format", chosen}};
    }
  }
  return action.dump();
}

std::string request_json(const std::string& id, double created_at, const std::string& action,
                         const std::vector<std::filesystem::path>& files) {
  ordered_json paths = ordered_json::array();
  // A name is bytes and JSON carries text: the application's reversible encoding keeps every byte.
  for (const auto& file : files) paths.push_back(wire_bytes::encode(file.string()));
  ordered_json request{
      {"id", id}, {"createdAt", created_at}, {"action", ordered_json::parse(action)}, {"files", std::move(paths)}};
  // Compact output on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where
  // the default would throw.
  return request.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<std::string> choose(Environment& env, ManifestCache& cache, const std::filesystem::path& folder,
                                  const std::vector<std::filesystem::path>& selection, int tag, std::string_view format,
                                  const std::optional<std::filesystem::path>& executable) {
  auto manifest = cache.load();
  if (!manifest) return std::nullopt;
  std::vector<std::filesystem::path> files;
  for (const auto& file : usable_files(selection, *manifest)) {
    // Folders and files deleted in the meantime drop out here, and the offers below are worked out
    // from what remains.
    if (env.files.is_regular_file(file)) files.push_back(file);
  }
  if (files.empty()) return std::nullopt;
  auto action = action_json(tag, format, choices(files, *manifest).submenu());
  if (!action) return std::nullopt;

  auto id = env.uuid();
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
  auto bytes = request_json(id, env.clock(), *action, files);

  auto requests = folder / "requests";
  // The hidden name is in the same folder as the final one, so the rename stays within one file
  // system and the request appears under its final name complete.
  auto hidden = requests / ("." + id + ".json");
  auto write_failed = [&](const std::string& why) {
    env.log("Morphelio: couldn't write the request: " + why);
    return std::nullopt;
  };
  if (auto error = env.files.make_folders(requests)) return write_failed(*error);
  if (auto error = env.files.write_new(hidden, bytes)) return write_failed(*error);
  if (auto error = env.files.rename(hidden, requests / (id + ".json"))) {
    // The application never takes a hidden name, so a leftover would only pile up.
    env.files.remove(hidden);
    return write_failed(*error);
  }

  auto url = "morphelio://quick?id=" + id;
  // A set Error means failure here. Without an executable the text is never shown; it just leads
  // to the fallback of opening the address through the system.
  Error started = executable ? env.launcher.start(*executable, url) : Error("no application is registered");
  if (started) {
    if (auto error = env.launcher.open_uri(url)) {
      env.log("Morphelio: couldn't open the background worker: " + *error);
      // The user is about to be told that it failed, so the request must not stay behind to be
      // carried out later.
      env.files.remove(requests / (id + ".json"));
      env.launcher.tell(std::string(kUnreachableTitle), std::string(kUnreachableBody));
      return std::nullopt;
    }
  }
  return id;
}

}  // namespace mph::finder
