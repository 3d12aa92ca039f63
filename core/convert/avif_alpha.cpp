/*
 * Rewrites FFmpeg arguments so that transparency survives when the input or output is AVIF, which
 * keeps alpha as a second, grey video stream. preserve_alpha does the cheap checks, has the
 * input's headers read and passes their text to rewrite, which starts no program. rewrite takes
 * the pixel formats from that text, decides whether alpha is at stake, and then either extends the
 * caller's filter graph or builds one from the simple filters. source_alpha_graph joins the two
 * streams of an AVIF input. Labels beginning with mph_avif_ mark a list already rewritten, which
 * is returned unchanged.
 */
#include "core/convert/avif_alpha.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "core/base/text.h"
#include "core/convert/vpx_alpha.h"

namespace mph::convert::avif_alpha {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGraphLosesAlpha = "The custom AVIF filter graph must explicitly preserve the alpha stream";
constexpr const char* kMappingLosesAlpha = "The custom AVIF stream mapping must explicitly preserve transparency";

using text::lower;
using text::trim;

bool is_avif(const std::string& path) { return text::extension_of(path) == "avif"; }

// The whole text must be a number that fits 32 bits, so "1080p", "-5" and "4294967296" all fail. A
// single plus is removed first because from_chars does not accept one.
bool u32_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool picture_size(const std::string& part) {
  const std::string trimmed = trim(part);
  // Only the first word counts, so "1920x1080 [SAR 1:1" is still a size. It is cut at the first x,
  // and a second x makes the right half fail as a number.
  const std::string word = trimmed.substr(0, trimmed.find_first_of(" \t\r\n\f\v"));
  const auto x = word.find('x');
  return x != std::string::npos && u32_text(std::string_view(word).substr(0, x)) &&
         u32_text(std::string_view(word).substr(x + 1));
}

// Empty pieces are kept and there is always at least one, so callers may read the first without a
// check. The separator must not be empty, or the search would never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto found = text.find(separator, start);
    if (found == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Range and colour matrix of the first video line, as FFmpeg names them after the pixel format.
std::pair<std::string, std::string> range_and_matrix(const std::string& header_text, const std::string& p0) {
  static constexpr std::string_view kMatrices[] = {"gbr",
                                                   "fcc",
                                                   "bt709",
                                                   "ycgco",
                                                   "ictcp",
                                                   "bt470bg",
                                                   "bt2020c",
                                                   "bt2020nc",
                                                   "smpte170m",
                                                   "smpte240m",
                                                   "smpte2085",
                                                   "chroma-derived-c",
                                                   "chroma-derived-nc"};
  std::string range = "unspecified", matrix = "unknown";
  for (const auto& raw : split(header_text, "\n")) {
    if (raw.find(": Video:") == std::string::npos) continue;
    const auto at = raw.find(p0 + "(");
    // Without a bracket right after the pixel format there is nothing to read, and the defaults
    // stand. Later video lines are not consulted, as they describe other streams.
    if (at == std::string::npos) break;
    std::string inside = raw.substr(at + p0.size() + 1);
    inside = inside.substr(0, inside.find(')'));
    const auto pieces = split(inside, ",");
    const std::string first = trim(pieces[0]);
    // For "yuv420p10le(tv, bt709/bt709/bt709)" the result is limited and bt709. The matrix is the
    // part before the first slash, and a second item outside the list, such as "progressive",
    // leaves it unknown.
    range = first == "tv" ? "limited" : first == "pc" ? "full" : "unspecified";
    if (pieces.size() > 1) {
      std::string second = trim(pieces[1]);
      second = second.substr(0, second.find('/'));
      if (std::find(std::begin(kMatrices), std::end(kMatrices), second) != std::end(kMatrices)) matrix = second;
    }
    break;
  }
  return {range, matrix};
}

}  // namespace

// Gives one format per video line that shows a picture size, in line order. Lines without a size
// add no entry, so an index counts the formats found and not the stream numbers.
std::vector<std::string> video_pixels(const std::string& header_text) {
  std::vector<std::string> pixels;
  for (auto line : split(header_text, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto video = line.find(": Video:");
    if (video == std::string::npos) continue;
    const auto parts = split(vpx_alpha::without_parentheses(line.substr(video + 8)), ", ");
    if (parts.size() < 2) continue;
    // The format is the part just before the size: "av1, yuv420p10le, 64x64" matches at index 2
    // and yields index 1. Starting at 1 keeps i - 1 valid.
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (!picture_size(parts[i])) continue;
      pixels.push_back(trim(parts[i - 1].substr(0, parts[i - 1].find('('))));
      break;
    }
  }
  return pixels;
}

// Prefixes cover all depths and byte orders of a family, so "ya" takes both ya8 and ya16le. A
// palette counts because its entries can be transparent, even if those of a given picture are not.
bool carries_alpha(const std::string& pixel) {
  for (const char* prefix : {"rgba", "bgra", "argb", "abgr", "yuva", "gbrap", "ya"}) {
    if (pixel.starts_with(prefix)) return true;
  }
  return pixel == "pal8";
}

// Finds a format with an alpha plane close to the given one: yuv422p10le becomes yuva422p10le and
// gray10le becomes yuva444p10le. Formats with alpha return early, or yuva420p would gain a second
// a, and yuvj is tested before yuv so that its j is dropped. Unlisted families fall back to rgba.
std::string alpha_working_pixel(const std::string& pixel) {
  if (pixel == "pal8") return "rgba";
  if (carries_alpha(pixel)) return pixel;
  if (pixel.starts_with("yuvj")) return "yuva" + pixel.substr(4);
  if (pixel.starts_with("yuv")) return "yuva" + pixel.substr(3);
  if (pixel.starts_with("gbrp")) return "gbrap" + pixel.substr(4);
  if (pixel.starts_with("gray")) return "yuva444p" + pixel.substr(4);
  return "rgba";
}

int bit_depth(const std::string& pixel) {
  if (pixel.find("64") != std::string::npos || pixel.find("16") != std::string::npos) return 16;
  if (pixel.find("12") != std::string::npos) return 12;
  if (pixel.find("10") != std::string::npos) return 10;
  return 8;
}

// Needs two formats, picture first and grey alpha second; at() throws otherwise. The returned
// graph ends without an output label, so the caller can go on with a comma or add a label.
SourceGraph source_alpha_graph(const std::vector<std::string>& pixels, const std::string& header_text,
                               bool output_is_avif) {
  const std::string& p0 = pixels.at(0);
  const std::string& p1 = pixels.at(1);
  const int depth = std::max(bit_depth(p0), bit_depth(p1));
  // With 8 bits on both sides alphamerge is enough. Deeper sources take the longer way below, at
  // the greater of the two depths, so that neither loses precision.
  if (depth == 8) return {"[0:v:0][0:v:1]alphamerge", alpha_working_pixel(p0)};
  std::string colour;
  int written_depth = depth;
  if (!output_is_avif) {
    colour = "gbrp";
    written_depth = 16;
  } else if (p0.starts_with("gbr")) {
    colour = "gbrp";
  } else if (p0.starts_with("yuv420")) {
    colour = "yuv420p";
    // FFmpeg has no 12-bit 4:2:0 format with alpha, so this one case is lifted to 16 bits.
    if (written_depth == 12) written_depth = 16;
  } else if (p0.starts_with("yuv422")) {
    colour = "yuv422p";
  } else {
    colour = "yuv444p";
  }
  const std::string working = colour + std::to_string(written_depth) + "le";
  // Only one of the two replacements finds something: gbrp16le becomes gbrap16le and yuv420p10le
  // becomes yuva420p10le.
  const std::string picture = replace_first(replace_first(working, "gbrp", "gbrap"), "yuv", "yuva");
  auto [range, matrix] =
      output_is_avif ? range_and_matrix(header_text, p0) : std::pair<std::string, std::string>{"full", "gbr"};
  // Both streams are brought to the same format, since mergeplanes copies planes without
  // converting them. The first three planes come from the picture and the fourth from plane 0 of
  // the alpha. Scaling from full to full range keeps opaque at the top value.
  std::string graph =
      "[0:v:0]format=" + working + "[mph_avif_input_color];[0:v:1]scale=in_range=full:out_range=full,format=gray" +
      std::to_string(written_depth) + "le,format=" + working + ",setparams=range=" + range + ":colorspace=" + matrix +
      "[mph_avif_input_alpha];[mph_avif_input_color][mph_avif_input_alpha]mergeplanes=map0s=0:map0p=0:"
      "map1s=0:map1p=1:map2s=0:map2p=2:map3s=1:map3p=0:format=" +
      picture;
  return {graph, picture};
}

Result<Args> rewrite(const Args& args, const std::string& header_text) {
  std::vector<std::size_t> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-i") inputs.push_back(i);
  }
  // Leaves the list alone when there is no input, when -i has no value, or when that value is the
  // last argument and no output follows.
  if (inputs.empty() || inputs[0] + 1 >= args.size() || inputs[0] + 1 == args.size() - 1) return args;
  const std::string& input = args[inputs[0] + 1];
  const std::string& output = args.back();
  if (output == "-" || output.starts_with("pipe:")) return args;
  const bool input_avif = is_avif(input), output_avif = is_avif(output);
  if (!input_avif && !output_avif) return args;

