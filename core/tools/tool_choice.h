// Which program the native side runs for a tool. A page only names a tool and, at most, a program path it
// read from the settings; the path counts only when the native side itself would run it: the program the
// user chose for that tool in the native file chooser (kept in the tool folder, where no page writes), one
// of the tool's own places (a copy the installer put in the tool folder, the system's program), or what the
// tool's name starts on the search path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mph::tools {

// The program the user chose for `tool` in the native file chooser; none when there is no such choice.
std::optional<std::string> chosen_tool(std::string_view tool);

// Keeps `program` as the user's choice for `tool`; written whole or not at all.
Result<void> remember_chosen_tool(std::string_view tool, const std::string& program);

// `manual` when it names the program the native side would run for `tool` (see above), else the refusal
// "Choose the program for {tool} in setup". `default_program` is what runs when the page names none.
Result<std::string> admitted_program(std::string_view tool, const std::string& manual,
                                     const std::string& default_program);

}  // namespace mph::tools
