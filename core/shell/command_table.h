// The shell's command table: every command the pages may call, one row each, in the vocabulary of
// core/command/command.h.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "core/command/command.h"

namespace mph::shell {

using command::ArgType;
using command::Call;
using command::CommandSpec;
using command::describe_json;
using command::Job;
using command::Mode;
using command::Param;
using command::rule_admits;
using command::WindowClass;
using command::WindowRule;

std::span<const CommandSpec> command_table();

// The first failing parameter's sentence ("invalid args `busy` for command `quick_set_busy`: ..."), if any.
std::optional<std::string> check_args(const CommandSpec& spec, const nlohmann::json& args);

}  // namespace mph::shell
