// The tools' commands: detection, the tool path commands, the older checks, the installer and the overview.
#include "core/tools/tool_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/command/command.h"
#include "core/config/capabilities.h"
#include "core/tools/detection.h"
#include "core/tools/install_run.h"
#include "core/tools/installer.h"
#include "core/tools/legacy_checks.h"
#include "core/tools/legacy_download.h"
#include "core/tools/locations.h"
#include "core/tools/reveal.h"
#include "core/tools/tool_choice.h"
#include "core/tools/version_probe.h"

namespace mph::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The comparison is by text and exact, so a different case or a stray space makes the tool
// unknown.
bool known_tool(const std::string& tool) {
  return std::any_of(std::begin(kToolIds), std::end(kToolIds), [&](const char* id) { return tool == id; });
}

// stat follows links, so a link to a program counts as the file it leads to. A missing path, a
// broken link or a folder gives false; execute permission isn't looked at.
bool regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

namespace {
// JSON has no form for NaN or infinity, so such a percentage is sent as null and the reader must
// expect either a number or null.
ordered_json finite_or_null(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }
}  // namespace

ordered_json InstallProgress::to_json() const {
  return ordered_json{{"tool", tool},         {"index", index},
                      {"total", total},       {"phase", phase},
                      {"received", received}, {"size", size},
                      {"message", message},   {"overallPercent", finite_or_null(overall_percent)}};
}

// `current` is null when no tool is in progress, and `failed` is an array even when empty, so
// every key is present in each answer.
ordered_json InstallState::to_json() const {
  ordered_json failures = ordered_json::array();
  for (const auto& failure : failed) failures.push_back(ordered_json{{"tool", failure.tool}, {"error", failure.error}});
  return ordered_json{{"running", running},
                      {"queue", queue},
                      {"overallPercent", finite_or_null(overall_percent)},
                      {"current", current ? current->to_json() : ordered_json(nullptr)},
                      {"completed", completed},
                      {"failed", failures}};
}

// The copy is made before the lock is released, so callers get one consistent moment and can turn
// it into JSON without holding up the installer.
InstallState install_state(desktop::AppHandle& app) {
  auto& state = app.state<ToolState>();
  std::lock_guard lock(state.install_mutex);
  return state.install;
}

// Checks the shape of a path without starting anything, which lets validate_tool_path call it
// before it knows whether the user picked the program.
Result<fs::path> selected_tool_path(const std::string& tool, const std::string& path) {
  if (!known_tool(tool)) return fail(FailureKind::InvalidArgument, "Unknown tool");
  fs::path program(path);
  if (!program.is_absolute()) return fail(FailureKind::InvalidArgument, "Choose an absolute executable path");
  // "/opt/LibreOffice.app" becomes "/opt/LibreOffice.app/program/soffice". With a trailing slash
  // the extension is empty, so the path stays a folder and is refused below.
  if (tool == "libreoffice" && program.extension() == ".app") program = program / "program" / "soffice";
  if (!regular_file(program))
    return fail(FailureKind::InvalidArgument, "Choose the tool's executable or LibreOffice application");
  return program;
}

// Starts the program to read its version, so a caller must settle first whether that path may be
// run. The answer carries the resolved executable, which for a LibreOffice application differs
// from the path passed in.
Result<DetectedTool> validated_tool_path(const std::string& tool, const std::string& path) {
  auto program = selected_tool_path(tool, path);
  if (!program) return program.failure();
  const std::string text = path_text(*program);
  auto version = run_tool_version(tool, text);
  if (!version) return version.failure();
  if (!matches_tool_version(tool, *version))
    return fail(FailureKind::InvalidArgument, "The selected program is not the requested tool");
  return DetectedTool{text, *version, "custom"};
}

Result<void> reveal_tool(desktop::AppHandle& app, const std::string& label, const std::string& tool) {
  // Only these three window labels may open the file manager; an unlisted window and an unknown
  // tool get the same refusal.
  if ((label != "main" && label != "settings" && label != "tool-setup") || !known_tool(tool)) {
    return fail(FailureKind::InvalidArgument, "Choose a tool in setup");
  }
  const auto detected = detected_tools(app, false);
  const auto found = detected.find(tool);
  if (found == detected.end() || !found->second) return fail(FailureKind::ToolMissing, "Tool is unavailable");
  const char* path = std::getenv("PATH");
  // The detection result may be older than the disk, and its path may be a bare name, so the file
  // is located again just before it is shown. An unset PATH is searched as an empty one.
  auto location = executable_location(found->second->path, path ? path : "");
  if (!location) return fail(FailureKind::ToolMissing, "The tool has moved");
  return reveal_in_file_manager(*location);
}

