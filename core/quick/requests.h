// Right-click requests: the files the extension drops in the shared folder, the "--mph-" launch arguments,
// and the check every request passes before it becomes a job.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/quick/quick_action.h"

namespace mph::quick {

struct QuickRequest {
  QuickAction action;
  std::vector<std::string> files;
};

// One request file: {"createdAt", "action", "files"} in any order, or the three as an array.
struct FinderRequest {
  double created_at = 0;
  QuickAction action;
  std::vector<std::string> files;
};

// Reads a request file's text with the JSON reader's sentences, repeated fields refused.
Result<FinderRequest> parse_request(std::string_view text);

// The request with its format or preset trimmed and lower-cased and only its existing, absolute, regular,
// distinct files kept; nothing when that leaves it unusable.
std::optional<QuickRequest> validated(QuickRequest request);

// Claims every request file of the folder (renamed before reading, so two claimers never read one file),
// deletes it and answers the usable ones no older than 60 seconds, oldest first. `now` is seconds since the
// epoch.
std::vector<QuickRequest> claim_requests_in(const std::filesystem::path& folder, double now);

// The files a launch names without a "--mph-" action: every operand that is a path (relative ones taken
// from `cwd`, the launching process's working folder) or a local "file:" address, as canonical paths of
// things that exist. Options are skipped; after "--" every argument is an operand.
std::vector<std::string> command_line_files(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// The requests to run for a launch: the claimed ones, then the one its arguments carry (a "--mph-" action,
// else opening the files it names); nothing when the launch should open the converter window instead.
std::optional<std::vector<QuickRequest>> launch_requests(const std::vector<std::string>& argv,
                                                         const std::filesystem::path& cwd,
                                                         std::vector<QuickRequest> claimed, bool already_started);

// Full Unicode lower case of UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace mph::quick
