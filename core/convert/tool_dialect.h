// Older releases of ImageMagick and Pandoc (the ones Debian ships) spell a few options differently from the
// releases the pages write for. The pages keep one vocabulary; the runner rewrites the argument list for the
// program it actually starts, keyed on that program's own version line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mph::convert::tool_dialect {

struct Release {
  int major = 0;
  int minor = 0;
};

// "Version: ImageMagick 6.9.11-60 Q16 …" gives 6.9, "pandoc 2.17.1.1" gives 2.17; a line without a version
// gives 0.0, which counts as current.
Release release_of(std::string_view tool, std::string_view version_line);

// The argument list as the program of that version line needs it; other tools pass through unchanged.
std::vector<std::string> adapt(std::string_view tool, std::string_view version_line, std::vector<std::string> args);

// The version line of a program, asked once per program path and kept for the process's life; empty (and
// asked again next time) when the program cannot tell: the arguments then pass unchanged and the program
// reports its own error.
std::string version_line_of(std::string_view tool, const std::string& program);

}  // namespace mph::convert::tool_dialect
