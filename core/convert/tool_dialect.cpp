/*
 * Fits ImageMagick and Pandoc argument lists to the release that will run them, and finds the PDF
 * or HEIC source that another program has to render first for ImageMagick 6. A version line is
 * parsed into a Release, and comparing that with a floor decides whether anything changes. A
 * source found in a list is returned with its index, which with_pages or with_input later uses to
 * put the rendered files in its place. That index holds only for the list it was found in, since
 * adapt can lengthen a list. The one shared state is the cache of version lines, guarded by a
 * mutex.
 */
#include "core/convert/tool_dialect.h"

#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <utility>

#include "core/tools/version_probe.h"

namespace mph::convert::tool_dialect {
namespace {

// Compared as exact text, so a page must spell the size just like this for the rewrite to happen.
// A width of 5 gives ceil(2.5)*2 = 6, and an even width stays as it is.
constexpr std::string_view kEvenWidthExtent = "%[fx:ceil(w/2)*2]x%[h]";

// The first "N.M" after the marker.
Release release_after(std::string_view line, std::string_view marker) {
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + marker.size());
  Release release;
  const char* end = rest.data() + rest.size();
  // Parsing stops at the first character that is not a digit: "6.9.11-60" gives major 6 and stops
  // at the dot, then minor 9. Without a number directly after the marker the release stays 0.0.
  auto [after_major, error] = std::from_chars(rest.data(), end, release.major);
  if (error != std::errc()) return {};
  if (after_major != end && *after_major == '.') std::from_chars(after_major + 1, end, release.minor);
  return release;
}

// An unknown release, major 0, is never older, so it is treated as current. The minor counts only
// when the majors agree: 2.17 is older than 2.19, while 3.1 is not.
bool older_than(Release release, Release floor) {
  if (release.major == 0) return false;
  return release.major != floor.major ? release.major < floor.major : release.minor < floor.minor;
}

// ImageMagick 6 cannot take an fx expression as an -extent size. A viewport distortion gives the same
// canvas: the width rounded up to even, the new column filled with the background colour.
std::vector<std::string> magick6(std::vector<std::string> args) {
  std::vector<std::string> out;
  out.reserve(args.size() + 8);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-extent" && i + 1 < args.size() && args[i + 1] == kEvenWidthExtent) {
      // The viewport sets the new canvas size, and SRT with angle 0 leaves the picture where it
      // is. The point filter keeps its pixels from being blended, the virtual pixels fill the
      // added column, and +repage drops the leftover page geometry.
      for (const char* part : {"-set", "option:distort:viewport", "%[fx:ceil(w/2)*2]x%h+0+0", "-virtual-pixel",
                               "background", "-filter", "point", "-distort", "SRT", "0", "+repage"}) {
        out.emplace_back(part);
      }
      // Steps over the size value as well, which would otherwise be copied as a stray argument.
      ++i;
      continue;
    }
    out.push_back(std::move(args[i]));
  }
  return out;
}

std::vector<std::string> pandoc(Release release, std::vector<std::string> args) {
  // --embed-resources came with 2.19, --split-level with 3.0.
  const bool old_embed = older_than(release, {2, 19});
  const bool old_split = older_than(release, {3, 0});
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto& arg = args[i];
    if (old_embed && arg == "--embed-resources") {
      arg = "--self-contained";
    } else if (old_split && arg.starts_with("--split-level=")) {
      // The level is kept: "--split-level=2" becomes "--epub-chapter-level=2". In the two-argument
      // form below, only the option changes and its value follows untouched.
      arg = "--epub-chapter-level=" + arg.substr(std::string_view("--split-level=").size());
    } else if (old_split && arg == "--split-level") {
      arg = "--epub-chapter-level";
    }
  }
  return args;
}

// Only the text is lowered, so the suffix must be given in lower case.
bool ends_with_lower(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string tail(text.substr(text.size() - suffix.size()));
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == suffix;
}

bool ends_with_pdf(std::string_view text) { return ends_with_lower(text, ".pdf"); }

// A path argument without its "[…]" frame or page selection.
std::string_view without_selection(std::string_view path) {
  if (!path.ends_with(']')) return path;
  const auto open = path.rfind('[');
  return open == std::string_view::npos ? path : path.substr(0, open);
}

}  // namespace

