/*
 * Turns a list of requested tools into one background run and gathers what the overview shows.
 * start_install_run claims the run under install_mutex, loads the catalogue on the calling thread
 * and hands the queue to a worker, where run_queue installs tool by tool and finish_install closes
 * the run; a failed catalogue load goes to finish_install directly. The run's record in ToolState
 * is read and written under install_mutex. overview_value builds its JSON from copied inputs,
 * which tools_overview_now collects first.
 */
#include "core/tools/install_run.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>
#include <initializer_list>
#include <memory>
#include <thread>

#include "core/base/tool_names.h"
#include "core/tools/detection.h"
#include "core/tools/os_requirement.h"
#include "core/tools/receipts.h"
#include "platform/desktop/runtime.h"

namespace mph::tools {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Sets entry_out even when the tool has no asset for this platform, so its name and notes can
// still be shown. Both pointers lead into the manifest and last only as long as it does.
const PlatformAsset* asset_of(const Manifest* manifest, const std::string& tool, const ToolEntry** entry_out) {
  *entry_out = nullptr;
  if (!manifest) return nullptr;
  const auto entry = manifest->tools.find(tool);
  if (entry == manifest->tools.end()) return nullptr;
  *entry_out = &entry->second;
  const auto asset = entry->second.platforms.find(std::string(platform_key()));
  return asset == entry->second.platforms.end() ? nullptr : &asset->second;
}

// One failed tool does not end the run: its reason is noted and the next tool starts.
// install_mutex is held for the short write only, not during an install.
void run_queue(desktop::AppHandle& app, const Manifest& manifest, const std::vector<std::string>& queue,
               const ToolInstaller& install) {
  auto& state = app.state<ToolState>();
  std::vector<InstallFailure> failed;
  std::vector<std::string> completed;
  for (std::size_t index = 0; index < queue.size(); ++index) {
    const std::string& tool = queue[index];
    // The flag is looked at before each tool, so a cancel during the first of three leaves the
    // other two marked cancelled, without a progress event.
    if (state.cancel_requested.load(std::memory_order_acquire)) {
      failed.push_back({tool, "cancelled"});
      continue;
    }
    InstallProgress report;
    report.tool = tool;
    report.index = index;
    report.total = queue.size();
    const auto outcome = install(manifest, tool, report);
    if (outcome) {
      completed.push_back(tool);
      {
        // A reader in mid-run sees the finished tools here; finish_install later replaces this
        // list with the local one, so nothing is counted twice.
        std::lock_guard lock(state.install_mutex);
        state.install.completed.push_back(tool);
      }
      report.phase = "done";
      emit_progress(app, report);
      continue;
    }
    spdlog::warn("Could not install {}: {}", tool, outcome.error());
    // The phase depends on the exact text: an installer that stops for a cancel has to fail with
    // "cancelled", or the tool is reported as failed.
    report.phase = outcome.error() == "cancelled" ? "cancelled" : "failed";
    report.message = outcome.error();
    emit_progress(app, report);
    failed.push_back({tool, outcome.error()});
  }
  finish_install(app, std::move(failed), std::move(completed));
}

}  // namespace

std::vector<std::string> install_queue(const std::vector<std::string>& requested) {
  std::vector<std::string> queue;
  // Walking the fixed list rather than the request sets the order and drops repeats: tex, ffmpeg,
  // tex gives ffmpeg, tex.
  for (const char* id : tool_names::kManaged) {
    if (std::find(requested.begin(), requested.end(), id) != requested.end()) queue.emplace_back(id);
  }
  return queue;
}

void finish_install(desktop::AppHandle& app, std::vector<InstallFailure> failed, std::vector<std::string> completed) {
  auto& state = app.state<ToolState>();
  state.probe_cache.invalidate();
  InstallState copy;
  {
    std::lock_guard lock(state.install_mutex);
    auto& install = state.install;
    install.running = false;
    install.failed = std::move(failed);
    install.completed = std::move(completed);
    // Full only when nothing failed and the whole queue completed; otherwise the last recorded
    // percentage stays.
    if (install.failed.empty() && install.completed.size() == install.queue.size()) install.overall_percent = 100;
    // The event is built from this copy, so it is sent without install_mutex held and a listener
    // may take the mutex itself.
    copy = install;
  }
  app.emit("tools://install-finished", copy.to_json());
  app.emit("tools://changed", nullptr);
}

Result<Manifest> load_tool_catalogue(desktop::AppHandle& app, const InstallerSource& source, bool refresh) {
  // The hook holds app by reference and may run after this function has returned, so app has to
  // outlive the background refresh.
  return load_manifest(app.state<ToolState>(), source.catalogue, refresh, [&app](bool changed) {
    if (changed) app.emit("tools://catalogue-changed", nullptr);
  });
}

