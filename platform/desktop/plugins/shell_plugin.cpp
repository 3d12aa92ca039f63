// Opens a web, mail or telephone address with the system's handler, for links the pages hand over. Files
// are not opened this way: the default handler of a file may run it.
#include <gio/gio.h>

#include <regex>

#include "platform/desktop/plugins/plugins.h"
#include "platform/desktop/runtime.h"

namespace mph::desktop {
namespace {

bool system_address(const std::string& address) {
  // A telephone number may begin with its country's "+".
  static const std::regex kAddress(R"(^((mailto:\w+)|(tel:\+?\w+)|(https?://\w+)).*)", std::regex::icase);
  return std::regex_search(address, kAddress);
}

void open(PluginCall& call) {
  auto path = call.args.find("path");
  if (path == call.args.end() || !path->is_string()) {
    return call.resolver.reject(FailureKind::InvalidArgument,
                                "invalid args `path` for command `open`: missing or not a string");
  }
  std::string address = path->get<std::string>();
  if (!system_address(address))
    return call.resolver.reject(FailureKind::InvalidArgument, "Only web, mail and telephone addresses can be opened");
  open_with_default_handler(address, call.resolver);
}

constexpr PluginCommand kCommands[] = {
    {"plugin:shell|open", open},
};

}  // namespace

void open_with_default_handler(const std::string& address, const Resolver& resolver) {
  runtime::spawn_blocking([address, resolver] {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return resolver.resolve(nullptr);
    std::string reason = error ? error->message : "no handler";
    if (error) g_error_free(error);
    resolver.reject(FailureKind::Failed, "Could not open " + address + ": " + reason);
  });
}

std::span<const PluginCommand> shell_plugin_commands() { return kCommands; }

}  // namespace mph::desktop
