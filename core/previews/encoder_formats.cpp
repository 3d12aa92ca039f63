#include "core/previews/encoder_formats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/paths.h"
#include "core/previews/editor_tools.h"
#include "core/quick/shared_folder.h"
#include "platform/desktop/runtime.h"

namespace mph::previews {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCachedBuilds = 4;
constexpr std::string_view kFormatsLine = "Supported pixel formats:";

std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\n\f\v");
  return line.substr(first, last - first + 1);
}

// A bare name is the file the search path finds, as starting it would.
std::string as_run(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* search = std::getenv("PATH");
  std::string_view rest = search ? search : "";
  while (true) {
    const auto colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) return program;
    rest.remove_prefix(colon + 1);
  }
}

struct Cache {
  std::mutex mutex;  // held across a whole probe, so a second request for the same build waits for it
  std::map<std::string, PixelFormatMap> builds;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// The answers outlive the process, by the same key, in the cache folder: every right-click launch is a
// process of its own, and the runs kept each of its compression windows waiting for seconds.
std::optional<fs::path> kept_answers_file() {
  auto folder = paths::cache_dir();
  if (!folder) return std::nullopt;
  return *folder / "encoder-pixel-formats.json";
}

std::optional<PixelFormatMap> kept_answer(const std::string& key) {
  const auto file = kept_answers_file();
  if (!file) return std::nullopt;
  const auto text = quick::shared::read_file(*file);
  if (!text) return std::nullopt;
  const auto kept = nlohmann::json::parse(*text, nullptr, false);
  if (!kept.is_object() || !kept.contains(key) || !kept[key].is_object()) return std::nullopt;
  PixelFormatMap formats;
  for (const auto& [encoder, list] : kept[key].items()) {
    if (!list.is_array()) return std::nullopt;
    auto& names = formats[encoder];
    for (const auto& name : list) {
      if (!name.is_string()) return std::nullopt;
      names.push_back(name.get<std::string>());
    }
  }
  return formats;
}

// Written whole beside the old copy and renamed over it, with the newest builds only.
void keep_answer(const std::string& key, const PixelFormatMap& formats) {
  const auto file = kept_answers_file();
  if (!file) return;
  std::error_code error;
  fs::create_directories(file->parent_path(), error);
  if (error) return;
  auto kept = nlohmann::json::object();
  if (const auto text = quick::shared::read_file(*file)) {
    auto earlier = nlohmann::json::parse(*text, nullptr, false);
    if (earlier.is_object()) kept = std::move(earlier);
  }
  kept.erase(key);
  while (kept.size() >= kCachedBuilds) kept.erase(kept.begin());
  kept[key] = formats;
  (void)quick::shared::replace_file(*file, kept.dump());
}

}  // namespace

std::vector<std::string> parse_encoder_pixels(std::string_view help) {
  std::size_t at = 0;
  while (at <= help.size()) {
    auto end = help.find('\n', at);
    if (end == std::string_view::npos) end = help.size();
    const auto line = trimmed(help.substr(at, end - at));
    if (line.starts_with(kFormatsLine)) {
      std::vector<std::string> formats;
      std::string_view rest = line.substr(kFormatsLine.size());
      while (!(rest = trimmed(rest)).empty()) {
        const auto space = rest.find_first_of(" \t\r\n\f\v");
        formats.emplace_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space);
      }
      return formats;
    }
    at = end + 1;
  }
  return {};
}

std::string probe_key(const std::string& program) {
  const std::string file = as_run(program);
  struct stat info {};
  // "-" is no number, so an unreadable file never shares a key with a readable one.
  if (::stat(file.c_str(), &info) != 0) return file + ":-:-";
  return file + ":" + std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

Result<PixelFormatMap> installed_encoder_pixels(const std::string& program) {
  const std::string key = probe_key(program);
  auto& shared = cache();
  std::lock_guard lock(shared.mutex);
  if (auto found = shared.builds.find(key); found != shared.builds.end()) return found->second;
  if (auto kept = kept_answer(key)) {
    if (shared.builds.size() >= kCachedBuilds) shared.builds.clear();
    return shared.builds.emplace(key, std::move(*kept)).first->second;
  }
  // The encoders are asked a few at a time: one after another, the first probe of a build kept the
  // user's first conversion waiting for seconds. The answer, and the failure named, follow the list's order.
  std::vector<std::future<Result<ToolOutput>>> runs;
  runs.reserve(std::size(kProbedEncoders));
  std::size_t next = 0;
  const std::size_t at_once = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  auto start_next = [&] {
    const std::string encoder(kProbedEncoders[next++]);
    runs.push_back(std::async(std::launch::async, [&program, encoder] {
      return editor_command(program, {"-nostdin", "-hide_banner", "-h", "encoder=" + encoder});
    }));
  };
  while (next < std::min(at_once, std::size(kProbedEncoders))) start_next();
  PixelFormatMap formats;
  std::optional<Failure> failed;
  // After a failure nothing more starts, and the runs under way are still collected: none outlives the request.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto run = runs[i].get();
    if (!failed && run && next < std::size(kProbedEncoders)) start_next();
    if (failed) continue;
    if (!run) {
      failed = run.failure();
      continue;
    }
    formats[std::string(kProbedEncoders[i])] = parse_encoder_pixels(run->out() + "\n" + run->err());
  }
  if (failed) return *failed;
  if (shared.builds.size() >= kCachedBuilds) shared.builds.clear();
  shared.builds.emplace(key, formats);
  keep_answer(key, formats);
  return formats;
}

bool warm_encoder_pixels(const std::string& program) {
  static std::once_flag started;
  bool starting = false;
  std::call_once(started, [&] {
    starting = true;
    // A failure here caches nothing, and the page's own request tries again and reports it.
    desktop::runtime::spawn_blocking([program] { (void)installed_encoder_pixels(program); });
  });
  return starting;
}

std::size_t cached_builds() {
  std::lock_guard lock(cache().mutex);
  return cache().builds.size();
}

void forget_cached_builds() {
  std::lock_guard lock(cache().mutex);
  cache().builds.clear();
}

}  // namespace mph::previews