  // Streams listed for an output must not count, or a single-stream input could look like two. If
  // the marker is absent, the whole text is used.
  const auto output_section = header_text.find("Output #");
  const auto pixels = video_pixels(header_text.substr(0, output_section));
  const bool two_stream = input_avif && pixels.size() == 2 && pixels[1].starts_with("gray");

  // An opaque photo going to AVIF needs nothing and keeps its arguments. An AVIF with a grey
  // second stream always does, and a first format without alpha still does for AVIF output when
  // alpha_decoders finds something in the headers.
  bool needed;
  if (!pixels.empty() && carries_alpha(pixels[0])) {
    needed = output_avif || two_stream;
  } else {
    needed = (output_avif && !vpx_alpha::alpha_decoders(header_text).empty()) || two_stream;
  }
  if (!needed) return args;
  for (const auto& arg : args) {
    if (arg.find("mph_avif_") != std::string::npos) return args;
  }

  for (std::size_t g = 0; g < args.size(); ++g) {
    if (args[g] != "-lavfi" && args[g] != "-filter_complex") continue;
    // A caller's graph can be extended only for a two-stream input and an output other than AVIF.
    // An AVIF output would also need its alpha split off at the end, which cannot be fitted into a
    // foreign graph.
    if (!(two_stream && !output_avif)) return fail(FailureKind::InvalidArgument, kGraphLosesAlpha);
    if (g + 1 >= args.size()) return fail(FailureKind::InvalidArgument, "Missing FFmpeg filter graph");
    std::string graph = args[g + 1];
    graph = replace_all(graph, "[0:v:0]", "[mph_avif_rgba]");
    graph = replace_all(graph, "[0:v]", "[mph_avif_rgba]");
    graph = replace_all(graph, "[0:0]", "[mph_avif_rgba]");
    // An unchanged graph names the picture in none of the three spellings, so the joined stream
    // would have nowhere to go.
    if (graph == args[g + 1]) return fail(FailureKind::InvalidArgument, kGraphLosesAlpha);
    Args result = args;
    // "[0:v]hflip[out]" becomes the joining graph, then
    // "[mph_avif_rgba];[mph_avif_rgba]hflip[out]".
    result[g + 1] = source_alpha_graph(pixels, header_text, false).graph + "[mph_avif_rgba];" + graph;
    return result;
  }
  if (inputs.size() > 1 || std::find(args.begin(), args.end(), "-map") != args.end())
    return fail(FailureKind::InvalidArgument, kMappingLosesAlpha);

