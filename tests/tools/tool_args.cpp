// Prints, as JSON, the program, argument list and added environment the application would start for a tool
// identifier and the page's arguments, so fixture tests hand real tools exactly what a conversion sends.
//   mph_tool_args <tool> [arg ...]   ->   {"program": "...", "args": [...], "environment": {...}}
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/convert/tool_runner.h"
#include "core/tools/locations.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: mph_tool_args <tool> [arg ...]\n";
    return 2;
  }
  const std::string tool = argv[1];
  const std::string program = mph::convert::resolve_tool_program(tool);
  auto args = mph::convert::adapted_args(tool, program, std::vector<std::string>(argv + 2, argv + argc));
  nlohmann::json environment = nlohmann::json::object();
  if (tool == "magick") {
    // This program lives outside the application folder: the build tree's copy of it stands in.
    for (const auto& [name, value] : mph::tools::magick_run_environment(program, MPH_MAGICK_CONFIG_DIR)) {
      environment[name] = value;
    }
  }
  std::cout << nlohmann::json{{"program", program}, {"args", args}, {"environment", environment}}.dump() << "\n";
  return 0;
}
