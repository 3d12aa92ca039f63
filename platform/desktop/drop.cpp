/*
 * Turns the text of a drop into local paths, then opens the file-system scope to those that exist.
 * The text is cut into lines, and a line that fails a check is skipped without affecting the
 * others. Parsing touches neither the disk nor the scope; admission uses both, and takes the paths
 * that parsing gives.
 */
#include "platform/desktop/drop.h"

#include <cctype>
#include <filesystem>
#include <optional>

#include "core/config/capabilities.h"

namespace mph::desktop {
namespace {

namespace fs = std::filesystem;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: in "/a%2" the "%" is at 2 and the size is 4, so 4 >= 4
    // refuses it before anything past the end is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return std::nullopt;
    out.push_back(byte);
    i += 2;
  }
  return out;
}

bool starts_with_file_scheme(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return false;
  }
  return true;
}

std::optional<std::string> local_path(std::string_view uri) {
  if (!starts_with_file_scheme(uri)) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  // A query or fragment is no part of a file's name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.starts_with('/')) return std::nullopt;
  // Decoding comes after the cut, so an escaped "#" (%23) stays in the name while a bare one ends
  // it.
  return percent_decoded(rest);
}

}  // namespace

std::vector<std::string> dropped_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const auto end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    // Without the test for npos, npos + 1 would wrap to 0 and the last line would be read for
    // ever.
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::vector<std::string> admit_dropped(config::FsScope& scope, const std::vector<std::string>& paths) {
  std::vector<std::string> admitted;
  for (const auto& path : paths) {
    std::error_code error;
    // The error_code form keeps an unreachable path from throwing. Links are followed, so a link
    // to a folder is admitted as a folder.
    const auto status = fs::status(path, error);
    if (error || !fs::exists(status)) continue;
    if (fs::is_directory(status)) {
      scope.allow_directory(path);
    } else {
      scope.allow_file(path);
    }
    admitted.push_back(path);
  }
  return admitted;
}

}  // namespace mph::desktop
