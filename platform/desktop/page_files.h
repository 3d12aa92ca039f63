// What the web process module and the application say to each other when a page of ours reads a file whole
// through the module: the page's call, the message it becomes and the reply that answers it.
#pragma once

namespace mph::desktop {

// The module's folder in the application folder's "Contents"; WebKit loads every module it finds there.
inline constexpr const char* kWebProcessFolder = "Frameworks/WebProcess";

// Where the module leaves its object for the bridge, which takes it off the window before any page script
// runs. The object's read(path) answers with a Uint8Array of the whole file, or rejects with the text of a
// failure {"message", "kind"}.
inline constexpr const char* kPageFilesGlobal = "__QUORVEX_PAGE_FILES__";

// The module asks with "(s)", the path as the page gave it. The application answers "(bxs)": whether the file
// was opened, its size (-1 when only its end tells) and, when it was not, the failure's text; an opened file
// comes as the reply's one descriptor, open for reading.
inline constexpr const char* kReadFileMessage = "read-file";

}  // namespace mph::desktop
