// The file layer the module works through. The module links one definition: the real file system, or in the
// harness's second build a layer that throws, to show that no exception leaves a callback into Files.
#pragma once

#include <memory>

#include "finder-extension/core/finder_core.h"

namespace mph::finder::module {

std::unique_ptr<FileLayer> module_files();

}  // namespace mph::finder::module
