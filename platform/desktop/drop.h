// Files dropped on a window. The toolkit hands over the drop as a text/uri-list; its local files become
// paths, and those join the run-time file-system scope before the page hears of them, as chosen files do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mph::config {
class FsScope;
}

namespace mph::desktop {

// The local paths a text/uri-list names, in order: one URI a line (CRLF or LF), "#" lines are comments,
// escapes are decoded. Only file URIs of this machine count (no host, or "localhost"); other schemes,
// other hosts, relative paths and escapes that would put a NUL into a path are left out.
std::vector<std::string> dropped_paths(std::string_view uri_list);

// Lets the window's page reach what was dropped: a folder with everything below it, a file alone. Gives
// back the paths that exist (and so joined the scope); the others are not the user's files to open.
std::vector<std::string> admit_dropped(config::FsScope& scope, const std::vector<std::string>& paths);

}  // namespace mph::desktop