std::vector<std::string> installed_tool_ids(desktop::AppHandle& app, bool refresh) {
  std::vector<std::string> ids;
  // The detection map also holds tools that were looked for and not found, as empty values; those
  // are left out.
  for (const auto& [id, found] : detected_tools(app, refresh)) {
    if (found) ids.push_back(id);
  }
  return ids;
}

json tool_rows(const DetectionMap& detected, const std::map<std::string, std::string>& notes) {
  // Only detection and notes are filled in; the other inputs keep their defaults, and just the
  // "tools" part of the overview is returned.
  OverviewInputs inputs;
  inputs.detected = detected;
  inputs.notes = notes;
  return overview_value(inputs).at("tools");
}

void check_ffmpeg_and_pandoc(const Call& call) { call.answer(legacy::check_ffmpeg_and_pandoc()); }
void check_libreoffice(const Call& call) { call.answer(legacy::check_libreoffice()); }
void check_tex(const Call& call) { call.answer(legacy::check_tex()); }
void check_raw_support(const Call& call) { call.answer(legacy::check_raw_support()); }
void clear_installation(const Call& call) { call.answer(legacy::clear_installation(call.text("tool"))); }

void download_dependencies(const Call& call) {
  call.answer(download_dependencies_now(call.app, installer_source(), call.text("url")));
}

void get_user_os(const Call& call) { call.ok(std::string(platform_key())); }

void validate_tool_path(const Call& call) {
  const auto tool = call.text("tool");
  const auto path = call.text("path");
  // Only a program the user picked in the native file chooser is probed: a page naming any other path
  // would have it run.
  if (auto shape = selected_tool_path(tool, path); !shape) return call.fail(shape.failure());
  // The path is looked up as the page sent it, not as the executable derived from it, since the
  // chooser records what the user picked: for LibreOffice that can be the application folder.
  if (!call.app.fs_scope().was_chosen(path)) {
    return call.fail(FailureKind::InvalidArgument, "Choose the program for " + tool + " in setup");
  }
  auto validated = validated_tool_path(tool, path);
  if (!validated) return call.fail(validated.failure());
  // Stored only after the version matched, so a failed probe leaves the earlier choice alone. The
  // executable's path is what is kept, so later calls should send the path from this answer; an
  // application folder would not match this choice in admitted_program.
  if (auto kept = remember_chosen_tool(tool, validated->path); !kept) return call.fail(kept.failure());
  call.ok(validated->to_json());
}

void forget_detected_tools(const Call& call) {
  // Passing the app handle picks the overload that does the work, not this command again.
  forget_detected_tools(call.app);
  call.ok();
}

void tool_install_state(const Call& call) { call.ok(install_state(call.app).to_json()); }

void cancel_tool_install(const Call& call) {
  // Just raises a flag and answers at once; the installation may still be running when the page
  // gets the reply.
  call.app.state<ToolState>().cancel_requested.store(true);
  call.ok();
}

void install_tools(const Call& call) {
  call.answer(start_install_run(call.app, installer_source(), call.texts("tools")));
}

// The label comes from the call itself, not from its arguments, so a page cannot name another
// window to pass the check in reveal_tool.
void reveal_installed_tool(const Call& call) { call.answer(reveal_tool(call.app, call.label, call.text("tool"))); }

// With `tools`, only those are looked for: a right-click job that needs FFmpeg starts no LibreOffice to
// learn that it is there.
void installed_tools(const Call& call) {
  // A refresh takes precedence over `tools`: the list is then ignored and the answer covers every
  // detected tool, not just those asked for.
  if (!call.has("tools") || call.flag("refresh")) return call.ok(installed_tool_ids(call.app, call.flag("refresh")));
  std::vector<std::string> ids;
  // Asked-for tools that weren't found are dropped, so the answer can be shorter than the request,
  // or empty.
  for (const auto& [id, found] : detected_tools_among(call.app, call.texts("tools"))) {
    if (found) ids.push_back(id);
  }
  call.ok(ids);
}

void tools_overview(const Call& call) {
  call.ok(tools_overview_now(call.app, installer_source(), call.flag("refresh")));
}

}  // namespace mph::tools
