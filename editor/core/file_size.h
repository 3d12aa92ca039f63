// Sizes and kinds of files as the editor's captions show them.
#pragma once

#include <optional>
#include <string>

#include "core/base/sizes.h"

namespace mph::editor {

using sizes::current_number_style;
using sizes::NumberStyle;

// The application's one size rule (core/base/sizes.h).
inline std::string file_size_text(std::optional<double> bytes, const NumberStyle& style) {
  return sizes::size_text(bytes, style);
}
inline std::string file_size_text(std::optional<double> bytes) {
  return sizes::size_text(bytes, current_number_style());
}

// An image or a movie by the file's content type.
bool visual_file(const std::string& path);
bool movie_file(const std::string& path);

}  // namespace mph::editor
