// The calling window's own close, destroy and title, as the pages' close buttons and the log window use them. The
// window is always the caller's: its label comes from the invocation, whatever the page sent.
#include "platform/desktop/main_thread.h"
#include "platform/desktop/plugins/plugins.h"

namespace mph::desktop {
namespace {

void on_own_window(PluginCall& call, void (*work)(Window& window, const Json& args)) {
  auto answer = on_main_thread_and_wait<void>(call.app, [&]() -> Result<void> {
    auto window = call.app.get_window(call.label);
    if (!window) return fail(FailureKind::InvalidArgument, "window not found");
    work(*window, call.args);
    return {};
  });
  if (answer) {
    call.resolver.resolve(nullptr);
  } else {
    call.resolver.reject(answer.failure());
  }
}

void close(PluginCall& call) {
  on_own_window(call, [](Window& window, const Json&) { window.close(); });
}

// Closes without asking, as a page does once it has handled its window's close request.
void destroy(PluginCall& call) {
  on_own_window(call, [](Window& window, const Json&) { window.destroy(); });
}

void set_title(PluginCall& call) {
  auto value = call.args.find("value");
  if (value == call.args.end() || !value->is_string()) {
    return call.resolver.reject(FailureKind::InvalidArgument,
                                "invalid args `value` for command `set_title`: missing or not a string");
  }
  on_own_window(call, [](Window& window, const Json& args) { window.set_title(args["value"].get<std::string>()); });
}

constexpr PluginCommand kCommands[] = {
    {"plugin:window|close", close},
    {"plugin:window|destroy", destroy},
    {"plugin:window|set_title", set_title},
};

}  // namespace

std::span<const PluginCommand> window_plugin_commands() { return kCommands; }

}  // namespace mph::desktop
