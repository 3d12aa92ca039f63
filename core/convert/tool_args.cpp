#include "core/convert/tool_args.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace mph::convert {
namespace {

namespace fs = std::filesystem;

bool has_parent_step(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// "file://" followed by a path, its escapes decoded; none for a text that is not one.
std::optional<std::string> file_address_path(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  if (text.size() < kScheme.size() || !std::equal(kScheme.begin(), kScheme.end(), text.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    return std::nullopt;
  }
  std::string decoded;
  for (std::size_t i = kScheme.size(); i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  // "file://host/path" names another machine's file: only the empty host is this one.
  if (!decoded.starts_with('/')) return std::string("\0", 1);
  return decoded;
}

// A scheme followed by a colon at the start: "http:", "file:", "subfile:", "concat:", "data:".
bool starts_with_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i >= 2;  // one letter before the colon is not a scheme
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

bool contains_lower(std::string_view text, std::string_view part) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(part) != std::string::npos;
}

// The file a picture tool opens for a name: "poster.png[0]" (a frame) and "photo.jpg[64x64]" (a size to read
// at) name poster.png and photo.jpg, unless an entry has the whole name, brackets and all.
std::string_view picture_file_of(std::string_view arg, const fs::path& working_dir) {
  if (!arg.ends_with(']')) return arg;
  const auto open = arg.rfind('[');
  if (open == std::string_view::npos || open == 0) return arg;
  const fs::path whole{std::string(arg)};
  if (entry_exists(whole.is_absolute() ? whole : working_dir / whole)) return arg;
  return arg.substr(0, open);
}

// What ends an address inside an argument.
constexpr std::string_view kAddressEnd = " \t,;|'\"";

class Reader {
 public:
  Reader(std::string_view tool, const fs::path& working_dir) : tool_(tool), working_dir_(working_dir) {}

  ToolReach take(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size() && !reach_.refused; ++i) {
      const std::string& arg = args[i];
      const bool format_value = i > 0 && args[i - 1] == "-f";
      read(arg, format_value);
    }
    return std::move(reach_);
  }

 private:
  void refuse(const std::string& arg) {
    if (!reach_.refused) reach_.refused = arg;
  }

  // A name the tool may open: absolute as it is, relative from the working folder when it names an
  // entry there or climbs out of it.
  void name(std::string_view text) {
    if (text.empty()) return;
    const fs::path path{std::string(text)};
    if (path.is_absolute()) return add(path.lexically_normal());
    const fs::path joined = working_dir_ / path;
    if (has_parent_step(path) || entry_exists(joined)) add(joined.lexically_normal());
  }

  void add(fs::path path) {
    if (std::find(reach_.paths.begin(), reach_.paths.end(), path) == reach_.paths.end()) {
      reach_.paths.push_back(std::move(path));
    }
  }

  void read(const std::string& arg, bool format_value) {
    if (arg.find('\0') != std::string::npos) return refuse(arg);
    if (tool_ == "ffmpeg") {
      // Protocols read and write what they like, list readers open the files a list names, and movie
      // sources open a file from inside a filter graph.
      if (starts_with_scheme(arg) || (format_value && arg == "concat") || contains_lower(arg, "movie=")) {
        return refuse(arg);
      }
    }
    // File addresses anywhere in the argument name a path; any other address reaches the network.
    for (std::size_t at = arg.find("://"); at != std::string::npos; at = arg.find("://", at + 3)) {
      std::size_t start = at;
      while (start > 0 && (std::isalnum(static_cast<unsigned char>(arg[start - 1])) || arg[start - 1] == '+' ||
                           arg[start - 1] == '-' || arg[start - 1] == '.')) {
        --start;
      }
      const std::size_t end = arg.find_first_of(kAddressEnd, start);
      const auto path =
          file_address_path(std::string_view(arg).substr(start, end == std::string::npos ? end : end - start));
      if (!path || path->find('\0') != std::string::npos) return refuse(arg);
      name(*path);
    }
    if (!arg.starts_with('-')) name(tool_ == "magick" ? picture_file_of(arg, working_dir_) : arg);
    // An option's value: "--include-in-header=<file>", and a short option's attached one, "-A<file>".
    if (arg.starts_with('-')) {
      if (const auto equals = arg.find('='); equals != std::string::npos) {
        name(std::string_view(arg).substr(equals + 1));
      }
      if (arg.size() > 2 && arg[1] != '-' && (arg[2] == '/' || arg[2] == '.')) name(std::string_view(arg).substr(2));
    }
    // A picture coder's list ("@list.txt") reads the files it names.
    if (arg.starts_with('@')) name(std::string_view(arg).substr(1));
    // A whole absolute name is a file's name, brackets and all. In anything else (a filter graph, a coder
    // prefix such as "label:@/file", a list) every absolute part is a name.
    if (arg.starts_with('/')) return;
    static constexpr std::string_view kSeparators = "=:,;'\"[]|@<> \t\n";
    for (std::size_t at = arg.find('/'); at != std::string::npos; at = arg.find('/', at + 1)) {
      if (at == 0 || kSeparators.find(arg[at - 1]) == std::string_view::npos) continue;
      if (arg[at - 1] == ':' && arg.compare(at, 2, "//") == 0) {
        // An address, read above as a whole.
        at = arg.find_first_of(kAddressEnd, at);
        if (at == std::string::npos) break;
        continue;
      }
      const std::size_t end = arg.find_first_of(kSeparators, at);
      name(std::string_view(arg).substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
  }

  std::string_view tool_;
  fs::path working_dir_;
  ToolReach reach_;
};

}  // namespace

ToolReach tool_reach(std::string_view tool, const std::vector<std::string>& args, const fs::path& working_dir) {
  return Reader(tool, working_dir).take(args);
}

}  // namespace mph::convert
