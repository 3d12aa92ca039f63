// The opener: a page of the converter class opens a web or mail address in the user's programs, or shows a
// file it may reach selected in the file manager.
//
// "plugin:opener|open_url" {url} → null: http, https and mailto addresses only, inside the window's address
// scope, through the system's default handler.
// "plugin:opener|reveal_item_in_dir" {path} → null: an existing file or folder the window may reach (what the
// user chose, dropped or handed over, and the private temporary folder), through the file manager on the
// session bus, or its folder opened when no file manager answers.
// "plugin:opener|open_path" {path} → null: an existing file the window may reach, in the desktop's default
// application for its type; a file that could run as a program is refused.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "core/config/capabilities.h"
#include "core/config/context.h"
#include "core/scope/path_access.h"
#include "core/tools/reveal.h"
#include "platform/desktop/plugins/plugins.h"
#include "platform/desktop/runtime.h"

namespace mph::desktop {
namespace {

namespace fs = std::filesystem;

const std::string* text_arg(PluginCall& call, const char* key) {
  auto found = call.args.find(key);
  if (found != call.args.end() && found->is_string()) return found->get_ptr<const std::string*>();
  call.resolver.reject(FailureKind::InvalidArgument, "invalid args `" + std::string(key) + "` for command `" +
                                                         call.command.substr(call.command.find('|') + 1) +
                                                         "`: missing or not a string");
  return nullptr;
}

bool web_or_mail(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void open_url(PluginCall& call) {
  const auto* url = text_arg(call, "url");
  if (!url) return;
  if (!web_or_mail(*url) || !call.app.context().capabilities->permits_url(call.label, call.command, *url)) {
    return call.resolver.reject(FailureKind::InvalidArgument, "Only web and mail addresses can be opened");
  }
  open_with_default_handler(*url, call.resolver);
}

// Hands an existing file or folder the window may reach to `hand_over`, off the calling thread.
void with_reachable_path(PluginCall& call, Result<void> (*hand_over)(const fs::path&)) {
  const auto* given = text_arg(call, "path");
  if (!given) return;
  runtime::spawn_blocking([&app = call.app, label = call.label, path = *given, resolver = call.resolver, hand_over] {
    auto checked = scope::check_path(app, label, path, {.runtime = true, .temp = true});
    if (!checked) return resolver.reject(FailureKind::OutsideScope, "forbidden path: " + path);
    std::error_code error;
    if (!fs::exists(checked->target, error)) {
      return resolver.reject(FailureKind::Io, "No such file or folder: " + path);
    }
    auto done = hand_over(checked->target);
    if (!done) return resolver.reject(done.failure());
    resolver.resolve(nullptr);
  });
}

void reveal_item_in_dir(PluginCall& call) {
  with_reachable_path(call, [](const fs::path& path) { return tools::reveal_in_file_manager(path); });
}

void open_path(PluginCall& call) { with_reachable_path(call, tools::open_in_default_application); }

constexpr PluginCommand kCommands[] = {
    {"plugin:opener|open_url", open_url},
    {"plugin:opener|reveal_item_in_dir", reveal_item_in_dir},
    {"plugin:opener|open_path", open_path},
};

}  // namespace

std::span<const PluginCommand> opener_plugin_commands() { return kCommands; }

}  // namespace mph::desktop
