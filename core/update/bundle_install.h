// Puts an update package (a tar.gz of one bundle folder) in place of the installed bundle. The package is
// unpacked beside the bundle into a private staging folder and checked whole before anything installed
// is touched; the swap is one exchange of two names, so a crash at any point leaves either the complete
// old bundle or the complete new one where the bundle belongs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mph::update {

// The moments of an installation at which a test may stop the process.
enum class InstallStep {
  Unpacking,  // after each entry written into the staging folder
  Checked,    // the new bundle is complete, nothing installed is touched yet
  Swapped,    // the new bundle is in place, the old one not yet removed
};
using InstallHook = std::function<void(InstallStep)>;

// Fails, with the bundle untouched, when an entry would leave the staging folder, a link points outward,
// an entry carries a setuid or setgid bit, or the unpacked bundle lacks Contents/MacOS/<executable>.
// Staging folders that an interrupted installation left beside the bundle are removed first.
Result<void> install_bundle(std::string_view package, const std::filesystem::path& bundle,
                            const std::string& executable, const InstallHook& at = {});

}  // namespace mph::update
