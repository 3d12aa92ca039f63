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

constexpr const char* kCompletedVersions = "tool_setup_completed_versions";

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

bool installing(desktop::AppHandle& app) { return tools::install_state(app).running; }

}  // namespace

Result<void> open_setup(desktop::AppHandle& app, bool first_run, bool auto_install, bool complete) {
  // An open setup window is only brought forward: its page, size and position stay.
  const bool existed = app.get_window("tool-setup") != nullptr;
  desktop::WindowConfig config;
  config.label = "tool-setup";
  config.url = std::string("index.html?firstRun=") + flag_text(first_run) + "&autoInstall=" + flag_text(auto_install) +
               "&complete=" + flag_text(complete);
  config.title = "Set up Morphelio";
  config.width = complete ? 620 : 520;
  config.height = complete ? 760 : 550;
  config.min_width = 340;
  config.min_height = 300;
  config.maximizable = false;
  config.center = true;
  auto built = show_or_build(app, config);
  if (!built) return built.failure();
  if (existed) return {};
  if (first_run && !complete) {
    if (auto anchor = app.get_window("main")) anchor->hide();
  }
  (*built)->set_focus();
  return {};
}

void open_tool_setup(const Call& call) {
  const bool first_run = call.flag("firstRun");
  const bool auto_install = call.flag("autoInstall");
  // The rule depends on the arguments, so the body applies it: a conversion prompt in a right-click worker
  // may only open plain setup; the worker's name is enough here.
  const bool plain = !first_run && !auto_install;
  if (!labels::is_main_window(call.label) && !(labels::has_worker_name(call.label) && plain)) return call.refuse();
  auto& app = call.app;
  call.answer(desktop::on_main_thread_and_wait<void>(
      app, [&app, first_run, auto_install] { return open_setup(app, first_run, auto_install, false); }));
}

void open_window_sizes(const Call& call) {
  auto& app = call.app;
  call.answer(desktop::on_main_thread_and_wait<void>(app, [&app] { return open_setup(app, true, false, true); }));
}

void preview_setup_window(const Call& call) {
  const auto preset = window_preferences::parse_preset(call.value("preset"));
  if (preset.value() != Preset::Original && preset.value() != Preset::Square && preset.value() != Preset::SmallSquare) {
    return call.fail(FailureKind::InvalidArgument, "Unknown setup window size");
  }
  if (installing(call.app)) return call.fail(FailureKind::Failed, "Wait for the installation to finish first");
  auto& app = call.app;
  call.answer(desktop::on_main_thread_and_wait<void>(app, [&app, preset = preset.value()]() -> Result<void> {
    auto main = quick::create_main_window(app);
    if (!main) return main.failure();
    if (auto applied = window_preferences::apply_preset(app, **main, preset); !applied) return applied;
    (*main)->show();
    if (auto setup = app.get_window("tool-setup")) setup->set_focus();
    return {};
  }));
}

void finish_tool_setup(const Call& call) {
  const bool close_app = call.opt_flag("closeApp").value_or(false);
  const bool completed = call.opt_flag("completed").value_or(false);
  if (installing(call.app))
    return call.fail(FailureKind::Failed, "Wait for the installation to finish or cancel it first");
  if (completed) {
    if (auto remembered = remember_setup_completed(call.app); !remembered) return call.fail(remembered.failure());
  }
  if (close_app) {
    call.ok();
    call.app.exit(0);
    return;
  }
  auto& app = call.app;
  const std::string label = call.label;
  call.answer(desktop::on_main_thread_and_wait<void>(app, [&app, completed, label]() -> Result<void> {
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
  if (!completed || !completed->is_object()) return true;
  const auto versions = completed->find("value");
  if (versions == completed->end() || !versions->is_array()) return true;
  const std::string version(app.context().config->version);
  for (const auto& listed : *versions) {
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
  if (std::find(versions.begin(), versions.end(), nlohmann::json(version)) == versions.end()) {
    versions.push_back(version);
  }
  return nlohmann::json{{"value", versions}};
}

Result<void> remember_setup_completed(desktop::AppHandle& app) {
  auto settings = store::open("settings.json");
  if (!settings) return settings.failure();
  (*settings)->set(kCompletedVersions,
                   with_completed_version((*settings)->get(kCompletedVersions), app.context().config->version));
  return (*settings)->save();
}

void tool_setup_required(const Call& call) { call.answer(tool_setup_required(call.app)); }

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