  Args kept;
  std::vector<std::string> filters;
  const std::size_t before_output = args.size() - 1;
  for (std::size_t i = 0; i < before_output; ++i) {
    const std::string& arg = args[i];
    // Simple filters are taken out and replayed inside the new graph, as FFmpeg refuses them on a
    // stream that a complex graph feeds. The bound keeps the output path from being taken for a
    // filter.
    if ((arg == "-vf" || arg == "-filter:v" || arg == "-filter:v:0") && i + 1 < before_output) {
      filters.push_back(args[++i]);
      continue;
    }
    kept.push_back(arg);
  }

  std::string chain;
  std::string working;
  if (two_stream) {
    auto source = source_alpha_graph(pixels, header_text, output_avif);
    chain = source.graph + ",";
    working = source.pixel_format;
  } else {
    if (pixels.empty()) {
      return fail(FailureKind::ToolFailed,
                  "The video stream's pixel format could not be read, so its transparency cannot be preserved");
    }
    chain = "[0:v:0]";
    working = alpha_working_pixel(pixels[0]);
  }
  // Each filter brings its own comma, so the chain must be followed by another filter; both
  // branches below supply one.
  for (const auto& filter : filters) chain += filter + ",";

  if (output_avif) {
    const std::string& alpha_source = two_stream ? pixels[1] : pixels[0];
    const int depth = bit_depth(alpha_source);
    // AV1 stops at 12 bits, so a 16-bit alpha is written as gray12le.
    const std::string alpha_pixel = depth >= 12 ? "gray12le" : depth == 10 ? "gray10le" : "gray";
    const std::string graph = chain + "format=" + working +
                              ",split[mph_avif_color][mph_avif_mask];[mph_avif_mask]alphaextract,"
                              "setparams=colorspace=bt709:range=full[mph_avif_alpha]";
    for (const char* arg : {"-filter_complex"}) kept.push_back(arg);
    kept.push_back(graph);
    // The order of the maps makes colour stream 0 and alpha stream 1, which the v:1 options rely
    // on. They come after the caller's options, so the alpha gets quality 0 even where a general
    // -crf was given.
    for (std::string arg : {"-map", "[mph_avif_color]", "-map", "[mph_avif_alpha]", "-pix_fmt:v:1"})
      kept.push_back(arg);
    kept.push_back(alpha_pixel);
    for (std::string arg : {"-crf:v:1", "0", "-colorspace:v:1", "bt709", "-color_range:v:1", "pc"}) kept.push_back(arg);
  } else {
    kept.push_back("-filter_complex");
    // The null filter changes nothing but closes the chain, which ends in a comma or in a bare
    // input label.
    kept.push_back(chain + "null[mph_avif_video]");
    kept.push_back("-map");
    kept.push_back("[mph_avif_video]");
  }
  kept.push_back(output);
  return kept;
}

Result<Args> preserve_alpha(const std::string& program, const Args& args) {
  const auto first = std::find(args.begin(), args.end(), "-i");
  if (first == args.end() || first + 1 == args.end() || first + 2 == args.end()) return args;
  const std::string& input = *(first + 1);
  std::error_code error;
  // With an error code the check does not throw, and inputs that are not plain files, such as
  // addresses or devices, keep their arguments.
  if (!fs::is_regular_file(input, error)) return args;
  if (!is_avif(input) && !is_avif(args.back())) return args;
  auto headers = vpx_alpha::read_headers(program, input);
  // If the headers cannot be read the failure goes to the caller, instead of a conversion that
  // might drop the alpha silently.
  if (!headers) return headers.failure();
  return rewrite(args, *headers);
}

}  // namespace mph::convert::avif_alpha
