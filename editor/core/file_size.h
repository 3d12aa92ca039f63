// Sizes and kinds of files as the editor's captions show them.
#pragma once

#include <optional>
#include <string>

namespace mph::editor {

// The separators of the locale that writes numbers.
struct NumberStyle {
  std::string decimal = ".";
  std::string grouping;  // empty: no grouping
};

NumberStyle current_number_style();

// Up to 999 bytes as a byte count, above in decimal units with one fraction digit ("1.5 MB"), up to "EB".
std::string file_size_text(std::optional<double> bytes, const NumberStyle& style);
std::string file_size_text(std::optional<double> bytes);

// An image or a movie by the file's content type.
bool visual_file(const std::string& path);
bool movie_file(const std::string& path);

}  // namespace mph::editor
