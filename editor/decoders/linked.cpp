// A program that links the decoders has nothing to load.
#include "editor/decoders/decoders.h"

namespace mph::editor::decoders {

void preload() {}

}  // namespace mph::editor::decoders
