// The native side's log: every line the application writes through the logging facade goes, with its
// level, to standard error (which the desktop session hands to the journal) and to a size-capped file in
// the application state folder, so a support case has something to read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mph::native_log {

// The file keeps at most this many bytes; when a line would pass it, the file becomes the one older copy
// ("native.1.log") and a new file begins.
inline constexpr std::size_t kFileCap = std::size_t{1} << 20;
inline constexpr std::string_view kFileName = "native.log";

// Makes the facade's default logger write to standard error and to "<state folder>/native.log"; the
// folder is created 0700. When the file cannot be opened the lines still reach standard error and the
// reason is logged there. Every line is flushed as written, so a crash loses none. Call once, early.
void install();

// The file the log is being written to, once `install` opened it.
std::optional<std::filesystem::path> file();

// A line as it is logged: addresses keep their scheme, host and path, but lose their user name, password
// and query, which may carry keys or tokens.
std::string redacted(std::string_view line);

}  // namespace mph::native_log
