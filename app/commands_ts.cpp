// Prints the page's view of the native commands as TypeScript: every command name of the table with the
// shape of its arguments, and every plugin command the native plugins answer. The build writes it to
// web/src/shell/commands.generated.ts; a test fails when the committed file differs.
#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/command_table.h"
#include "core/shell/window_preferences.h"
#include "platform/desktop/plugins/plugins.h"

namespace {

using mph::shell::ArgType;
using mph::shell::Preset;

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string preset_names() {
  std::string out;
  for (int value = static_cast<int>(Preset::Original); value <= static_cast<int>(Preset::CompactPortrait); ++value) {
    if (!out.empty()) out += " | ";
    out += quoted(mph::shell::window_preferences::size_of(static_cast<Preset>(value)).name);
  }
  return out;
}

std::string ts_type(ArgType type) {
  switch (type) {
    case ArgType::Text: return "string";
    case ArgType::Bool: return "boolean";
    case ArgType::Number:
    case ArgType::Count:
    case ArgType::Byte: return "number";
    case ArgType::TextList: return "string[]";
    // Pages hand file bytes over as one Uint8Array, or in parts made while they cross; the reader takes
    // them as the list of their values.
    case ArgType::ByteList: return "Uint8Array | number[] | ByteParts";
    case ArgType::BoolList: return "boolean[]";
    case ArgType::JsonList: return "unknown[]";
    case ArgType::TextMap: return "Record<string, string>";
    case ArgType::Json: return "unknown";
    case ArgType::Preset: return preset_names();
    case ArgType::SettingsAction:
    case ArgType::QuickAction: return "unknown";
  }
  return "unknown";
}

template <class Names>
void print_union(std::string_view name, Names names) {
  std::sort(names.begin(), names.end());
  std::cout << "export type " << name << " =\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::cout << "  | " << quoted(names[i]) << (i + 1 == names.size() ? ";\n" : "\n");
  }
}

}  // namespace

int main() {
  const auto table = mph::shell::command_table();
  std::vector<std::string_view> names;
  for (const auto& spec : table) names.push_back(spec.name);

  std::cout << "// Generated from the native command table by app/commands_ts.cpp; do not edit.\n"
               "// Regenerate: cmake --build build --target update_commands_ts\n\n";
  print_union("CommandName", names);
  std::cout << "\n// File bytes made while they are handed over: `size` bytes in all, `parts` giving them in order.\n"
               "export interface ByteParts {\n"
               "  readonly size: number;\n"
               "  parts(): AsyncIterable<Uint8Array>;\n"
               "}\n";
  std::cout << "\nexport interface CommandArgs {\n";
  std::sort(names.begin(), names.end());
  for (auto name : names) {
    const auto& spec = *std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.name == name; });
    if (spec.params.empty()) {
      std::cout << "  " << spec.name << ": Record<string, never>;\n";
      continue;
    }
    std::cout << "  " << spec.name << ": {";
    for (const auto& param : spec.params) {
      std::cout << " " << param.key << (param.optional ? "?: " : ": ") << ts_type(param.type)
                << (param.optional ? " | null" : "") << ";";
    }
    std::cout << " };\n";
  }
  std::cout << "}\n\n";
  print_union("PluginCommandName", mph::desktop::plugin_command_names());
  return 0;
}
