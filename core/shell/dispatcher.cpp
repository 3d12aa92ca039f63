#include "core/shell/dispatcher.h"

#include <spdlog/spdlog.h>

#include "core/shell/command_table.h"
#include "platform/desktop/runtime.h"

namespace mph::shell {
namespace {

// Names of every command are 9 to 32 bytes long; anything else is not looked up.
constexpr std::size_t kShortestName = 9;
constexpr std::size_t kLongestName = 32;

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& spec : command_table()) {
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  }
  return nullptr;
}

// Rows that run under a job name it by their `conversionId`; the arguments are checked by now.
std::optional<std::string> job_of(const CommandSpec& spec, const nlohmann::json& args) {
  if (spec.job == Job::None || !args.is_object()) return std::nullopt;
  auto found = args.find(std::string(command::kJobKey));
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void run_command(const CommandSpec& spec, desktop::AppHandle& app, const std::string& label, const nlohmann::json& args,
                 const desktop::Resolver& resolver) {
  if (auto failure = check_args(spec, args)) return resolver.reject(FailureKind::InvalidArgument, *failure);
  if (!rule_admits(spec.window, label)) return resolver.reject(FailureKind::InvalidArgument, spec.window.refusal);
  Call call{app, spec, label, args, resolver, job_of(spec, args)};
  try {
    spec.body(call);
    // Bodies answer before they return; one that forgot must still leave the page an answer.
    if (!resolver.answered()) {
      spdlog::error("[app_lib::commands] {} ended without an answer", spec.name);
      resolver.reject(FailureKind::Failed, "The command ended without an answer");
    }
  } catch (const std::exception& e) {
    spdlog::error("[app_lib::commands] {} failed unexpectedly: {}", spec.name, e.what());
    resolver.reject(FailureKind::Failed, e.what());
  }
}

}  // namespace

bool dispatch_command(desktop::AppHandle& app, desktop::Invocation& invocation) {
  const CommandSpec* spec = find_command(invocation.command);
  if (!spec) return false;
  if (spec->mode == Mode::Sync) {
    run_command(*spec, app, invocation.label, invocation.args, invocation.resolver);
    return true;
  }
  // Asynchronous bodies may wait on tools, dialogs or downloads: each runs on a thread of the growing
  // blocking pool, so no number of them can hold up another command or the main thread.
  desktop::runtime::spawn_blocking(
      [spec, &app, label = invocation.label, args = std::move(invocation.args), resolver = invocation.resolver] {
        run_command(*spec, app, label, args, resolver);
      });
  return true;
}

}  // namespace mph::shell
