// The outside tools by the names the pages, the stored receipts and the log events use.
#pragma once

#include <string>
#include <string_view>

namespace mph::tool_names {

inline constexpr std::string_view kFfmpeg = "ffmpeg";
inline constexpr std::string_view kMagick = "magick";
inline constexpr std::string_view kPandoc = "pandoc";
inline constexpr std::string_view kLibreOffice = "libreoffice";
inline constexpr std::string_view kTex = "tex";

// The tools the application detects and installs, in the order they are detected and listed.
inline constexpr const char* kManaged[] = {"ffmpeg", "magick", "pandoc", "libreoffice", "tex"};

// What a page may name as the program of call_local_tool, besides an explicit program path.
inline constexpr std::string_view kRunnable[] = {"ffmpeg",    "magick", "pandoc", "libreoffice", "sips", "iconutil",
                                                 "afconvert", "afinfo", "cp",     "mv",          "which"};

// The event that carries a running tool's lines: "sips-log", "magick-log", "iconutil-log",
// "libreoffice-log", and "ffmpeg-log" for every other tool.
inline std::string log_event(std::string_view tool) {
  if (tool == "sips" || tool == kMagick || tool == "iconutil" || tool == kLibreOffice) {
    return std::string(tool) + "-log";
  }
  return std::string(kFfmpeg) + "-log";
}

}  // namespace mph::tool_names
