/*
 * Answers the operating system commands from uname and GLib's language list. Nothing is cached
 * here: platform, version and arch each build the whole os_info() object and pick one field, while
 * locale asks for the tag alone.
 */
#include "platform/desktop/plugins/os_plugin.h"

#include <glib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <string>

#include "platform/desktop/plugins/plugins.h"

namespace mph::desktop {
namespace {

// The user's language as a tag ("de-AT" from "de_AT.UTF-8"), or null for the C locale.
Json locale_tag() {
  // The list comes in order of preference and ends with a null pointer; the first entry that is
  // not the C locale wins.
  for (const gchar* const* names = g_get_language_names(); *names; ++names) {
    std::string tag = *names;
    // Cuts off encoding and modifier, so "sr_RS@latin" becomes "sr_RS"; with neither,
    // find_first_of gives npos and the whole name stays.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
  }
  return nullptr;
}

utsname machine() {
  // Zeroed first, so the fields are empty strings if uname fails.
  utsname name{};
  uname(&name);
  return name;
}

void platform(PluginCall& call) { call.resolver.resolve(os_info()["platform"]); }
void version(PluginCall& call) { call.resolver.resolve(os_info()["version"]); }
void arch(PluginCall& call) { call.resolver.resolve(os_info()["arch"]); }
void locale(PluginCall& call) { call.resolver.resolve(locale_tag()); }

constexpr PluginCommand kCommands[] = {
    {"plugin:os|platform", platform},
    {"plugin:os|version", version},
    {"plugin:os|arch", arch},
    {"plugin:os|locale", locale},
};

}  // namespace

Json os_info() {
  const utsname name = machine();
  return {{"platform", "linux"},
          {"family", "unix"},
          {"arch", std::string(name.machine)},
          {"version", std::string(name.release)},
          {"eol", "\n"},
          {"exeExtension", ""},
          {"locale", locale_tag()}};
}

std::span<const PluginCommand> os_plugin_commands() { return kCommands; }

}  // namespace mph::desktop
