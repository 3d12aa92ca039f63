// Reads a command's JSON arguments in order; the first parameter that fails ends the command with the
// sentence the page expects ("invalid args `busy` for command `quick_set_busy`: ...").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mph::shell {

class Args {
 public:
  Args(const nlohmann::json& object, std::string_view command) : object_(object), command_(command) {}

  std::optional<bool> boolean(std::string_view key);
  std::optional<std::string> text(std::string_view key);
  // Optional parameters: absent when the key is missing or null.
  std::optional<std::string> optional_text(std::string_view key);

  bool failed() const { return failure_.has_value(); }
  const std::string& failure() const { return *failure_; }

 private:
  const nlohmann::json* lookup(std::string_view key, bool optional);
  void wrong_type(std::string_view key, const nlohmann::json& found, std::string_view expected);

  const nlohmann::json& object_;
  std::string command_;
  std::optional<std::string> failure_;
};

// How the JSON reader names a value it did not expect: "string \"x\"", "boolean `true`", "integer `5`".
std::string describe_json(const nlohmann::json& value);

}  // namespace mph::shell
