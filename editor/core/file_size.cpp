/*
 * Turns byte counts into caption text and sorts paths into movies and pictures. The size functions
 * only convert between the editor's NumberStyle and the one of sizes, so the rule itself stays in
 * one place. The file tests share one content type guess and differ in how they match it.
 */
#include "editor/core/file_size.h"

#include <gio/gio.h>

#include "core/base/sizes.h"

namespace mph::editor {

// The application's one size rule (core/base/sizes.h), in the editor's terms.
NumberStyle current_number_style() {
  const auto style = sizes::current_number_style();
  return NumberStyle{style.decimal, style.grouping};
}

std::string file_size_text(std::optional<double> bytes, const NumberStyle& style) {
  return sizes::size_text(bytes, sizes::NumberStyle{style.decimal, style.grouping});
}

std::string file_size_text(std::optional<double> bytes) { return file_size_text(bytes, current_number_style()); }

namespace {

std::string content_type(const std::string& path) {
  gboolean uncertain = FALSE;
  // No file data is passed, so the guess rests on the name alone and the file is not read.
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  std::string out = type ? type : "";
  g_free(type);
  return out;
}

bool is_a(const std::string& type, const char* parent) {
  return !type.empty() && g_content_type_is_a(type.c_str(), parent);
}

}  // namespace

bool movie_file(const std::string& path) {
  const auto type = content_type(path);
  return g_str_has_prefix(type.c_str(), "video/") || is_a(type, "video/*");
}

bool visual_file(const std::string& path) {
  const auto type = content_type(path);
  return g_str_has_prefix(type.c_str(), "image/") || g_str_has_prefix(type.c_str(), "video/");
}

}  // namespace mph::editor
