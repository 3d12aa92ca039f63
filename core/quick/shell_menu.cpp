#include "core/quick/shell_menu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/quick/menu_manifest.h"

#ifndef MPH_FILES_EXTENSION_DIR
#define MPH_FILES_EXTENSION_DIR ""
#endif

namespace mph::quick::shell_menu {
namespace {

using nlohmann::json;

bool regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Component by component after resolving links, "." and ".."; as given when either cannot be resolved.
bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code error_a;
  std::error_code error_b;
  const auto canonical_a = fs::canonical(a, error_a);
  const auto canonical_b = fs::canonical(b, error_b);
  if (!error_a && !error_b) return canonical_a == canonical_b;
  return a.lexically_normal() == b.lexically_normal() || (a / "").lexically_normal() == (b / "").lexically_normal();
}

Status reason(const char* code) { return Status{false, std::string(code)}; }

// A word the shell reads as it is: in single quotes, a quote inside closed, escaped and reopened.
std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The copy's module is not where the file manager loads extensions from (never put there, or a link left
// pointing where the copy was before it moved): the one command that puts it there.
Status not_in_files(const Environment& env, const fs::path& module) {
  Status out = reason("not_in_files");
  out.administrator = !(env.may_write && env.may_write(env.files_extensions));
  out.command = std::string(out.administrator ? "sudo " : "") + "ln -sf " + shell_word(module.string()) + " " +
                shell_word((env.files_extensions / shared::kFilesModuleName).string());
  return out;
}

// The record is read, changed and written back, and a registration is followed by its election; two windows
// connecting at once (the converter at its start and the tool-setup window) would otherwise lose one
// another's change, and a status read in between would see the menu off for a moment.
std::recursive_mutex& record_mutex() {
  static auto* mutex = new std::recursive_mutex();
  return *mutex;
}

}  // namespace

bool may_write_folder(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

Environment current() {
  Environment env;
  std::error_code error;
  auto exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) env.executable = std::move(exe);
  env.shared = shared::folder();
  // A copy run from its build folder (the whole-application tests) names a folder of its own.
  const char* folder = std::getenv("MORPHELIO_FILES_EXTENSION_DIR");
  env.files_extensions = folder && folder[0] == '/' ? folder : MPH_FILES_EXTENSION_DIR;
  return env;
}

std::optional<fs::path> running_from_bundle(const std::optional<fs::path>& executable) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  const fs::path inner = executable->parent_path();
  if (!inner.has_parent_path() || inner.parent_path() == inner) return std::nullopt;
  const fs::path contents = inner.parent_path();
  if (contents.filename() != "Contents" || !contents.has_parent_path() || contents.parent_path() == contents) {
    return std::nullopt;
  }
  return contents.parent_path();
}

std::optional<fs::path> running_from_bundle() { return running_from_bundle(current().executable); }

fs::path extension_bundle(const fs::path& application_bundle) { return application_bundle / shared::kExtensionBundle; }

nlohmann::ordered_json Status::to_json() const {
  nlohmann::ordered_json out;
  out["platform"] = "linux";
  out["supported"] = true;
  out["enabled"] = enabled;
  out["reason"] = reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json(nullptr);
  if (command) {
    out["command"] = *command;
    out["administrator"] = administrator;
  }
  return out;
}

std::optional<shared::Registration> registration(const Environment& env) {
  if (!env.shared) return std::nullopt;
  return shared::read_registration(*env.shared);
}

Result<void> register_bundle(const Environment& env, const fs::path& application_bundle) {
  std::lock_guard lock(record_mutex());
  constexpr std::string_view kRefused = "Couldn't register the file-manager extension: ";
  if (!env.shared) return fail(FailureKind::Failed, std::string(kRefused) + "No home folder");
  shared::Registration record{extension_bundle(application_bundle), false};
  if (auto known = registration(env)) record.enabled = known->enabled;
  if (int code = shared::write_registration(*env.shared, record)) return os_failure(code, kRefused);
  return {};
}

void elect(const Environment& env, bool use) {
  std::lock_guard lock(record_mutex());
  auto record = registration(env);
  if (!record) return;
  record->enabled = use;
  // Like any election, its outcome shows in the next status, not here.
  if (int code = shared::write_registration(*env.shared, *record)) {
    spdlog::warn("[app_lib::shell_menu] Couldn't {} the file-manager extension: {}", use ? "enable" : "disable",
                 os_failure(code).message);
  }
}

Status status(const Environment& env) {
  std::lock_guard lock(record_mutex());
  const auto bundle = running_from_bundle(env.executable);
  if (!bundle) return reason("extension_missing");
  const fs::path extension = extension_bundle(*bundle);
  const fs::path module = extension / shared::kExtensionExecutable;
  if (!regular_file(module)) return reason("extension_missing");
  // The file manager loads extensions from one folder of its own; a module not there is never loaded.
  if (env.files_extensions.empty()) return reason("extension_missing");
  if (!regular_file(env.files_extensions / shared::kFilesModuleName)) return not_in_files(env, module);
  const auto record = registration(env);
  if (!record) return reason("not_registered");
  if (!same_path(record->path, extension)) return reason("wrong_application");
  if (!record->enabled) return reason("approval_needed");
  if (!env.shared || !manifest_usable(*env.shared)) return reason("menu_unavailable");
  return Status{true, std::nullopt};
}

Result<Status> set_enabled_with_approval(const Environment& env, bool enabled, json menu, bool interactive,
                                         const ManagementInterface& show_management) {
  std::unique_lock lock(record_mutex());
  const Status first = status(env);
  if (menu.is_object()) menu["enabled"] = enabled;
  if (first.reason == "extension_missing") return first;
  if (auto written = write_menu(env.shared, menu); !written) return written.failure();
  if (!enabled) {
    elect(env, false);
    return status(env);
  }
  // A module the file manager does not load yet is connected all the same, so that the menu works as soon
  // as the module is put in place.
  if (first.reason == "wrong_application" || first.reason == "not_registered" || first.reason == "not_in_files") {
    if (auto bundle = running_from_bundle(env.executable)) {
      if (auto registered = register_bundle(env, *bundle); !registered) return registered.failure();
    }
  }
  if (!first.enabled) elect(env, true);
  Status second = status(env);
  lock.unlock();
  if (!second.enabled && interactive && show_management) show_management();
  return second;
}

Result<void> refresh(const Environment& env, const json& menu) {
  std::lock_guard lock(record_mutex());
  if (auto written = write_menu(env.shared, menu); !written) return written.failure();
  if (registration(env)) return {};
  const auto bundle = running_from_bundle(env.executable);
  if (!bundle) return {};
  return register_bundle(env, *bundle);
}

}  // namespace mph::quick::shell_menu
