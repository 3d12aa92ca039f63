// The command table and the dispatcher through which every page call reaches the native side.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/desktop/desktop.h"

namespace mph::shell {

enum class Mode {
  Sync = 1,  // runs inside the dispatcher on the main thread
  Async,     // runs as a task on the runtime
};

// What a command body gets: the calling window's label comes from the invocation, never from the page.
struct Call {
  desktop::AppHandle& app;
  const std::string& command;
  const std::string& label;
  const nlohmann::json& args;
  const desktop::Resolver& resolver;
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  void (*body)(Call& call);  // answers through call.resolver, exactly once
};

std::span<const CommandSpec> command_table();

// Takes the command when its name is in the table; a taken command is answered exactly once.
bool dispatch_command(desktop::AppHandle& app, desktop::Invocation& invocation);

}  // namespace mph::shell
