// Where the outside tools are and what they need to run. The smallest form that the runner needs: the
// tools subsystem replaces these bodies with its detection; callers depend only on these declarations.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace mph::tools {

// The FFmpeg program: "ffmpeg", found on PATH when it starts.
std::string default_ffmpeg_executable();

// ImageMagick on this system: "magick" when it is on PATH, else "convert-im6.q16", else a "convert" whose
// version line names ImageMagick; "magick" when none is there (so the start fails with the usual error).
// Looked up afresh on every call.
std::string magick_executable();

// The managed LibreOffice program and TeX binary folder: none yet.
std::optional<std::filesystem::path> bundled_libreoffice();
std::optional<std::filesystem::path> bundled_tex_bin_dir();

// Environment variables a managed ImageMagick at this program path needs; empty for a system one.
std::map<std::string, std::string> bundled_magick_environment(const std::filesystem::path& program);

// The first executable file of this name on PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace mph::tools
