#include "editor/core/file_size.h"

#include <gio/gio.h>

namespace mph::editor {

namespace {

std::string content_type(const std::string& path) {
  gboolean uncertain = FALSE;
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
