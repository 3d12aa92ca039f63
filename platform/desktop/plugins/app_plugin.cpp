// The application's identity as pages may read it.
#include "core/config/context.h"
#include "platform/desktop/plugins/plugins.h"

namespace mph::desktop {
namespace {

// The handlers answer at once from the context's configuration, so the context and its config must
// be set before these commands are routed.
void version(PluginCall& call) { call.resolver.resolve(std::string(call.app.context().config->version)); }
void name(PluginCall& call) { call.resolver.resolve(std::string(call.app.context().config->product_name)); }
void identifier(PluginCall& call) { call.resolver.resolve(std::string(call.app.context().config->identifier)); }

constexpr PluginCommand kCommands[] = {
    {"plugin:app|version", version},
    {"plugin:app|name", name},
    {"plugin:app|identifier", identifier},
};

}  // namespace

// The span views a table of static storage, so it stays valid after the return.
std::span<const PluginCommand> app_plugin_commands() { return kCommands; }

}  // namespace mph::desktop
