// The command table's vocabulary: each command is one row naming its mode, its arguments in reading order,
// the windows allowed to call it with the sentence others get, and its body.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::shell {

enum class Mode {
  Sync = 1,  // runs inside the dispatcher on the main thread
  Async,     // runs as a task on the runtime
};

enum class ArgType {
  Text = 1,
  Bool,
  Number,     // any JSON number
  Count,      // a non-negative integer
  Byte,       // an integer from 0 to 255
  TextList,
  ByteList,
  BoolList,
  JsonList,
  TextMap,    // an object of text to text
  Json,       // any value, passed on unread
  Preset,     // a converter-window size name
  SettingsAction,
  QuickAction,
};

struct Param {
  std::string_view key;
  ArgType type;
  bool optional = false;  // a missing key or null means absent
};

enum class WindowClass {
  Any = 1,
  Labels,            // exactly one of `labels`
  Converter,         // "main", "quick", or "quick-job-" and a UUID
  RightClickWorker,  // "quick", or "quick-job-" and a UUID
  Utility,           // "update" or "right-click-setup"
  InBody,            // the body applies a rule of its own, refusing with `refusal`
};

struct WindowRule {
  WindowClass kind = WindowClass::Any;
  std::array<std::string_view, 3> labels{};
  std::string_view refusal{};
};

bool is_uuid(std::string_view text);
bool is_converter_window(std::string_view label);
bool is_right_click_worker(std::string_view label);
bool is_utility_window(std::string_view label);
bool rule_admits(const WindowRule& rule, std::string_view label);

struct CommandSpec;

// What a body gets once its arguments are read: every accessor below reads a value the dispatcher has
// already checked, and the calling window's label comes from the invocation, never from the page.
struct Call {
  desktop::AppHandle& app;
  const CommandSpec& spec;
  const std::string& label;
  const nlohmann::json& args;
  const desktop::Resolver& resolver;

  bool has(std::string_view key) const;  // present and not null
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  std::uint64_t count(std::string_view key) const;
  std::optional<std::uint64_t> opt_count(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  const nlohmann::json& value(std::string_view key) const;

  void ok(const nlohmann::json& result = nullptr) const { resolver.resolve(result); }
  void fail(FailureKind kind, std::string_view sentence) const { resolver.reject(kind, sentence); }
  void fail(const Failure& failure) const { resolver.reject(failure); }
  // Answers the table's refusal sentence for this command.
  void refuse() const;
  template <class T>
  void answer(const Result<T>& result) const {
    if (result) {
      resolver.resolve(result.value());
    } else {
      resolver.reject(result.failure());
    }
  }
  void answer(const Result<void>& result) const {
    if (result) {
      resolver.resolve(nullptr);
    } else {
      resolver.reject(result.failure());
    }
  }
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::span<const Param> params;
  WindowRule window;
  void (*body)(const Call& call);  // answers through call.resolver, exactly once
};

std::span<const CommandSpec> command_table();

// The first failing parameter's sentence ("invalid args `busy` for command `quick_set_busy`: ..."), if any.
std::optional<std::string> check_args(const CommandSpec& spec, const nlohmann::json& args);

// How the JSON reader names a value it did not expect: "string \"x\"", "boolean `true`", "integer `5`".
std::string describe_json(const nlohmann::json& value);

}  // namespace mph::shell
