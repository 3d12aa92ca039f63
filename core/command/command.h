// The command table's vocabulary: each command is one row naming its mode, its arguments in reading order,
// the windows allowed to call it with the sentence others get, whether it runs under a conversion job, and
// its body. Subsystems write their bodies against this; the table itself and the dispatcher are the shell's.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::command {

enum class Mode {
  Sync = 1,  // runs inside the dispatcher on the main thread
  Async,     // runs as a task on the runtime
};

enum class ArgType {
  Text = 1,
  Bool,
  Number,  // any JSON number
  Count,   // a non-negative integer
  Byte,    // an integer from 0 to 255
  TextList,
  ByteList,  // file bytes: the channel carries them beside the message, an array of byte values also reads
  BoolList,
  JsonList,
  TextMap,  // an object of text to text
  Json,     // any value, passed on unread
  Preset,   // a converter-window size name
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
  InBody,            // the rule depends on the arguments: the body applies it, refusing with `refusal`
};

struct WindowRule {
  WindowClass kind = WindowClass::Any;
  std::array<std::string_view, 3> labels{};
  std::string_view refusal{};
};

bool rule_admits(const WindowRule& rule, std::string_view label);

// Whether a command runs under a conversion job, named by the page's `conversionId`.
enum class Job {
  None = 1,
  Optional,  // an optional `conversionId` attaches the command's work (processes, outputs) to the job
  Required,  // the command acts on the job itself
};
inline constexpr std::string_view kJobKey = "conversionId";

struct CommandSpec;

// What a body gets once its arguments are read: every accessor below reads a value the dispatcher has
// already checked, and the calling window's label comes from the invocation, never from the page.
struct Call {
  desktop::AppHandle& app;
  const CommandSpec& spec;
  const std::string& label;
  const nlohmann::json& args;
  const desktop::Resolver& resolver;
  // The job the row's `conversionId` names, read by the dispatcher for rows that run under one.
  std::optional<std::string> job;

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
  // A ByteList: the bytes the window's channel carried beside the message, or an array of byte values.
  std::vector<std::uint8_t> bytes(std::string_view key) const;
  const nlohmann::json& value(std::string_view key) const;

  void ok(const nlohmann::json& result = nullptr) const { resolver.resolve(result); }
  // An answer whose keys keep the order they were written in. A template, so that a braced answer still
  // means the plain form.
  template <class Ordered>
  requires std::same_as<Ordered, nlohmann::ordered_json>
  void ok(const Ordered& result) const { resolver.resolve(result); }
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
  Job job = Job::None;
};

// How the JSON reader names a value it did not expect: "string \"x\"", "boolean `true`", "integer `5`".
std::string describe_json(const nlohmann::json& value);

}  // namespace mph::command
