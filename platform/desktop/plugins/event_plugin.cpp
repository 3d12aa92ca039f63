// Events between pages: a page emits to every window or to one label. Listeners live in each page's bridge;
// a close-request listener is also counted here (close_hook.h).
#include "platform/desktop/plugins/close_hook.h"
#include "platform/desktop/plugins/plugins.h"

namespace mph::desktop {
namespace {

const std::string* text(const Json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

void missing(PluginCall& call, const char* key) {
  call.resolver.reject(FailureKind::InvalidArgument, "invalid args `" + std::string(key) + "` for command `" +
                                                         call.command.substr(call.command.find('|') + 1) +
                                                         "`: missing or not a string");
}

void emit(PluginCall& call) {
  const auto* event = text(call.args, "event");
  if (!event) return missing(call, "event");
  call.app.emit(*event, call.args.value("payload", Json()));
  call.resolver.resolve(nullptr);
}

void emit_to(PluginCall& call) {
  const auto* target = text(call.args, "target");
  if (!target) return missing(call, "target");
  const auto* event = text(call.args, "event");
  if (!event) return missing(call, "event");
  call.app.emit_to(*target, *event, call.args.value("payload", Json()));
  call.resolver.resolve(nullptr);
}

// Listeners live in the pages; only a page's close-request listeners matter here, since they keep the
// window open when it is asked to close.
void listening(PluginCall& call) {
  const auto* event = text(call.args, "event");
  if (event && *event == kCloseRequestedEvent && call.app.states().has<CloseHooks>()) {
    auto& hooks = call.app.state<CloseHooks>();
    if (call.command == "plugin:event|listen") {
      hooks.listen(call.label);
    } else {
      hooks.unlisten(call.label);
    }
  }
  call.resolver.resolve(nullptr);
}

constexpr PluginCommand kCommands[] = {
    {"plugin:event|emit", emit},
    {"plugin:event|emit_to", emit_to},
    {"plugin:event|listen", listening},
    {"plugin:event|unlisten", listening},
};

}  // namespace

std::span<const PluginCommand> event_plugin_commands() { return kCommands; }

}  // namespace mph::desktop