Result<void> start_install_run(desktop::AppHandle& app, const InstallerSource& source,
                               const std::vector<std::string>& requested, ToolInstaller install) {
  const auto queue = install_queue(requested);
  // Comes before the busy check, so a request of unknown names succeeds even while a run is going
  // and leaves its record alone.
  if (queue.empty()) return {};
  auto& state = app.state<ToolState>();
  {
    // Checking and claiming the run under one lock keeps two callers from both starting. The claim
    // precedes the catalogue load, so a second call is refused during that load too. Resetting the
    // cancel flag here drops a cancel left from idle time but keeps one that arrives during the
    // load.
    std::lock_guard lock(state.install_mutex);
    if (state.install.running) return fail(FailureKind::Failed, "Tools are already being installed");
    state.install = InstallState{};
    state.install.running = true;
    state.install.queue = queue;
    state.cancel_requested.store(false);
  }
  auto manifest = load_tool_catalogue(app, source, false);
  if (!manifest) {
    std::vector<InstallFailure> failed;
    // Each queued tool gets the catalogue's sentence, and finish_install clears running, without
    // which later runs would be refused.
    for (const auto& tool : queue) failed.push_back({tool, manifest.error()});
    finish_install(app, std::move(failed), {});
    return manifest.failure();
  }
  {
    std::lock_guard lock(state.install_mutex);
    for (const auto& tool : queue) state.install.weights[tool] = tool_weight(*manifest, tool);
  }
  if (!install) {
    // source is copied because the worker uses it after this call has returned; app is only
    // referenced and must outlive the run.
    install = [&app, source](const Manifest& catalogue, const std::string& tool, const InstallProgress& initial) {
      return install_one(app, source, catalogue, tool, initial);
    };
  }
  desktop::runtime::spawn_blocking([&app, catalogue = std::move(manifest).value(), queue,
                                    install = std::move(install)] { run_queue(app, catalogue, queue, install); });
  return {};
}

ordered_json overview_value(const OverviewInputs& inputs) {
  const Manifest* manifest = inputs.manifest ? &*inputs.manifest : nullptr;
  ordered_json rows = ordered_json::array();
  for (const char* id_text : tool_names::kManaged) {
    const std::string id = id_text;
    const ToolEntry* entry = nullptr;
    const PlatformAsset* asset = asset_of(manifest, id, &entry);
    const auto found = inputs.detected.find(id);
    const DetectedTool* detected = found != inputs.detected.end() && found->second ? &*found->second : nullptr;
    const auto note = inputs.notes.find(id);
    const std::string detection_note = note != inputs.notes.end() ? note->second : "";
    std::optional<std::string> os_problem;
    if (asset) os_problem = minimum_os_problem(platform_key(), asset->minimumOS, inputs.os_version);

    bool update = false;
    if (!os_problem && detected && asset) {
      const auto receipt = inputs.receipt_digests.find(id);
      const std::optional<std::string> digest =
          receipt != inputs.receipt_digests.end() ? receipt->second : std::nullopt;
      // A managed tool without a receipt counts as outdated, while a bundled one needs a receipt
      // with another digest. Tools from other sources are not offered an update.
      if (detected->source == "managed") update = !digest || *digest != asset->sha256;
      if (detected->source == "bundle") update = digest && *digest != asset->sha256;
    }
    std::string notes;
    for (const std::string* part : std::initializer_list<const std::string*>{
             entry ? &entry->notes : nullptr, os_problem ? &*os_problem : nullptr, &detection_note}) {
      if (!part || part->empty()) continue;
      if (!notes.empty()) notes += '\n';
      notes += *part;
    }
    // A requirement problem or a detection note outranks the catalogue's own severity; with none
    // of the three it is empty.
    const std::string severity =
        os_problem || !detection_note.empty() ? "warning" : (entry ? entry->severity : std::string());
    const auto or_null = [](const auto* pointer, auto field) {
      return pointer ? ordered_json(pointer->*field) : ordered_json(nullptr);
    };
    rows.push_back(ordered_json{{"id", id},
                                {"name", entry ? entry->name : tool_display_name(id)},
                                {"installed", detected != nullptr},
                                {"detected", detected ? detected->to_json() : ordered_json(nullptr)},
                                {"bundleVersion", or_null(asset, &PlatformAsset::version)},
                                {"downloadSize", or_null(asset, &PlatformAsset::size)},
                                {"license", or_null(entry, &ToolEntry::license)},
                                {"homepage", or_null(entry, &ToolEntry::homepage)},
                                {"origin", or_null(asset, &PlatformAsset::origin)},
                                {"installable", asset != nullptr && !os_problem},
                                {"updateAvailable", update},
                                {"notes", notes},
                                {"severity", severity}});
  }
  return ordered_json{{"platform", std::string(platform_key())},
                      {"bundle", manifest ? ordered_json(manifest->bundle) : ordered_json(nullptr)},
                      {"bundleError", inputs.bundle_error ? ordered_json(*inputs.bundle_error) : ordered_json(nullptr)},
                      {"releaseUrl", manifest ? ordered_json(manifest->releaseUrl) : ordered_json(nullptr)},
                      {"sourcesUrl", manifest ? ordered_json(manifest->sourcesUrl) : ordered_json(nullptr)},
                      {"tools", rows},
                      {"install", inputs.install.to_json()}};
}

ordered_json tools_overview_now(desktop::AppHandle& app, const InstallerSource& source, bool refresh) {
  auto detection = std::make_shared<std::promise<DetectionMap>>();
  auto detected = detection->get_future();
  desktop::runtime::spawn_blocking([&app, refresh, detection] { detection->set_value(detected_tools(app, refresh)); });
  auto catalogue = load_tool_catalogue(app, source, refresh);

  OverviewInputs inputs;
  // Waits for the detection only after the catalogue load, so the two waits overlap instead of
  // adding up.
  inputs.detected = detected.get();
  if (catalogue) {
    inputs.manifest = std::move(catalogue).value();
  } else {
    inputs.bundle_error = catalogue.error();
  }
  inputs.os_version = current_os_version();
  auto& state = app.state<ToolState>();
  {
    std::lock_guard lock(state.notes_mutex);
    inputs.notes = state.notes;
  }
  for (const char* id : tool_names::kManaged) {
    const auto receipt = read_receipt(id);
    inputs.receipt_digests[id] = receipt ? std::optional(receipt->sha256) : std::nullopt;
  }
  {
    std::lock_guard lock(state.install_mutex);
    inputs.install = state.install;
  }
  return overview_value(inputs);
}

}  // namespace mph::tools
