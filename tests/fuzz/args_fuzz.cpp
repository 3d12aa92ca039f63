// The command argument reader on any JSON value: the first byte picks the command, the rest is the
// arguments' text. Every refusal must be a sentence naming the command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/shell/command_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto table = mph::shell::command_table();
  const mph::shell::CommandSpec& spec = table[data[0] % table.size()];
  const auto args = nlohmann::json::parse(data + 1, data + size, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  (void)mph::shell::describe_json(args);
  if (auto refusal = mph::shell::check_args(spec, args)) {
    if (refusal->find(spec.name) == std::string::npos) std::abort();
  }
  return 0;
}
