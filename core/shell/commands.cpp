// The command table. Each row names a command, its mode and its body; the bodies live with the module
// that owns them.
#include <sys/utsname.h>

#include <string>

#include "core/config/context.h"
#include "core/shell/args.h"
#include "core/shell/dispatcher.h"
#include "core/shell/settings_window.h"

namespace mph::shell {
namespace {

std::string platform_key() {
  utsname name{};
  uname(&name);
  return std::string(name.machine) == "aarch64" ? "linux_arm64" : "linux_x86_64";
}

void get_user_os(Call& call) { call.resolver.resolve(platform_key()); }

void open_settings_window(Call& call) {
  if (call.label != "main") return call.resolver.reject("Open settings from the converter");
  auto opened = settings_window::open(call.app);
  if (!opened) return call.resolver.reject(opened.error());
  call.resolver.resolve(nullptr);
}

void quick_set_busy(Call& call) {
  Args args(call.args, call.command);
  auto busy = args.boolean("busy");
  if (args.failed()) return call.resolver.reject(args.failure());
  (void)busy;  // right-click workers mark themselves busy here once that workflow exists
  call.resolver.resolve(nullptr);
}

void quick_workflow_cleanup(Call& call) {
  Args args(call.args, call.command);
  args.text("directory");
  if (args.failed()) return call.resolver.reject(args.failure());
  call.resolver.reject("Right-click workflow testing is not enabled");
}

constexpr CommandSpec kCommands[] = {
    {"open_settings_window", Mode::Async, open_settings_window},
    {"get_user_os", Mode::Async, get_user_os},
    {"quick_set_busy", Mode::Sync, quick_set_busy},
    {"quick_workflow_cleanup", Mode::Sync, quick_workflow_cleanup},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace mph::shell
