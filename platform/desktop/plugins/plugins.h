// Plugin commands ("plugin:event|emit"): checked against the calling window's capabilities, then served
// by the plugin that owns them. Toolkit-free: plugins use only the application handle.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop.h"

namespace mph::desktop {

struct PluginCall {
  AppHandle& app;
  const std::string& label;
  const std::string& command;
  const Json& args;
  const Resolver& resolver;
};

struct PluginCommand {
  std::string_view name;  // "plugin:event|emit"
  void (*body)(PluginCall& call);
};

// Each plugin's commands; the router looks through all of them.
std::span<const PluginCommand> event_plugin_commands();
std::span<const PluginCommand> app_plugin_commands();
std::span<const PluginCommand> window_plugin_commands();
std::span<const PluginCommand> shell_plugin_commands();
std::span<const PluginCommand> opener_plugin_commands();
std::span<const PluginCommand> os_plugin_commands();

// Opens an address with the system's default handler for its scheme, off the calling thread; answers null,
// or "Could not open {address}: {reason}". Callers check the address first.
void open_with_default_handler(const std::string& address, const Resolver& resolver);

// Every command the plugins answer ("plugin:fs|read_file"), in the plugins' order.
std::vector<std::string_view> plugin_command_names();

// Answers the call exactly once: refused when the window's capabilities do not grant the command.
void route_plugin_command(AppHandle& app, const std::string& label, const std::string& command, const Json& args,
                          const Resolver& resolver);

}  // namespace mph::desktop
