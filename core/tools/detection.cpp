/*
 * Works out which program answers for each tool by running version probes, and shares the answers
 * between callers. The uncached core tries the user's stored path, then the fixed candidates. One
 * caching path runs that core for the whole fixed list and keeps the map; the other takes a few
 * named tools from that map or probes them and keeps single answers. Both read the cache epoch
 * before probing and compare it afterwards, so an answer begun before a forget still reaches its
 * caller but is not kept.
 */
#include "core/tools/detection.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/base/store.h"
#include "core/tools/locations.h"
#include "core/tools/receipts.h"
#include "core/tools/tool_choice.h"
#include "core/tools/version_probe.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Follows symbolic links, so a dangling link counts as absent, while a folder counts as present. A
// failing stat gives false instead of an exception.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The program the user chose for this tool, when settings.json holds {"value": "<non-empty text>"} and that
// is the program the user picked in the native file chooser (a page may write settings.json too).
std::optional<std::string> stored_location(std::string_view tool) {
  auto settings = store::open("settings.json");
  if (!settings) return std::nullopt;
  auto stored = (*settings)->get(std::string(tool) + "_install_location");
  if (!stored || !stored->is_object()) return std::nullopt;
  auto value = stored->find("value");
  // The type is tested before the text is read, because get<std::string> throws on a number or an
  // object.
  if (value == stored->end() || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
  if (value->get<std::string>() != chosen_tool(tool)) return std::nullopt;
  return value->get<std::string>();
}

// A managed copy counts as the installer's own once its receipt names an executable that is still there.
bool has_live_receipt(std::string_view tool) {
  auto receipt = read_receipt(tool);
  return receipt && path_exists(receipt->bin);
}

// The outer optional is empty when detection threw; the inner one is empty when it ran and found
// no program. Exceptions stop here because one leaving a thread's function would end the process.
std::optional<std::pair<std::string, std::optional<DetectedTool>>> detect_in_thread(desktop::AppHandle& app,
                                                                                    const std::string& tool) {
  try {
    auto found = detect_tool(app, tool);
    auto& state = app.state<ToolState>();
    {
      // This lock must end before the progress report below, which takes pending_mutex itself.
      std::lock_guard lock(state.pending_mutex);
      std::erase(state.pending, tool);
    }
    emit_detection_progress(app);
    return std::pair(tool, std::move(found));
  } catch (...) {
    return std::nullopt;
  }
}

DetectionMap detect_all(desktop::AppHandle& app) {
  // Sized before any thread starts: each thread writes only its own slot and the vector never
  // reallocates, so the slots need no lock.
  std::vector<std::optional<std::pair<std::string, std::optional<DetectedTool>>>> results(std::size(kDetectionOrder));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(kDetectionOrder); ++i) {
    try {
      threads.emplace_back([&app, &results, i] { results[i] = detect_in_thread(app, kDetectionOrder[i]); });
    } catch (const std::system_error&) {
      // A thread that cannot start finds nothing for its tool.
    }
  }
  // The threads hold references to local variables, so they are all joined before the results are
  // read.
  for (auto& thread : threads) thread.join();
  DetectionMap map;
  for (auto& result : results) {
    // An empty slot adds no key, whereas a tool that was looked for and not found is entered with
    // none.
    if (result) map.insert(std::move(*result));
  }
  return map;
}

}  // namespace

