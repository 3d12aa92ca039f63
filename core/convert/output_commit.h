// Finished outputs reach their destination atomically: a staged copy beside the destination, flushed to
// disk, then renamed over it under the job's lock. A cancel before the rename leaves the destination as it
// was and no staging file behind; a cancel during the rename waits for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace mph::convert {

// The copy runs as a process of the job ("/bin/cp -p --preserve=xattr --"), so a cancel kills it. The source,
// a canonical path that has passed the path check, is opened without following links and cp copies from
// that descriptor, so a link swapped in after the check is refused.
Result<void> commit_completed_file(const std::string& label, const std::optional<std::string>& conversion_id,
                                   const std::filesystem::path& source, const std::filesystem::path& destination);

// "cp -p --preserve=xattr --" outside any job, from the source opened as the commit opens it;
// "Failed to execute cp command: {}" or "cp command failed: {}".
Result<void> copy_file_preserving_resources_blocking(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

}  // namespace mph::convert
