// Shows a file selected in its folder in the desktop's file manager.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/base/result.h"

namespace mph::tools {

// Asks the file manager over the session bus (org.freedesktop.FileManager1.ShowItems) and, when none
// answers, opens the file's folder with the default application; the failure's text otherwise.
Result<void> reveal_in_file_manager(const std::filesystem::path& file);
// The same for several files, selected together; without a file manager the first one's folder opens.
Result<void> reveal_in_file_manager(const std::vector<std::filesystem::path>& files);

// Tests catch reveals instead of opening windows; an empty function restores the real one.
void set_revealer_for_tests(std::function<Result<void>(const std::vector<std::filesystem::path>&)> revealer);

}  // namespace mph::tools
