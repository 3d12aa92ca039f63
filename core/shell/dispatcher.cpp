#include "core/shell/dispatcher.h"

#include <spdlog/spdlog.h>

#include "platform/desktop/runtime.h"

namespace mph::shell {
namespace {

// Names of every command are 9 to 32 bytes long; anything else is not looked up.
constexpr std::size_t kShortestName = 9;
constexpr std::size_t kLongestName = 32;

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

void run_body(const CommandSpec& spec, desktop::AppHandle& app, const std::string& command,
              const std::string& label, const nlohmann::json& args, const desktop::Resolver& resolver) {
  Call call{app, command, label, args, resolver};
  try {
    spec.body(call);
  } catch (const std::exception& e) {
    spdlog::error("command {} failed unexpectedly: {}", command, e.what());
    resolver.reject(e.what());
  }
}

}  // namespace

bool dispatch_command(desktop::AppHandle& app, desktop::Invocation& invocation) {
  const CommandSpec* spec = find_command(invocation.command);
  if (!spec) return false;
  if (spec->mode == Mode::Sync) {
    run_body(*spec, app, invocation.command, invocation.label, invocation.args, invocation.resolver);
    return true;
  }
  desktop::runtime::spawn([spec, &app, command = invocation.command, label = invocation.label,
                           args = std::move(invocation.args), resolver = invocation.resolver] {
    run_body(*spec, app, command, label, args, resolver);
  });
  return true;
}

}  // namespace mph::shell
