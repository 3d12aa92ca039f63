// Linked only into the program built for the whole-application installer tests.
#include "core/tools/kit_folder.h"

#ifndef MPH_TOOLS_KIT_FOLDER
#error "MPH_TOOLS_KIT_FOLDER names the folder the test kit fills"
#endif

namespace mph::tools {

std::optional<std::filesystem::path> loopback_kit_folder() { return std::filesystem::path(MPH_TOOLS_KIT_FOLDER); }

}  // namespace mph::tools
