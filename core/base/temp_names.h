// The names the application gives its temporary things, so that what one part creates another recognises.
#pragma once

#include <filesystem>
#include <string_view>

namespace mph::temp_names {

// The private temporary folder: this prefix and the user's id ("morphelio-1000").
inline constexpr std::string_view kPrivateFolderPrefix = "morphelio-";
// A staged output beside its destination: this prefix and six random characters.
inline constexpr std::string_view kStagingPrefix = ".morphelio-";
// A converter-owned temporary file: this prefix, a UUID, "." and the extension.
inline constexpr std::string_view kOwnedFilePrefix = "quorvex-temp-";

// The AppleDouble file that carries a file's resource fork off macOS ("._" and its name, beside it): an
// SD2 file's format lives there, so the two are kept, moved and removed together.
inline std::filesystem::path resource_sidecar(const std::filesystem::path& file) {
  return file.parent_path() / ("._" + file.filename().string());
}

}  // namespace mph::temp_names
