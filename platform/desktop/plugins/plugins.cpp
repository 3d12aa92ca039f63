/*
 * Finds and runs the plugin command a window asks for, out of the tables the plugins supply. The
 * grant is checked first, then the name is looked up, and only then does the command's body run
 * and take over the duty to answer.
 */
#include "platform/desktop/plugins/plugins.h"

#include <initializer_list>

#include "core/config/context.h"
#include "platform/desktop/plugins/dialog_plugin.h"
#include "platform/desktop/plugins/fs_plugin.h"
#include "platform/desktop/plugins/http_plugin.h"
#include "platform/desktop/plugins/store_plugin.h"

namespace mph::desktop {
namespace {

std::span<const PluginCommand> (*const kPlugins[])() = {
    event_plugin_commands,  app_plugin_commands,    store_plugin_commands, fs_plugin_commands,
    dialog_plugin_commands, window_plugin_commands, shell_plugin_commands, http_plugin_commands,
    opener_plugin_commands, os_plugin_commands};

// Names must match exactly; of two equal names the earlier plugin's would win.
const PluginCommand* find(std::string_view command) {
  for (auto plugin : kPlugins) {
    for (const auto& spec : plugin()) {
      if (spec.name == command) return &spec;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::string_view> plugin_command_names() {
  std::vector<std::string_view> names;
  for (auto plugin : kPlugins) {
    for (const auto& spec : plugin()) names.push_back(spec.name);
  }
  return names;
}

void route_plugin_command(AppHandle& app, const std::string& label, const std::string& command, const Json& args,
                          const Resolver& resolver) {
  // Checked before the lookup, so without a grant an unknown name is answered like a known one.
  if (!app.context().capabilities->permits(label, command)) {
    resolver.reject(FailureKind::InvalidArgument, command + " not allowed on window \"" + label + "\"");
    return;
  }
  const PluginCommand* spec = find(command);
  if (!spec) {
    resolver.reject(FailureKind::InvalidArgument, "Command " + command + " not found");
    return;
  }
  // The call holds references only, so a body whose work goes on after it returns must copy what
  // it needs.
  PluginCall call{app, label, command, args, resolver};
  spec->body(call);
}

}  // namespace mph::desktop
