/*
 * Matches window labels against the rules in the table's rows and reads typed values out of a
 * call's JSON arguments. The dispatcher runs check_args first, then rule_admits, and builds a Call
 * for the body once both pass. Required accessors go straight through value() and rely on that
 * check, while the optional ones ask has() first, so a missing key and a null both come back as
 * absent.
 */
#include "core/shell/command_table.h"

#include <algorithm>
#include <cctype>

namespace mph::shell {
namespace {

bool hex_run(std::string_view text, std::size_t from, std::size_t count) {
  // Keeps the iterators below inside the text: from 24 with count 12 needs at least 36 characters.
  if (from + count > text.size()) return false;
  return std::all_of(text.begin() + from, text.begin() + from + count,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool hyphenated_uuid(std::string_view text) {
  // The size test comes first so that the fixed indexes exist: 8+1+4+1+4+1+4+1+12 = 36.
  return text.size() == 36 && hex_run(text, 0, 8) && text[8] == '-' && hex_run(text, 9, 4) && text[13] == '-' &&
         hex_run(text, 14, 4) && text[18] == '-' && hex_run(text, 19, 4) && text[23] == '-' &&
         hex_run(text, 24, 12);
}

}  // namespace

// The forms a UUID parser accepts: hyphenated, 32 plain hex digits, braced, or as a URN.
bool is_uuid(std::string_view text) {
  if (text.size() == 32) return hex_run(text, 0, 32);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return hyphenated_uuid(text.substr(1, 36));
  // The prefix takes 9 characters, leaving 45 - 9 = 36 for the hyphenated form.
  if (text.size() == 45 && text.starts_with("urn:uuid:")) return hyphenated_uuid(text.substr(9));
  return hyphenated_uuid(text);
}

bool is_right_click_worker(std::string_view label) {
  constexpr std::string_view kJob = "quick-job-";
  return label == "quick" || (label.starts_with(kJob) && is_uuid(label.substr(kJob.size())));
}

bool is_converter_window(std::string_view label) { return label == "main" || is_right_click_worker(label); }

bool is_utility_window(std::string_view label) { return label == "update" || label == "right-click-setup"; }

bool rule_admits(const WindowRule& rule, std::string_view label) {
  switch (rule.kind) {
    case WindowClass::Any:
    case WindowClass::InBody: return true;
    case WindowClass::Labels:
      // Unused label slots are empty, so they are skipped; otherwise a window with an empty label
      // would match them.
      return std::any_of(rule.labels.begin(), rule.labels.end(),
                         [label](std::string_view allowed) { return !allowed.empty() && allowed == label; });
    case WindowClass::Converter: return is_converter_window(label);
    case WindowClass::RightClickWorker: return is_right_click_worker(label);
    case WindowClass::Utility: return is_utility_window(label);
  }
  return false;
}

bool Call::has(std::string_view key) const {
  auto found = args.find(std::string(key));
  return found != args.end() && !found->is_null();
}

const nlohmann::json& Call::value(std::string_view key) const {
  // A static null gives a missing key something to refer to after the return.
  static const nlohmann::json kNull;
  auto found = args.find(std::string(key));
  return found == args.end() ? kNull : *found;
}

// get throws on a value of another type, null included, and run_command turns that exception into
// a rejection.
std::string Call::text(std::string_view key) const { return value(key).get<std::string>(); }
std::optional<std::string> Call::opt_text(std::string_view key) const {
  return has(key) ? std::optional(text(key)) : std::nullopt;
}
bool Call::flag(std::string_view key) const { return value(key).get<bool>(); }
std::optional<bool> Call::opt_flag(std::string_view key) const {
  return has(key) ? std::optional(flag(key)) : std::nullopt;
}
double Call::number(std::string_view key) const { return value(key).get<double>(); }
std::optional<double> Call::opt_number(std::string_view key) const {
  return has(key) ? std::optional(number(key)) : std::nullopt;
}
std::uint64_t Call::count(std::string_view key) const { return value(key).get<std::uint64_t>(); }
std::optional<std::uint64_t> Call::opt_count(std::string_view key) const {
  return has(key) ? std::optional(count(key)) : std::nullopt;
}
std::vector<std::string> Call::texts(std::string_view key) const {
  return has(key) ? value(key).get<std::vector<std::string>>() : std::vector<std::string>{};
}

void Call::refuse() const { resolver.reject(FailureKind::InvalidArgument, spec.window.refusal); }

}  // namespace mph::shell
