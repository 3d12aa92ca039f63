// Folder access for right-click jobs: before a job is planned, every source must open and read and a new
// file must be creatable in its folder. A permission refusal asks the user once per folder and call, through
// the folder panel, and tries again.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "platform/desktop/desktop.h"

namespace mph::quick::access {

// A probe's refusal: the system's error number (0 for a refusal of our own) and its text.
struct ProbeError {
  int code = 0;
  std::string text;

  bool permission() const;
};
using ProbeResult = std::optional<ProbeError>;  // nullopt: the probe passed

using ReadProbe = std::function<ProbeResult(const std::filesystem::path& file)>;
using WriteProbe = std::function<ProbeResult(const std::filesystem::path& folder)>;
// Asks the user for a folder: whether access is now available, or a failure text.
using AccessRequest = std::function<Result<bool>(const std::filesystem::path& folder)>;

// The test file's name before its six random characters.
inline constexpr std::string_view kTestFilePrefix = ".morphelio-access-";

// True when every file reads and every folder takes a new file; false when the user declined; otherwise
// the failure that names the file.
Result<bool> prepare(const std::vector<std::string>& files, const ReadProbe& read, const WriteProbe& write,
                     const AccessRequest& request);

// Opens the file, checks it is a regular file and reads at most one byte.
ProbeResult read_source(const std::filesystem::path& file);
// Creates a test file in the folder and deletes it again.
ProbeResult write_folder(const std::filesystem::path& folder);

// The folder service on the main thread; `prompt` brings up the folder panel.
Result<bool> folder_access(desktop::AppHandle& app, const std::filesystem::path& folder, bool prompt);

Failure describe_error(const std::string& file, const ProbeError& error);

}  // namespace mph::quick::access
