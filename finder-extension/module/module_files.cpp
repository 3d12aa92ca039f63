/*
 * Supplies the module's file layer by handing on posix_files().
 */
#include "finder-extension/module/module_files.h"

namespace mph::finder::module {

std::unique_ptr<FileLayer> module_files() { return posix_files(); }

}  // namespace mph::finder::module
