// The folder question of right-click jobs as a GTK folder chooser.
#pragma once

#include <memory>

#include "editor/core/ports.h"

namespace mph::desktop {

std::unique_ptr<editor::FolderPrompt> make_folder_prompt();
// Makes the chooser the editor's folder prompt for the rest of the process.
void register_folder_prompt();

}  // namespace mph::desktop
