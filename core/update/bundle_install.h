// Puts an update package (a tar.gz of one bundle folder) in place of the installed bundle. The package is
// unpacked beside the bundle into a private staging folder and checked whole before anything installed
// is touched; the swap is one exchange of two names, so a crash at any point leaves either the complete
// old bundle or the complete new one where the bundle belongs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mph::update {

// Fails, with the bundle untouched, when an entry would leave the staging folder, a link points outward,
// an entry carries a setuid or setgid bit, or the unpacked bundle lacks Contents/MacOS/<executable>.
Result<void> install_bundle(std::string_view package, const std::filesystem::path& bundle,
                            const std::string& executable);

}  // namespace mph::update
