// Prints, as JSON, the program and argument list the application would start for a tool identifier and the
// page's arguments, so fixture tests hand real tools exactly what a conversion sends.
//   mph_tool_args <tool> [arg ...]   ->   {"program": "...", "args": [...]}
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/convert/tool_runner.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: mph_tool_args <tool> [arg ...]\n";
    return 2;
  }
  const std::string tool = argv[1];
  const std::string program = mph::convert::resolve_tool_program(tool);
  auto args = mph::convert::adapted_args(tool, program, std::vector<std::string>(argv + 2, argv + argc));
  std::cout << nlohmann::json{{"program", program}, {"args", args}}.dump() << "\n";
  return 0;
}
