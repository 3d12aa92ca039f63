// A failure: the one user-facing sentence and what kind of failure it is. Callers decide from the kind
// (a cancel stays silent, a missing tool offers its setup); the sentence is only ever shown.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace mph {

enum class FailureKind {
  Cancelled = 1,
  ToolMissing,      // the program is not there or cannot be started
  OutsideScope,     // refused: a path or document outside what the caller may reach
  InvalidArgument,  // refused: the request itself (its arguments, its command, its window) does not fit
  ToolFailed,       // the program ran and failed
  Io,               // the operating system refused a file or process operation
  Failed,           // none of the above: a state, a platform or a program's own failure
};

// The kind's name as pages see it.
constexpr std::string_view wire_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::Cancelled: return "cancelled";
    case FailureKind::ToolMissing: return "toolMissing";
    case FailureKind::OutsideScope: return "outsideScope";
    case FailureKind::InvalidArgument: return "invalidArgument";
    case FailureKind::ToolFailed: return "toolFailed";
    case FailureKind::Io: return "io";
    case FailureKind::Failed: return "failed";
  }
  return "failed";
}

struct Failure {
  FailureKind kind = FailureKind::Failed;
  std::string message;
};

inline Failure fail(std::string message) { return Failure{FailureKind::Failed, std::move(message)}; }
inline Failure fail(FailureKind kind, std::string message) { return Failure{kind, std::move(message)}; }

// The one sentence a cancelled conversion ends with.
inline constexpr std::string_view kConversionCancelled = "Conversion cancelled";
inline Failure conversion_cancelled() { return Failure{FailureKind::Cancelled, std::string(kConversionCancelled)}; }

// "No such file or directory (os error 2)": the system's text and its number.
inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// An operating-system failure, its text between what was being done and where.
inline Failure os_failure(int code, std::string_view before = {}, std::string_view after = {}) {
  return Failure{FailureKind::Io, std::string(before) + os_error_text(code) + std::string(after)};
}

// A program that could not be started: missing when its file is not there, else the system's refusal.
inline Failure start_failure(int code) {
  Failure failure = os_failure(code);
  if (code == ENOENT) failure.kind = FailureKind::ToolMissing;
  return failure;
}

}  // namespace mph
