/*
 * Checks the extension, derives a stem from the source path and builds numbered candidate names in
 * the source's folder. The candidates go to output_names::hold_first together with a callback that
 * creates the file or folder on disk and reports an errno. EEXIST from the callback means the name
 * is taken and the next one is tried, while another error ends the search. The source itself is
 * reported as EEXIST without a create being tried, so it is passed over like a taken name.
 */
#include "core/quick/reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/base/text.h"
#include "core/jobs/output_names.h"
#include "core/quick/requests.h"

namespace mph::quick {
namespace {

namespace fs = std::filesystem;

// Exclusive bound on the zero-based n: 0 gives the plain name, 1 gives "(2)", and the last one,
// 9998, gives "(9999)".
constexpr std::uint32_t kMaxNames = 9999;

std::optional<std::string> normalised_extension(const std::string& given) {
  std::string text = text::trim(given);
  text.erase(0, text.find_first_not_of('.') == std::string::npos ? text.size() : text.find_first_not_of('.'));
  // Lowercasing comes before the ASCII check, so the Kelvin sign becomes a plain k and passes,
  // while an accented É stays non-ASCII and is refused.
  text = unicode_lower(text);
  if (text.empty()) return std::nullopt;
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!plain) return std::nullopt;
  return text;
}

std::string stem_of(const fs::path& source) {
  const fs::path name = source.filename();
  if (name.empty() || name == "..") return "converted";
  std::string text = name.string();
  const auto dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return text;
  return text.substr(0, dot);
}

bool same_ascii_case_insensitive(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_source(const fs::path& candidate, const fs::path& source) {
  std::error_code a, b;
  const auto canonical_candidate = fs::canonical(candidate, a);
  const auto canonical_source = fs::canonical(source, b);
  // canonical needs both paths to exist. For a candidate that is not there yet the spelling
  // decides, ignoring ASCII case, so photo.PNG converted to png gives "photo (2).png" even where
  // both spellings could coexist.
  if (!a && !b) return canonical_candidate == canonical_source;
  return same_ascii_case_insensitive(candidate.string(), source.string());
}

// 0 when created, else the errno.
int create_exclusively(const fs::path& path, bool folder) {
  if (folder) return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
  // O_EXCL makes the existence test and the creation one step, so two processes can't both get the
  // name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace

Result<ReservedOutput> reserve_beside(const std::string& label, const std::string& source_text,
                                      const std::string& extension, bool compress, bool folder) {
  const auto normalised = normalised_extension(extension);
  if (!normalised) return fail(FailureKind::InvalidArgument, "Unsupported output format");
  const fs::path source(source_text);
  if (source.empty() || source == source.root_path()) {
    return fail(FailureKind::InvalidArgument, "The original file has no folder");
  }
  const fs::path parent = source.parent_path();
  const std::string base = stem_of(source) + (compress ? " (compressed)" : "");
  const auto candidate = [&](std::uint32_t n) -> std::optional<fs::path> {
    if (n >= kMaxNames) return std::nullopt;
    std::string name = output_names::numbered(base, n);
    if (!folder) name += "." + *normalised;
    return parent / name;
  };
  // A name another window is writing (a converter save that has not landed yet) is passed over like a file
  // that is there.
  auto held = output_names::hold_first(
      label, source_text, candidate,
      [&](const fs::path& path) { return is_source(path, source) ? EEXIST : create_exclusively(path, folder); },
      "Couldn't find a free name for the converted file");
  if (!held) return held.failure();
  return ReservedOutput{held->string(), folder};
}

}  // namespace mph::quick
