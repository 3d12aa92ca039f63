#include "core/base/process_stat.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace mph::process_stat {

std::optional<Stat> read(pid_t pid) {
  std::ifstream file(pid == 0 ? std::string("/proc/self/stat") : "/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The command name in parentheses may hold spaces and parentheses; the fields are counted from after it.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  Stat stat;
  bool group = false;
  // Fields after the name start at the state (field 3): the group is field 5, the start time field 22.
  for (int index = 3; fields >> field; ++index) {
    if (index == 5) {
      stat.group = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
      group = true;
    } else if (index == 22) {
      stat.start_ticks = std::strtoull(field.c_str(), nullptr, 10);
      return group ? std::optional<Stat>(stat) : std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace mph::process_stat
