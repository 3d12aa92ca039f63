/*
 * Opens, arranges and closes the tool-setup window and keeps the list of versions whose setup was
 * completed. The commands that touch windows pass that work to the main thread and answer with its
 * result. open_setup places a new window with placement_of, while a preview uses arrange to put
 * setup beside the converter. A first run hides the window that asked for setup, and the Destroyed
 * event shows the converter again, so finishing has to create the converter before it closes
 * setup. While tools install, previews and finishing fail, and a close request becomes a cancel
 * request.
 */
#include "core/shell/setup_window.h"

#include <algorithm>

#include "core/base/store.h"
#include "core/base/window_labels.h"
#include "core/config/context.h"
#include "core/quick/launch.h"
#include "core/shell/command_table.h"
#include "core/shell/window_preferences.h"
#include "core/shell/windows.h"
#include "core/tools/tool_commands.h"
#include "core/tools/tool_state.h"
#include "platform/desktop/main_thread.h"

namespace mph::shell::setup_window {
namespace {

// The key in settings.json, holding {"value": [versions]}. Under another key the recorded versions
// would not be found, and setup would be required again.
constexpr const char* kCompletedVersions = "tool_setup_completed_versions";

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

bool installing(desktop::AppHandle& app) { return tools::install_state(app).running; }

// Outer minus inner size, held at zero or above, so an outer size reported smaller than the inner
// one counts as no frame.
Frame frame_of(const desktop::Window& window) {
  const auto [outer_width, outer_height] = window.outer_size();
  const auto [inner_width, inner_height] = window.inner_size();
  return {std::max(outer_width - inner_width, 0.0), std::max(outer_height - inner_height, 0.0)};
}

}  // namespace

Result<void> open_setup(desktop::AppHandle& app, std::string_view anchor_label, bool first_run, bool auto_install,
                        bool complete) {
  // An open setup window is only brought forward: its page, size and position stay.
  if (auto existing = app.get_window("tool-setup")) {
    bring_forward(*existing);
    return {};
  }
  desktop::WindowConfig config;
  config.label = "tool-setup";
  config.url = std::string("index.html?firstRun=") + flag_text(first_run) + "&autoInstall=" + flag_text(auto_install) +
               "&complete=" + flag_text(complete);
  config.title = "Set up Morphelio";
  // These sizes hold only when no monitor is found; otherwise placement_of replaces them. It
  // starts from the same numbers, so change both together.
  config.width = complete ? 620 : 520;
  config.height = complete ? 760 : 550;
  config.min_width = 340;
  config.min_height = 300;
  config.maximizable = false;
  auto anchor = app.get_window(anchor_label);
  // An anchor label without a window falls back to the primary monitor. Success may still hold no
  // monitor, and then the window is centred instead of placed.
  Result<std::optional<desktop::Monitor>> monitor = anchor ? anchor->current_monitor() : app.primary_monitor();
  if (!monitor) return monitor.failure();
  const auto placement = placement_of(*monitor, complete);
  if (!placement) {
    config.center = true;
  } else {
    config.width = placement->width;
    config.height = placement->height;
    config.min_width = placement->min_width;
    config.min_height = placement->min_height;
    // Built hidden, so it is moved to its place before it is first shown.
    config.visible = false;
  }
  auto built = app.build_window(config);
  if (!built) return built.failure();
  if (placement) {
    (*built)->set_position(placement->x, placement->y);
    (*built)->show();
    (*built)->set_focus();
  }
  // Hidden only once setup is built, so a failure above leaves the anchor on screen. The
  // window-sizes view passes first_run too, but complete keeps its anchor visible.
  if (first_run && !complete && anchor) anchor->hide();
  (*built)->set_focus();
  return {};
}

std::optional<Placement> placement_of(const std::optional<desktop::Monitor>& monitor, bool complete) {
  if (!monitor) return std::nullopt;
  const auto& area = monitor->work_area;
  // The 40 and 72 are the 16 and 48 allowed for the frame below, plus 12 on each side. A 500 x 560
  // area with complete set gives 460 x 488 at 12, 12. The floor of 1 keeps the size positive on a
  // tiny area.
  const double room_width = std::max(area.width - 40, 1.0);
  const double room_height = std::max(area.height - 72, 1.0);
  Placement placement;
  placement.width = std::min(complete ? 620.0 : 520.0, room_width);
  placement.height = std::min(complete ? 760.0 : 550.0, room_height);
  // The minimum shrinks with the room, so it never exceeds the size chosen above.
  placement.min_width = std::min(room_width, 340.0);
  placement.min_height = std::min(room_height, 300.0);
  // Centred with room for a frame the window manager has not reported yet.
  placement.x = area.x + (area.width - placement.width - 16) / 2;
  placement.y = area.y + (area.height - placement.height - 48) / 2;
  return placement;
}

Arrangement arrange(const desktop::Rect& area, Frame setup_frame, Frame converter_frame, double converter_width,
                    double converter_height) {
  Arrangement arranged;
  // The frame and a margin of 24 come off before the cap, so setup shrinks on a small area; only
  // the converter can then fail to fit.
  arranged.setup_width = std::min(std::max(area.width - setup_frame.width - 24, 1.0), 620.0);
  arranged.setup_height = std::min(std::max(area.height - setup_frame.height - 24, 1.0), 760.0);
  const double setup_outer_width = setup_frame.width + arranged.setup_width;
  const double setup_outer_height = setup_frame.height + arranged.setup_height;
  const double converter_outer_width = converter_frame.width + converter_width;
  const double converter_outer_height = converter_frame.height + converter_height;
  // Both outer widths and a gap of 24 must fit. With 28-high frames and a 720 x 720 converter on
  // 1440 x 875, 720 + 620 + 24 = 1364 fits: setup starts at (1440 - 1364) / 2 = 38 and the
  // converter at 38 + 620 + 24 = 682. Heights are centred separately.
  if (converter_outer_width + setup_outer_width + 24 <= area.width && converter_outer_height <= area.height) {
    const double x0 = area.x + (area.width - setup_outer_width - converter_outer_width - 24) / 2;
    arranged.setup_at = {x0, area.y + (area.height - setup_outer_height) / 2};
    arranged.converter_at =
        std::make_pair(x0 + setup_outer_width + 24, area.y + (area.height - converter_outer_height) / 2);
  } else {
    arranged.setup_at = {area.x + (area.width - setup_outer_width) / 2,
                         area.y + (area.height - setup_outer_height) / 2};
  }
  return arranged;
}

void open_tool_setup(const Call& call) {
  const bool first_run = call.flag("firstRun");
  const bool auto_install = call.flag("autoInstall");
  // The rule depends on the arguments, so the body applies it: a conversion prompt in a right-click worker
  // may only open plain setup; the worker's name is enough here.
  const bool plain = !first_run && !auto_install;
  if (!labels::is_main_window(call.label) && !(labels::has_worker_name(call.label) && plain)) return call.refuse();
  auto& app = call.app;
  const std::string anchor = call.label;
  call.answer(desktop::on_main_thread_and_wait<void>(app, [&app, anchor, first_run, auto_install] {
    return open_setup(app, anchor, first_run, auto_install, false);
  }));
}

void open_window_sizes(const Call& call) {
  auto& app = call.app;
  const std::string anchor = call.label;
  call.answer(desktop::on_main_thread_and_wait<void>(
      app, [&app, anchor] { return open_setup(app, anchor, true, false, true); }));
}

void preview_setup_window(const Call& call) {
  const auto preset = window_preferences::parse_preset(call.value("preset"));
  // Other presets are turned down here, before any window is created or resized.
  if (preset.value() != Preset::Original && preset.value() != Preset::Square && preset.value() != Preset::SmallSquare) {
    return call.fail(FailureKind::InvalidArgument, "Unknown setup window size");
  }
  if (installing(call.app)) return call.fail(FailureKind::Failed, "Wait for the installation to finish first");
  auto& app = call.app;
  call.answer(desktop::on_main_thread_and_wait<void>(app, [&app, preset = preset.value()]() -> Result<void> {
    auto main = quick::create_main_window(app);
    if (!main) return main.failure();
    auto& converter = **main;
    const Frame converter_frame = frame_of(converter);
    // The size returned here goes to arrange together with the frame measured above. On failure
    // the setup window has not been touched yet.
    auto applied = window_preferences::apply_preset(app, converter, preset);
    if (!applied) return applied.failure();
    if (auto setup = app.get_window("tool-setup")) {
      auto monitor = setup->current_monitor();
      if (!monitor) return monitor.failure();
      if (!*monitor) {
        // Without a monitor there is no area to arrange on, so setup only takes its full size and
        // nothing moves.
        setup->set_inner_size(620, 760);
      } else {
        const auto arranged =
            arrange((*monitor)->work_area, frame_of(*setup), converter_frame, applied->first, applied->second);
        setup->set_inner_size(arranged.setup_width, arranged.setup_height);
        setup->set_position(arranged.setup_at.first, arranged.setup_at.second);
        if (arranged.converter_at) converter.set_position(arranged.converter_at->first, arranged.converter_at->second);
      }
    }
    converter.show();
    // Focus goes to setup after the converter is shown, so the user can go on choosing there.
    if (auto setup = app.get_window("tool-setup")) setup->set_focus();
    return {};
  }));
}

void finish_tool_setup(const Call& call) {
  const bool close_app = call.opt_flag("closeApp").value_or(false);
  const bool completed = call.opt_flag("completed").value_or(false);
  if (installing(call.app))
    return call.fail(FailureKind::Failed, "Wait for the installation to finish or cancel it first");
  // Recorded before anything closes: if the save fails, the call fails and the setup window stays
  // open.
  if (completed) {
    if (auto remembered = remember_setup_completed(call.app); !remembered) return call.fail(remembered.failure());
  }
  if (close_app) {
    // The answer is given before the exit is requested, as the page could not count on one
    // afterwards.
    call.ok();
    call.app.exit(0);
    return;
  }
  auto& app = call.app;
  const std::string label = call.label;
  call.answer(desktop::on_main_thread_and_wait<void>(app, [&app, completed, label]() -> Result<void> {
    // The converter must exist before setup closes, because the Destroyed handler only shows a
    // main window it finds. If it can't be created, setup stays open.
    if (completed) {
      auto main = quick::create_main_window(app);
      if (!main) return main.failure();
    }
    if (auto setup = app.get_window(label)) setup->close();
    return {};
  }));
}

Result<bool> tool_setup_required(desktop::AppHandle& app) {
  auto settings = store::open("settings.json");
  if (!settings) return settings.failure();
  const auto completed = (*settings)->get(kCompletedVersions);
  // A missing or misshapen entry means setup is required; only a store that can't be opened is a
  // failure.
  if (!completed || !completed->is_object()) return true;
  const auto versions = completed->find("value");
  if (versions == completed->end() || !versions->is_array()) return true;
  const std::string version(app.context().config->version);
  for (const auto& listed : *versions) {
    // Versions are compared as exact text, so a list with only "2.0.0" still asks for setup under
    // "2.0.1".
    if (listed.is_string() && listed.get<std::string>() == version) return false;
  }
  return true;
}

nlohmann::json with_completed_version(const std::optional<nlohmann::json>& stored, std::string_view version) {
  nlohmann::json versions = nlohmann::json::array();
  if (stored && stored->is_object() && stored->contains("value") && (*stored)["value"].is_array()) {
    for (const auto& listed : (*stored)["value"]) {
      if (listed.is_string()) versions.push_back(listed);
    }
  }
  // A version already listed keeps its place, and the order of the others is kept too.
  if (std::find(versions.begin(), versions.end(), nlohmann::json(version)) == versions.end()) {
    versions.push_back(version);
  }
  return nlohmann::json{{"value", versions}};
}

// Merges into the stored list rather than replacing it, so versions completed earlier stay
// recorded.
Result<void> remember_setup_completed(desktop::AppHandle& app) {
  auto settings = store::open("settings.json");
  if (!settings) return settings.failure();
  (*settings)->set(kCompletedVersions,
                   with_completed_version((*settings)->get(kCompletedVersions), app.context().config->version));
  return (*settings)->save();
}

void tool_setup_required(const Call& call) { call.answer(tool_setup_required(call.app)); }

// A close request during an installation is held back and only sets the cancel flag; nothing here
// closes the window later. Such an event must carry a prevent_close pointer, as it is written
// through. Once the window is destroyed, for whatever reason, the converter's page is told and its
// window, perhaps hidden by a first run, is shown.
void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event) {
  if (window.label() != "tool-setup") return;
  if (event.kind == desktop::WindowEventKind::CloseRequested && installing(app)) {
    *event.prevent_close = true;
    app.state<tools::ToolState>().cancel_requested.store(true);
  } else if (event.kind == desktop::WindowEventKind::Destroyed) {
    app.emit_to("main", "tools://setup-closed", nullptr);
    if (auto main = app.get_window("main")) {
      main->show();
      main->set_focus();
    }
  }
}

}  // namespace mph::shell::setup_window
