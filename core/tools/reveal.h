// Shows a file selected in its folder in the desktop's file manager, or opens it in the desktop's default
// application for its type.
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

// Opens a regular file with the default application of its content type. A file that could run (an execute
// bit, or a type whose default handler runs it: programs, scripts, launchers) is refused, as its "default
// application" would be the file itself.
Result<void> open_in_default_application(const std::filesystem::path& file);

// Tests catch opens the same way.
void set_opener_for_tests(std::function<Result<void>(const std::filesystem::path&)> opener);

}  // namespace mph::tools
