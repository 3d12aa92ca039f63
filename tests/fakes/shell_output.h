// For tests that read a file back with another program: a shell command line's standard output, and a path
// quoted for such a line.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace mph::testing_support {

// Standard output of a shell command line, and whether it exited 0.
inline std::pair<std::string, bool> run_shell(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", false};
  std::string out;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
  return {out, ::pclose(pipe) == 0};
}

// The text as one single-quoted shell word, quotes inside it included.
inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace mph::testing_support
