// Alone in its file on purpose: the kit's program defines the function itself, and the linker then never
// takes this one out of the library.
#include "core/tools/kit_folder.h"

namespace mph::tools {

std::optional<std::filesystem::path> loopback_kit_folder() { return std::nullopt; }

}  // namespace mph::tools
