// Folder grants of right-click jobs (mph_folder_access in editor/editor.h).
#pragma once

namespace mph::editor {

// Forgets the folders this process holds, as a new launch would.
void forget_active_folders();

}  // namespace mph::editor
