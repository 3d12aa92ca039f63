// The folder from which a build made for the loopback test kit takes its bundle configuration and trust
// anchor. Shipped programs have none: this file's default answers none, and only the kit's own program
// links a definition that names a folder.
#pragma once

#include <filesystem>
#include <optional>

namespace mph::tools {

std::optional<std::filesystem::path> loopback_kit_folder();

}  // namespace mph::tools
