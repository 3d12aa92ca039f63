// Install receipts: one small JSON file per tool in ".morphelio/receipts", written by the installer after
// an installed tool passed its start check. A receipt is written under "{tool}.json.tmp" and renamed over
// "{tool}.json" in one step, so a reader sees the earlier complete receipt or the new one, never a part.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mph::tools {

struct Receipt {
  std::string tool;
  std::string version;
  std::string bundle;
  std::string asset;
  std::string sha256;
  std::string bin;  // absolute path of the installed executable
  std::string installedAt;
  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// home + ".morphelio/receipts"; none without a home folder. Looks at nothing on disk.
std::optional<std::filesystem::path> receipts_dir();

// The tool's receipt; none for a missing home folder, a missing or unreadable file, or a file that is no
// receipt (not exactly one JSON object or seven-string array; a key of the seven missing, repeated or not
// a string; anything but white space after it).
std::optional<Receipt> read_receipt(std::string_view tool);

// Nothing, "No home folder", or the system error's text of the step that failed.
Result<void> write_receipt(const Receipt& receipt);

// The written form: "{", a line end, each key and value on a line of its own indented by two blanks,
// "}" with no line end after it.
std::string receipt_text(const Receipt& receipt);

// Parses a receipt's bytes under the reading rules above.
std::optional<Receipt> parse_receipt(std::string_view bytes);

// UTC in RFC 3339 with "+00:00", a fraction of the second only when it is not zero, in the fewest of 3, 6
// or 9 digits that show it exactly: "2026-12-14T00:27:16+00:00", "2026-12-14T00:27:16.125+00:00".
std::string installed_at_text(std::chrono::system_clock::time_point when);

}  // namespace mph::tools