std::vector<Candidate> default_candidates(std::string_view tool) {
  std::vector<Candidate> candidates;
  const auto root = tool_folder();
  if (tool == "ffmpeg" || tool == "magick" || tool == "pandoc") {
    const std::string name(tool);
    if (root) {
      // With a tool folder R, ffmpeg gives R/ffmpeg/ffmpeg, then R/ffmpeg/bin/ffmpeg, then the
      // bare name. Only the two managed places are checked on disk here.
      for (const auto& place : {*root / name / name, *root / name / "bin" / name}) {
        if (path_exists(place)) candidates.push_back({path_text(place), "managed"});
      }
    }
    if (tool == "magick") {
      for (const char* system_name : kSystemMagickNames) {
        // Every name except "magick" itself must prove itself by its version line, since a name
        // such as convert can belong to another program.
        candidates.push_back({system_name, "system", std::string_view(system_name) != "magick"});
      }
    } else {
      candidates.push_back({name, "system"});
    }
  } else if (tool == "libreoffice") {
    candidates.push_back({system_libreoffice(), "system"});
    if (auto bundled = bundled_libreoffice()) candidates.push_back({path_text(*bundled), "managed"});
    candidates.push_back({"soffice", "system"});
    // Drops full paths that do not exist. A bare name such as "soffice" has no separator and
    // stays, as only the search path can resolve it.
    std::erase_if(candidates, [](const Candidate& candidate) {
      const bool has_folder = candidate.path.find_first_of("/\\") != std::string::npos;
      return has_folder && !path_exists(candidate.path);
    });
  } else if (tool == "tex") {
    if (auto folder = bundled_tex_bin_dir()) candidates.push_back({path_text(*folder / "pdflatex"), "managed"});
    candidates.push_back({"pdflatex", "system"});
  }
  return candidates;
}

std::optional<DetectedTool> detect_tool(desktop::AppHandle& app, std::string_view tool) {
  auto& state = app.state<ToolState>();
  {
    std::lock_guard lock(state.notes_mutex);
    // An old note goes first, so whatever is there afterwards comes from this detection. The lock
    // ends before probing, so tools detected in parallel do not wait for each other.
    state.notes.erase(std::string(tool));
  }
  // A stored path that no longer answers never stops detection.
  if (auto stored = stored_location(tool)) {
    if (auto version = detected_tool_version(state, tool, *stored)) return DetectedTool{*stored, *version, "custom"};
  }
  for (const auto& candidate : default_candidates(tool)) {
    auto version = detected_tool_version(state, tool, candidate.path);
    if (!version) continue;
    // A program that answered but does not name the tool is passed over, and the next candidate
    // gets its turn.
    if (candidate.must_match && !matches_tool_version(tool, *version)) continue;
    std::string source = candidate.source;
    if (source == "managed" && has_live_receipt(tool)) source = "bundle";
    return DetectedTool{candidate.path, *version, source};
  }
  return std::nullopt;
}

void emit_detection_progress(desktop::AppHandle& app) {
  auto& state = app.state<ToolState>();
  // Held across both the copy and the send. Otherwise a thread could copy a longer list, pause,
  // and send it after another thread's shorter one.
  std::lock_guard in_order(state.progress_mutex);
  std::vector<std::string> pending;
  {
    std::lock_guard lock(state.pending_mutex);
    pending = state.pending;
  }
  try {
    app.emit("tools://detection-progress", nlohmann::json{{"pending", pending}});
  } catch (...) {
    // A page that cannot hear it misses one progress report, nothing more.
  }
}

DetectionMap detected_tools(desktop::AppHandle& app, bool refresh) {
  auto& state = app.state<ToolState>();
  auto& cache = state.probe_cache;
  // Sent before any waiting, so a caller that then blocks on another run has already reported what
  // that run still lacks.
  emit_detection_progress(app);
  // Taken before waiting for refresh_lock. The cached time is when a run finished, so a refresh
  // asked for at 10 accepts a run that ended at 12 while it waited, but detects again if the entry
  // dates from 8.
  const auto began = Clock::now();
  std::lock_guard refresh_lock(cache.refresh_lock);
  {
    std::lock_guard entry_lock(cache.entry_mutex);
    if (cache.entry && (!refresh || cache.entry->first >= began)) return cache.entry->second;
  }
  const std::uint64_t epoch = cache.epoch.load(std::memory_order_seq_cst);
  {
    std::lock_guard lock(state.pending_mutex);
    state.pending.assign(std::begin(kDetectionOrder), std::end(kDetectionOrder));
  }
  emit_detection_progress(app);
  DetectionMap map = detect_all(app);
  {
    std::lock_guard entry_lock(cache.entry_mutex);
    // A forget during the run changes the epoch, and storing the map then would bring back answers
    // that were just discarded.
    if (cache.epoch.load(std::memory_order_seq_cst) == epoch) cache.entry.emplace(Clock::now(), map);
  }
  return map;
}

