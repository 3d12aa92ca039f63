// What the web process module and the application say to each other when a page of ours reads a file whole
// through the module, or writes the bytes of a command's argument straight into a file of the application's:
// the page's calls, the messages they become and the replies that answer them.
#pragma once

namespace mph::desktop {

// The module's folder in the application folder's "Contents"; WebKit loads every module it finds there.
inline constexpr const char* kWebProcessFolder = "Frameworks/WebProcess";

// Where the module leaves its object for the bridge, which takes it off the window before any page script
// runs. Its read(path) answers with a Uint8Array of the whole file; begin(total) with the token of an upload
// of that many bytes, which put(token, offset, view) writes into (at once, throwing when it cannot) and
// end(token, complete) hands over or lets go. Failures are the text of {"message", "kind"}.
inline constexpr const char* kPageFilesGlobal = "__QUORVEX_PAGE_FILES__";

// The module asks with "(s)", the path as the page gave it. The application answers "(bxs)": whether the file
// was opened, its size (-1 when only its end tells) and, when it was not, the failure's text; an opened file
// comes as the reply's one descriptor, open for reading.
inline constexpr const char* kReadFileMessage = "read-file";

// The module asks with "(t)", the total. The application answers "(bsst)": whether the upload was made, its
// token, the failure's text when it was not, and the total; a made upload comes with the reply's one
// descriptor, of a file of the total's size that cannot grow or shrink, for the module to write into.
inline constexpr const char* kBeginUploadMessage = "begin-upload";

// The module says "(sb)", the token and whether all the bytes were written. The application answers
// "(bs)": whether the upload's bytes are now the token's to claim (or it was let go), else the failure's
// text.
inline constexpr const char* kEndUploadMessage = "end-upload";

}  // namespace mph::desktop