std::optional<PdfInput> magick_pdf_input(std::string_view version_line, const std::vector<std::string>& args) {
  if (!older_than(release_of("magick", version_line), {7, 0}) || args.size() < 2) return std::nullopt;
  PdfInput input;
  // The bound leaves out the last argument, the output, so a run that writes a PDF does not count
  // as reading one.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& arg = args[i];
    // The last density before the PDF wins, because the search returns at the PDF and does not see
    // later ones.
    if (arg == "-density" && i + 2 < args.size()) {
      input.density = args[i + 1];
      ++i;
      continue;
    }
    if (arg.starts_with("-") || arg.starts_with("+")) continue;
    std::string_view path = arg;
    std::optional<unsigned> page;
    if (path.ends_with(']')) {
      const auto open = path.rfind('[');
      if (open == std::string_view::npos) continue;
      // The text between the brackets: in "a.pdf[2]" the size is 8 and the bracket is at 5, so one
      // character is taken from 6, the "2". It becomes a page only if all of it is one number.
      const std::string_view selection = path.substr(open + 1, path.size() - open - 2);
      unsigned number = 0;
      const auto [end, error] = std::from_chars(selection.data(), selection.data() + selection.size(), number);
      if (error == std::errc() && end == selection.data() + selection.size()) page = number;
      path = path.substr(0, open);
    }
    if (!ends_with_pdf(path)) continue;
    input.index = i;
    input.path = std::string(path);
    input.page = page;
    return input;
  }
  return std::nullopt;
}

std::vector<std::string> ghostscript_pdf_pages(const PdfInput& input, const std::string& page_pattern) {
  std::vector<std::string> args = {"-q",
                                   "-dSAFER",
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-sDEVICE=png16m",
                                   "-dTextAlphaBits=4",
                                   "-dGraphicsAlphaBits=4",
                                   "-r" + input.density};
  if (input.page) {
    // Ghostscript counts pages from 1 and the selection from 0, so page 2 is asked for as first
    // and last page 3.
    args.push_back("-dFirstPage=" + std::to_string(*input.page + 1));
    args.push_back("-dLastPage=" + std::to_string(*input.page + 1));
  }
  args.push_back("-sOutputFile=" + page_pattern);
  // Ghostscript handles its arguments in order, so the options have to stand before the file they
  // apply to.
  args.push_back(input.path);
  return args;
}

std::vector<std::string> with_pages(std::vector<std::string> args, const PdfInput& input,
                                    const std::vector<std::string>& pages) {
  // The index must lie inside the list. With {"-density", "150", "a.pdf", "out.png"}, index 2 and
  // pages p1 and p2, the result is {"-density", "150", "p1", "p2", "out.png"}.
  std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(input.index));
  out.insert(out.end(), pages.begin(), pages.end());
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(input.index) + 1, args.end());
  return out;
}

std::optional<HeicInput> magick_heic_input(std::string_view version_line, const std::vector<std::string>& args) {
  if (!older_than(release_of("magick", version_line), {7, 0}) || args.size() < 2) return std::nullopt;
  // As with the PDF, the output is left out and the first match wins.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with("-") || arg.starts_with("+")) continue;
    const std::string_view path = without_selection(arg);
    if (!ends_with_lower(path, ".heic") && !ends_with_lower(path, ".heif")) continue;
    return HeicInput{i, std::string(path)};
  }
  return std::nullopt;
}

std::vector<std::string> heif_decoder_args(const HeicInput& input, const std::string& png) { return {input.path, png}; }

std::vector<std::string> with_input(std::vector<std::string> args, std::size_t index, const std::string& path) {
  // An index past the end leaves the list unchanged.
  if (index < args.size()) args[index] = path;
  return args;
}

Release release_of(std::string_view tool, std::string_view version_line) {
  if (tool == "magick") return release_after(version_line, "ImageMagick ");
  if (tool == "pandoc") return release_after(version_line, "pandoc ");
  return {};
}

std::vector<std::string> adapt(std::string_view tool, std::string_view version_line, std::vector<std::string> args) {
  const Release release = release_of(tool, version_line);
  if (tool == "magick" && older_than(release, {7, 0})) return magick6(std::move(args));
  // Called for each Pandoc release, since its options changed at different ones and the function
  // compares for itself.
  if (tool == "pandoc") return pandoc(release, std::move(args));
  return args;
}

std::string version_line_of(std::string_view tool, const std::string& program) {
  static std::mutex guard;
  // Keyed by tool and program path together, so two installed copies of one tool keep separate
  // version lines.
  static std::map<std::pair<std::string, std::string>, std::string> known;
  auto key = std::make_pair(std::string(tool), program);
  {
    std::lock_guard lock(guard);
    if (auto found = known.find(key); found != known.end()) return found->second;
  }
  // Asked outside the lock: the probe blocks for as long as the program takes to answer.
  auto line = tools::run_tool_version(tool, program);
  // A failed or mismatched answer is returned without being stored, since a stored one would last
  // for the whole process.
  if (!line || !tools::matches_tool_version(tool, *line)) return {};  // asked again once it is installed
  std::lock_guard lock(guard);
  // Two threads may both have probed the same program. emplace keeps the entry that came first and
  // returns it, so both get the same line.
  return known.emplace(std::move(key), std::move(*line)).first->second;
}

}  // namespace mph::convert::tool_dialect