DetectionMap detected_tools_among(desktop::AppHandle& app, const std::vector<std::string>& tools) {
  auto& cache = app.state<ToolState>().probe_cache;
  {
    std::lock_guard entry_lock(cache.entry_mutex);
    if (cache.entry) {
      DetectionMap map;
      for (const auto& tool : tools) {
        auto found = cache.entry->second.find(tool);
        // While a full map is kept, a name it lacks gets none without a probe.
        map.insert_or_assign(tool, found == cache.entry->second.end() ? std::nullopt : found->second);
      }
      return map;
    }
  }
  const std::uint64_t epoch = cache.epoch.load(std::memory_order_seq_cst);
  DetectionMap map;
  // The tools this caller probes itself, each with the answer it promises to any caller that joins it, and
  // the tools another caller is probing already under the same epoch.
  std::vector<std::string> wanted;
  std::vector<std::promise<std::optional<DetectedTool>>> promised;
  std::vector<std::pair<std::string, std::shared_future<std::optional<DetectedTool>>>> joined;
  {
    // Looking a tool up and registering its probe happen under one lock, so two callers cannot
    // both claim the same tool.
    std::lock_guard lock(cache.single_mutex);
    for (const auto& tool : tools) {
      // A name given twice is sorted only once: {"ffmpeg", "ffmpeg"} starts one probe.
      if (map.contains(tool) || std::find(wanted.begin(), wanted.end(), tool) != wanted.end() ||
          std::any_of(joined.begin(), joined.end(), [&tool](const auto& entry) { return entry.first == tool; })) {
        continue;
      }
      if (auto kept = cache.single.find(tool); kept != cache.single.end() && kept->second.first == epoch) {
        map.insert_or_assign(tool, kept->second.second);
      } else if (auto running = cache.probing.find(tool);
                 running != cache.probing.end() && running->second.first == epoch) {
        joined.emplace_back(tool, running->second.second);
      } else {
        wanted.push_back(tool);
        promised.emplace_back();
        // May replace a probe from an older epoch. Callers already waiting on that one hold their
        // own copy of its shared future and still get its answer.
        cache.probing.insert_or_assign(tool, std::pair(epoch, promised.back().get_future().share()));
      }
    }
  }
  std::vector<std::optional<DetectedTool>> results(wanted.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    try {
      threads.emplace_back([&app, &results, &wanted, i] {
        try {
          // A throw leaves the slot at none, so the promise below is still fulfilled.
          results[i] = detect_tool(app, wanted[i]);
        } catch (...) {
          // A probe that breaks finds nothing for its tool.
        }
      });
    } catch (const std::system_error&) {
      // A thread that cannot start finds nothing for its tool.
    }
  }
  for (auto& thread : threads) thread.join();
  {
    std::lock_guard lock(cache.single_mutex);
    const bool current = cache.epoch.load(std::memory_order_seq_cst) == epoch;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (current) cache.single.insert_or_assign(wanted[i], std::pair(epoch, results[i]));
      // Only an entry of this epoch is removed, because after a forget another caller may have
      // registered a newer probe under the same name.
      if (auto running = cache.probing.find(wanted[i]);
          running != cache.probing.end() && running->second.first == epoch) {
        cache.probing.erase(running);
      }
      // Copied into the promise before the next line moves the result away. Own promises are
      // fulfilled before waiting on joined ones, so callers that joined here are not held up by
      // other probes.
      promised[i].set_value(results[i]);
      map.insert_or_assign(wanted[i], std::move(results[i]));
    }
  }
  for (auto& [tool, answer] : joined) {
    std::optional<DetectedTool> found;
    try {
      // Throws if the other caller left without setting its promise.
      found = answer.get();
    } catch (...) {
      // A probe that broke finds nothing for its tool.
    }
    map.insert_or_assign(tool, std::move(found));
  }
  return map;
}

void forget_detected_tools(desktop::AppHandle& app) {
  // The cache is emptied before the event goes out, so a page that asks again on hearing it does
  // not get the old map.
  app.state<ToolState>().probe_cache.invalidate();
  try {
    app.emit("tools://changed", nullptr);
  } catch (...) {
  }
}

}  // namespace mph::tools
