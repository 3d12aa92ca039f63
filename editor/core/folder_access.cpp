// Folder access for right-click jobs. Linux has no scoped access to start, so a grant is the user's word
// that the job may use a folder, kept across launches in the data folder. A kept grant answers yes only
// while the folder really is readable, writable and searchable.
#include <dirent.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "core/base/store.h"
#include "editor/core/folder_access.h"
#include "editor/core/ports.h"
#include "editor/editor.h"

namespace mph::editor {

namespace {

namespace fs = std::filesystem;

constexpr const char* kGrants = "folder-access.json";

std::set<std::string>& active_folders() {
  static auto* folders = new std::set<std::string>();
  return *folders;
}

// The path as the grants store it: absolute, normalised, without a trailing separator.
std::string standard(const std::string& path) {
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Empty when the folder can be read, written and searched; else why not.
std::string unusable(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::strerror(errno);
  ::closedir(dir);
  if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

std::string last_component(const std::string& folder) {
  const auto name = fs::path(folder).filename().string();
  return name.empty() ? folder : name;
}

void remember(const std::string& folder) {
  auto grants = store::open(kGrants, {.auto_save_delay = std::nullopt});
  if (!grants) {
    spdlog::warn("Couldn't remember conversion folder access: {}", grants.failure().message);
    return;
  }
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  grants.value()->set(folder, {{"granted", now.count()}});
  if (auto saved = grants.value()->save(); !saved)
    spdlog::warn("Couldn't remember conversion folder access: {}", saved.failure().message);
}

bool restore(const std::string& folder) {
  auto grants = store::open(kGrants, {.auto_save_delay = std::nullopt});
  if (!grants) return false;
  // The most specific grant first: a folder's own grant before the grant of a folder around it.
  auto keys = grants.value()->keys();
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& key : keys) {
    if (!(folder == key || (folder.size() > key.size() && folder.compare(0, key.size(), key) == 0 &&
                            (key == "/" || folder[key.size()] == '/'))))
      continue;
    if (active_folders().count(key)) return true;
    if (const auto why = unusable(key); !why.empty()) {
      spdlog::warn("Couldn't restore conversion folder access: {}", why);
      continue;
    }
    active_folders().insert(key);
    return true;
  }
  return false;
}

bool ask(const std::string& folder) {
  auto* prompt = ports().folder_prompt;
  if (prompt == nullptr) return false;
  const std::string name = last_component(folder);
  FolderQuestion question{folder, "Allow Folder Access",
                          "Allow Morphelio to read files in “" + name + "” and save converted files next to them.",
                          "Allow Access", [folder, name](const std::string& chosen) -> std::optional<std::string> {
                            if (standard(chosen) == folder) return std::nullopt;
                            return "Select “" + name +
                                   "” to allow reading the originals and saving conversions beside them.";
                          }};
  const auto chosen = prompt->ask(question);
  if (!chosen || standard(*chosen) != folder) return false;
  // The user confirmed the folder: that is a yes even when the system still refuses it, so the job tries
  // again and tells the user why it cannot go on. Only a folder that really is usable is kept as a grant.
  if (const auto why = unusable(folder); !why.empty()) {
    spdlog::warn("Conversion folder access was granted but the folder is unusable: {}", why);
    return true;
  }
  active_folders().insert(folder);
  remember(folder);
  return true;
}

}  // namespace

void forget_active_folders() { active_folders().clear(); }

}  // namespace mph::editor

extern "C" bool mph_folder_access(const char* folder, bool prompt) {
  if (folder == nullptr || *folder == '\0') return false;
  const std::string wanted = mph::editor::standard(folder);
  return prompt ? mph::editor::ask(wanted) : mph::editor::restore(wanted);
}
