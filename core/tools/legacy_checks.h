// The older one-by-one tool checks that answer a short text, with their own simpler rules for where a tool
// is looked for (they do not use detection). Each runs its tools to the end under the version probe's time
// limit and keeps the first line of standard output; progress lines go to the process's standard output
// and error, never to the user. They block, so they run on worker threads, never on the main thread.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"

namespace mph::tools::legacy {

// The text before the first line feed (a carriage return just before it dropped); the whole text when
// there is none. Blanks are kept.
std::string first_line(const std::string& text);

// Runs the program with standard input closed and the ImageMagick environment for its path; fails with
// "Could not spawn '{}': {}", "'{}' timed out", "'{}' exited with non-zero code {}: {}" or
// "'{}' produced empty output".
Result<std::string> run_command_and_get_first_line(const std::string& program, const std::vector<std::string>& args);

// The tool in ".morphelio/{tool}/bin/{tool}" (else ".morphelio/{tool}/{tool}") first, then the system's
// program of that name (for "magick": the distribution's ImageMagick).
Result<std::string> check_local_then_global(const std::string& tool, const std::vector<std::string>& args);

Result<std::string> check_ffmpeg_and_pandoc();
Result<std::string> check_libreoffice();
Result<std::string> check_tex();
Result<std::string> check_raw_support();
// Resets one legacy "installed" flag of settings.json to a bare false.
Result<void> clear_installation(const std::string& tool);

}  // namespace mph::tools::legacy
