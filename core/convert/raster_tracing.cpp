/*
 * Turns a raster image into an SVG or SVGZ file with the Vexline tracer. trace_raster_to_svg
 * parses the settings first, so a bad argument fails before the input is opened, then reads the
 * input's size. Images that are too large, or named as WebP, are decoded, shrunk if need be and
 * saved as a temporary PNG for the tracer. The traced SVG then gets back the input's dimensions
 * through a viewBox, and SVGZ output is compressed from a temporary SVG. The entry function
 * removes the temporary files whichever way tracing ends.
 */
#include "core/convert/raster_tracing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/base/fd.h"
#include "core/base/paths.h"
#include "core/base/tool_output.h"
#include "core/base/uuid.h"
#include "core/convert/raster_encoders.h"
#include "core/convert/vector_graphic.h"

namespace mph::convert {
namespace tracing {
namespace {

namespace fs = std::filesystem;
using vexline::TraceSettings;

std::string shown(const std::string& path) { return utf8_lossy(path); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Bounds print as plain decimals: "3.5", "10".
std::string plain(double value) {
  char buffer[32];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, done.ptr);
}

Failure out_of_range(std::string_view label, const std::string& min, const std::string& max) {
  return fail(FailureKind::InvalidArgument, std::string(label) + " must be between " + min + " and " + max);
}

Failure not_whole(std::string_view label) {
  return fail(FailureKind::InvalidArgument, std::string(label) + " must be a whole number");
}

Failure not_number(std::string_view label) {
  return fail(FailureKind::InvalidArgument, std::string(label) + " must be a number");
}

// Digits only after an optional sign that `signs` allows; the value must fit T.
template <class T>
std::optional<T> digits(std::string_view text, bool minus_allowed) {
  // "+12" becomes "12", while "+-5" fails because only one sign is taken off. Text without digits
  // and a number too big for T both give nothing, so the callers answer them with the same
  // message.
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || (minus_allowed && rest.front() == '-'))) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // The emptiness test is needed because all_of is true for an empty range, such as a lone sign
  // leaves behind.
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus but not a plus, so the sign goes back on as a minus only.
  std::string number = negative ? "-" + std::string(rest) : std::string(rest);
  T value{};
  const auto done = std::from_chars(number.data(), number.data() + number.size(), value);
  if (done.ec != std::errc{} || done.ptr != number.data() + number.size()) return std::nullopt;
  return value;
}

struct Preset {
  std::vector<std::string_view> names;
  vexline::ColorMode color_mode;
  std::int32_t color_precision;
  std::int32_t layer_difference;
  std::int32_t corner_threshold;
  std::size_t filter_speckle;
  std::size_t max_iterations;
};

const std::vector<Preset>& presets() {
  using vexline::ColorMode;
  // Names are in lower case with underscores, the form read_trace_settings brings its argument to.
  // The first row serves when no preset is given, and its empty name covers a blank one. Being
  // static, the rows can be pointed at for the rest of the run.
  static const std::vector<Preset> table{
      {{"", "default", "balanced", "standard"}, ColorMode::Color, 6, 16, 60, 4, 10},
      {{"logo", "clean", "clean_logo"}, ColorMode::Color, 8, 16, 75, 8, 10},
      {{"photo", "smooth_photo"}, ColorMode::Color, 8, 48, 180, 10, 10},
      {{"poster"}, ColorMode::Color, 8, 16, 60, 4, 10},
      {{"bw", "binary", "black_white", "black_and_white"}, ColorMode::Binary, 6, 16, 60, 4, 10},
  };
  return table;
}

// The system's error number, or 0 with the whole file read.
int read_all(const std::string& path, std::string& into) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    into.append(chunk, static_cast<std::size_t>(got));
  }
}

// A new, empty working file of this call, made exclusively (never through a link or over another file)
// inside the private temporary folder; the failure ends with the system's error.
struct WorkingFile {
  // Nothing here deletes the file: whoever holds the path must call remove_quietly.
  std::string path;
  Fd fd;
};
Result<WorkingFile> create_working_file(const std::string& stem, const std::string& extension) {
  auto folder = paths::private_temp_dir();
  if (!folder) return folder.failure();
  std::string path = (*folder / (stem + new_uuid_v4() + extension)).string();
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return os_failure(errno);
  return WorkingFile{std::move(path), std::move(fd)};
}

void remove_quietly(const std::string& path) {
  // The error_code overload reports a failed removal without throwing, so cleaning up does not
  // replace the outcome being returned.
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Integer weights of each output sample along one axis, summing to kOne.
constexpr std::uint32_t kOne = 1 << 14;

// Output sample i takes the weights from offset[i] up to, but not including, offset[i + 1],
// applied to source pixels first[i], first[i] + 1 and so on.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> offset;  // into weights, one more than there are samples
  std::vector<std::uint32_t> weights;
};

// Positions are counted in units of 1/(2 * to) source pixels: the centre of output sample i sits at
// (2i + 1) * from, that of source pixel j at (2j + 1) * to. The filter reaches one source pixel, or one
// output pixel's width when shrinking.
Taps triangle_taps(std::uint32_t from, std::uint32_t to) {
  // Shrinking 4 pixels to 2 gives a unit of 4 and a reach of 8. Sample 0 has its centre at 4;
  // source pixels 0 to 3 lie at 2, 6, 10 and 14, so their raw weights are 6, 6, 2 and 0. Scaled to
  // kOne they are 7021, 7021, 2340 and 0, and the missing 2 go to the first. `from` must be at
  // least 1.
  Taps taps;
  const std::int64_t unit = 2 * std::int64_t{to};
  // Enlarging 2 pixels to 4, sample 1 has its centre at 6 and the source pixels lie at 4 and 12:
  // with a reach of 8 they weigh 6 and 2, three quarters and one quarter.
  const std::int64_t reach = to < from ? 2 * std::int64_t{from} : unit;
  taps.offset.push_back(0);
  for (std::uint32_t i = 0; i < to; ++i) {
    const std::int64_t centre = (2 * std::int64_t{i} + 1) * from;
    // A generous window: division rounds towards zero and one is added at the top, so a pixel
    // outside the reach may be included, and its weight comes out as 0 below. Clamping keeps the
    // window inside the image at the edges, where the remaining weights are scaled up to the full
    // sum.
    const std::int64_t lo = std::clamp<std::int64_t>((centre - reach - to) / unit, 0, from - 1);
    const std::int64_t hi = std::clamp<std::int64_t>((centre + reach - to) / unit + 1, 0, from - 1);
    std::vector<std::uint64_t> raw;
    std::uint64_t total = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const std::int64_t distance = std::abs((2 * j + 1) * to - centre);
      const std::int64_t w = std::max<std::int64_t>(0, reach - distance);
      raw.push_back(static_cast<std::uint64_t>(w));
      total += static_cast<std::uint64_t>(w);
    }
    // The nearest source pixel is at most half a unit away, within every reach.
    std::uint32_t given = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      const auto w = static_cast<std::uint32_t>(raw[k] * kOne / total);
      taps.weights.push_back(w);
      given += w;
      if (raw[k] > raw[largest]) largest = k;
    }
    // The scaled weights were rounded down, so they may fall short of kOne. The heaviest takes the
    // shortfall, which makes the sum exact and lets a flat area keep its value. offset.back() is
    // still this sample's start, since its end is pushed afterwards.
    taps.weights[taps.offset.back() + largest] += kOne - given;
    taps.first.push_back(static_cast<std::uint32_t>(lo));
    taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
  }
  return taps;
}

}  // namespace

// Accepts "--key=value", "key=value" and "key" followed by the value as the next argument, with
// any number of leading dashes. The first match in `args` wins, whatever the order of `keys`. Text
// after the first equals sign is the value, even if it is empty or holds another one.
std::optional<std::string> vector_arg_value(const Args& args, std::initializer_list<std::string_view> keys) {
  auto is_key = [&](std::string_view name) { return std::find(keys.begin(), keys.end(), name) != keys.end(); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view rest = args[i];
    while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    if (const auto equals = rest.find('='); equals != std::string_view::npos) {
      if (is_key(rest.substr(0, equals))) return std::string(rest.substr(equals + 1));
      continue;
    }
    if (is_key(rest)) {
      // The next argument is taken as it is, even if it looks like an option; a key at the very
      // end counts as not given.
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Three outcomes: a failure, an empty optional when the argument is absent, or a number from min
// to max, both included. read_trace_settings leaves its setting alone in the second case.
Result<std::optional<std::size_t>> parse_usize_vector_arg(const Args& args, std::string_view key,
                                                          std::string_view label, std::size_t min, std::size_t max) {
  const auto value = vector_arg_value(args, {key});
  if (!value) return std::optional<std::size_t>{};
  const auto number = digits<std::size_t>(trimmed(*value), false);
  if (!number) return not_whole(label);
  if (*number < min || *number > max) return out_of_range(label, std::to_string(min), std::to_string(max));
  return std::optional<std::size_t>{*number};
}

Result<std::optional<std::int32_t>> parse_i32_vector_arg(const Args& args, std::initializer_list<std::string_view> keys,
                                                         std::string_view label, std::int32_t min, std::int32_t max) {
  const auto value = vector_arg_value(args, keys);
  if (!value) return std::optional<std::int32_t>{};
  // A minus sign is let through, so that -5 is answered with the allowed range and not with "must
  // be a number".
  const auto number = digits<std::int32_t>(trimmed(*value), true);
  if (!number) return not_number(label);
  if (*number < min || *number > max) return out_of_range(label, std::to_string(min), std::to_string(max));
  return std::optional<std::int32_t>{*number};
}

Result<std::optional<double>> parse_f64_vector_arg(const Args& args) {
  constexpr std::string_view kLabel = "Vexline segment length";
  constexpr double kMin = 3.5, kMax = 10.0;
  const auto value = vector_arg_value(args, {"vexline_length_threshold", "vexline_segment_length"});
  if (!value) return std::optional<double>{};
  std::string text = trimmed(*value);
  // from_chars takes no plus sign; one may stand before the digits.
  if (!text.empty() && text.front() == '+' && (text.size() == 1 || (text[1] != '-' && text[1] != '+'))) {
    // "+4.5" is read as "4.5". In "+-4.5" the plus stays and from_chars refuses it; a lone "+"
    // becomes empty and is refused too.
    text.erase(0, 1);
  }
  double number = 0;
  const auto done = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || done.ec == std::errc::invalid_argument || done.ptr != text.data() + text.size()) {
    return not_number(kLabel);
  }
  // from_chars leaves `number` unset when the value does not fit a double. An infinity puts it
  // outside the bounds, so "1e999" is answered with the range and not as something that is no
  // number.
  if (done.ec == std::errc::result_out_of_range) number = text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  // Written as a negation so that NaN, which from_chars accepts as "nan" and which fails both
  // comparisons, is refused too.
  if (!(number >= kMin && number <= kMax)) return out_of_range(kLabel, plain(kMin), plain(kMax));
  return std::optional<double>{number};
}

// The outer optional tells whether the argument was given, the inner one whether it sets a number:
// absent gives an empty outer, "none" a full outer with an empty inner, "3" both full.
Result<std::optional<std::optional<std::uint32_t>>> parse_u32_vector_arg(const Args& args) {
  constexpr std::string_view kLabel = "Vexline path precision";
  using Answer = std::optional<std::optional<std::uint32_t>>;
  const auto value = vector_arg_value(args, {"vexline_path_precision"});
  if (!value) return Answer{};
  const std::string text = trimmed(*value);
  if (lower(text) == "none") return Answer{std::optional<std::uint32_t>{}};
  const auto number = digits<std::uint32_t>(text, false);
  if (!number) return not_whole(kLabel);
  if (*number > 6) return out_of_range(kLabel, "0", "6");
  return Answer{std::optional<std::uint32_t>{*number}};
}

// Values are laid down in three layers: the defaults of TraceSettings, then the preset, then the
// single arguments. An argument therefore overrides the preset wherever it stands in the list. The
// first bad value ends the reading.
Result<TraceSettings> read_trace_settings(const Args& args) {
  TraceSettings settings;
  const Preset* preset = &presets().front();
  if (const auto given = vector_arg_value(args, {"vexline_preset"})) {
    std::string name = lower(trimmed(*given));
    // "Clean Logo" and "clean-logo" both become "clean_logo".
    std::replace(name.begin(), name.end(), ' ', '_');
    std::replace(name.begin(), name.end(), '-', '_');
    preset = nullptr;
    for (const Preset& row : presets()) {
      if (std::find(row.names.begin(), row.names.end(), name) != row.names.end()) preset = &row;
    }
    if (preset == nullptr) return fail(FailureKind::InvalidArgument, "Unknown Vexline preset: " + *given);
  }
  settings.color_mode = preset->color_mode;
  settings.color_precision = preset->color_precision;
  settings.layer_difference = preset->layer_difference;
  settings.corner_threshold = preset->corner_threshold;
  settings.filter_speckle = preset->filter_speckle;
  settings.max_iterations = preset->max_iterations;
  // The same start for every preset; the table has no column for it. Hierarchy, curve mode, splice
  // threshold and path precision keep their TraceSettings defaults unless given below.
  settings.length_threshold = 4.0;

  // Overrides the colour mode alone: the preset "bw" with "color" here traces in colour with the
  // other values of the "bw" row.
  if (const auto given = vector_arg_value(args, {"vexline_color_mode"})) {
    const std::string mode = lower(trimmed(*given));
    if (mode == "color") {
      settings.color_mode = vexline::ColorMode::Color;
    } else if (mode == "bw" || mode == "binary" || mode == "black_white" || mode == "black-and-white") {
      settings.color_mode = vexline::ColorMode::Binary;
    } else {
      return fail(FailureKind::InvalidArgument, "Unknown Vexline color mode: " + mode);
    }
  }
  if (const auto given = vector_arg_value(args, {"vexline_hierarchical"})) {
    const std::string mode = lower(trimmed(*given));
    if (mode == "stacked") {
      settings.hierarchy = vexline::Hierarchy::Stacked;
    } else if (mode == "cutout") {
      settings.hierarchy = vexline::Hierarchy::Cutout;
    } else {
      return fail(FailureKind::InvalidArgument, "Unknown Vexline hierarchy mode: " + mode);
    }
  }
  if (const auto given = vector_arg_value(args, {"vexline_mode"})) {
    const std::string mode = lower(trimmed(*given));
    if (mode == "none" || mode == "pixel") {
      settings.mode = vexline::CurveMode::Pixel;
    } else if (mode == "polygon") {
      settings.mode = vexline::CurveMode::Polygon;
    } else if (mode == "spline") {
      settings.mode = vexline::CurveMode::Spline;
    } else {
      return fail(FailureKind::InvalidArgument, "Unknown Vexline curve mode: " + mode);
    }
  }

  auto speckle = parse_usize_vector_arg(args, "vexline_filter_speckle", "Vexline speckle filter", 0, 16);
  if (!speckle) return speckle.failure();
  if (*speckle) settings.filter_speckle = **speckle;
  auto precision = parse_i32_vector_arg(args, {"vexline_color_precision"}, "Vexline color precision", 1, 8);
  if (!precision) return precision.failure();
  if (*precision) settings.color_precision = **precision;
  auto difference = parse_i32_vector_arg(args, {"vexline_layer_difference", "vexline_gradient_step"},
                                         "Vexline layer difference", 1, 255);
  if (!difference) return difference.failure();
  if (*difference) settings.layer_difference = **difference;
  auto corner = parse_i32_vector_arg(args, {"vexline_corner_threshold"}, "Vexline corner threshold", 0, 180);
  if (!corner) return corner.failure();
  if (*corner) settings.corner_threshold = **corner;
  auto length = parse_f64_vector_arg(args);
  if (!length) return length.failure();
  if (*length) settings.length_threshold = **length;
  auto iterations = parse_usize_vector_arg(args, "vexline_max_iterations", "Vexline max iterations", 1, 20);
  if (!iterations) return iterations.failure();
  if (*iterations) settings.max_iterations = **iterations;
  auto splice = parse_i32_vector_arg(args, {"vexline_splice_threshold"}, "Vexline splice threshold", 0, 180);
  if (!splice) return splice.failure();
  if (*splice) settings.splice_threshold = **splice;
  auto places = parse_u32_vector_arg(args);
  if (!places) return places.failure();
  // For "none" the value assigned is itself an empty optional, which clears the precision.
  if (*places) settings.path_precision = **places;
  return settings;
}

// The paths keep the working raster's coordinates; only the root tag changes. For an input of
// 8000x4000 traced at 4000x2000, width and height become 8000 and 4000, and a viewBox of "0 0 4000
// 2000" makes the viewer scale the drawing by two.
Result<void> restore_vector_viewport(const std::string& svg_path, raster::Size input, raster::Size working) {
  if (input == working) return {};
  std::string document;
  if (const int code = read_all(svg_path, document); code != 0) {
    return os_failure(code, "Could not read traced SVG: ");
  }
  const auto root = document.find("<svg ");
  if (root == std::string::npos) return fail("Traced output is missing its SVG root");
  const auto end = document.find('>', root);
  if (end == std::string::npos) return fail("Traced SVG root is incomplete");
  std::string root_text = document.substr(root, end - root);
  // Matched as exact text, attribute order and spacing included. If the root is written otherwise,
  // this fails and the file stays as it was.
  const std::string pair =
      "width=\"" + std::to_string(working.width) + "\" height=\"" + std::to_string(working.height) + "\"";
  const auto at = root_text.find(pair);
  if (at == std::string::npos) return fail("Traced SVG dimensions do not match the working raster");
  // The aspect ratio is let go because rounding can shift it: 3000x1001 bounded to 1000 becomes
  // 1000x334, which needs factors of 3 and about 2.997.
  root_text.replace(at, pair.size(),
                    "width=\"" + std::to_string(input.width) + "\" height=\"" + std::to_string(input.height) +
                        "\" viewBox=\"0 0 " + std::to_string(working.width) + " " + std::to_string(working.height) +
                        "\" preserveAspectRatio=\"none\"");
  document.replace(root, end - root, root_text);
  if (const int code = write_whole_file(svg_path, document); code != 0) {
    return os_failure(code, "Could not restore SVG viewport: ");
  }
  return {};
}

raster::Size bounded_size(raster::Size size, std::uint32_t limit) {
  const std::uint64_t longer = std::max(size.width, size.height);
  if (longer <= limit) return size;
  auto side = [&](std::uint64_t length) {
    // Adding half the divisor rounds to the nearest: for 3000x1001 and a limit of 1000, the short
    // side is (1001 * 1000 * 2 + 3000) / 6000 = 334.
    const std::uint64_t scaled = (length * limit * 2 + longer) / (longer * 2);
    // A 5000x1 image would come to 0 rows at a limit of 1000, so a side is held at 1 or more.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(scaled, 1));
  };
  return raster::Size{side(size.width), side(size.height)};
}

raster::Image resample(const raster::Image& image, raster::Size to) {
  // One table of weights serves all rows and another all columns, so the image is filtered along
  // one axis at a time, with far fewer multiplications than a large two-dimensional filter needs.
  const Taps across = triangle_taps(image.width, to.width);
  const Taps down = triangle_taps(image.height, to.height);
  // Rows first: the middle image is as wide as the result and as tall as the input.
  std::vector<std::uint8_t> middle(std::size_t{to.width} * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgba.data() + std::size_t{y} * image.width * 4;
    std::uint8_t* out = middle.data() + std::size_t{y} * to.width * 4;
    for (std::uint32_t x = 0; x < to.width; ++x) {
      // Starting at half of kOne rounds the later division to the nearest. As the weights sum to
      // kOne, the total is at most 255 * 16384 + 8192, well within 32 bits.
      std::uint32_t sum[4] = {kOne / 2, kOne / 2, kOne / 2, kOne / 2};
      const std::uint8_t* from = row + std::size_t{across.first[x]} * 4;
      for (std::uint32_t k = across.offset[x]; k < across.offset[x + 1]; ++k, from += 4) {
        const std::uint32_t w = across.weights[k];
        for (int c = 0; c < 4; ++c) sum[c] += w * from[c];
      }
      for (int c = 0; c < 4; ++c)
        out[x * 4 + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(sum[c] / kOne, 255));
    }
  }
  raster::Image result{to.width, to.height, std::vector<std::uint8_t>(std::size_t{to.width} * to.height * 4)};
  const std::size_t stride = std::size_t{to.width} * 4;
  // The columns are summed a whole output row at a time, so memory is read row after row instead
  // of jumping down each column.
  std::vector<std::uint32_t> sums(stride);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    std::fill(sums.begin(), sums.end(), kOne / 2);
    const std::uint8_t* from = middle.data() + std::size_t{down.first[y]} * stride;
    for (std::uint32_t k = down.offset[y]; k < down.offset[y + 1]; ++k, from += stride) {
      const std::uint32_t w = down.weights[k];
      for (std::size_t i = 0; i < stride; ++i) sums[i] += w * from[i];
    }
    std::uint8_t* out = result.rgba.data() + std::size_t{y} * stride;
    for (std::size_t i = 0; i < stride; ++i)
      out[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(sums[i] / kOne, 255));
  }
  return result;
}

}  // namespace tracing

namespace {

using tracing::kMaxTraceSide;

// Goes by the file's name, unlike the decoders, which look at its first bytes.
bool has_webp_extension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".webp";
}

// The working raster's path, or none when the input is traced as it is.
Result<std::optional<std::string>> prepare(const std::string& input, raster::Size size) {
  const bool large = size.width > kMaxTraceSide || size.height > kMaxTraceSide;
  if (!large && !has_webp_extension(input)) return std::optional<std::string>{};
  auto image = raster::decode_raster(input, tracing::kMaxInputPixels);
  if (!image) return fail("Could not decode vector input " + tracing::shown(input) + ": " + image.error());
  if (large) *image = tracing::resample(*image, tracing::bounded_size(size));
  auto working = tracing::create_working_file("vexline-working-", ".png");
  if (!working)
    return fail("Could not prepare normalized vector input " + tracing::shown(input) + ": " + working.error());
  Result<void> saved = raster::write_png(working->fd.get(), {image->rgba.data(), image->width, image->height});
  // Some file systems report a failed write only on close, so the close counts as part of saving.
  // After a failed write, that first error is kept.
  if (saved && working->fd.close() != 0) saved = os_failure(errno);
  if (!saved) {
    // On failure the path reaches no one else, so the file is removed here; on success that falls
    // to trace_raster_to_svg.
    tracing::remove_quietly(working->path);
    return fail("Could not prepare normalized vector input " + tracing::shown(input) + ": " + saved.error());
  }
  return std::optional<std::string>{working->path};
}

Result<void> trace_prepared(const std::string& input, const std::string& output, const std::string& format,
                            const std::optional<std::string>& working, const std::string& svg_path,
                            const vexline::TraceSettings& settings) {
  // The name hides the namespace `raster` in plain use, but before `::` lookup considers only
  // namespaces and types, so raster::read_raster_size still resolves.
  const std::string& raster = working ? *working : input;
  if (auto traced = vexline::trace_file(raster, svg_path, settings); !traced) {
    return fail("Vexline conversion failed: " + traced.error());
  }
  if (working) {
    auto original = raster::read_raster_size(input);
    if (!original) return fail("Could not inspect original vector dimensions: " + original.error());
    auto traced_size = raster::read_raster_size(*working);
    if (!traced_size) return fail("Could not inspect tracing dimensions: " + traced_size.error());
    if (auto restored = tracing::restore_vector_viewport(svg_path, *original, *traced_size); !restored) {
      return restored;
    }
  }
  // Compression comes last because the viewport is restored by searching plain text. For other
  // formats svg_path is the output itself and nothing remains to be done.
  if (format == "svgz") {
    std::string document;
    if (const int code = tracing::read_all(svg_path, document); code != 0) {
      return os_failure(code, "Failed to read temporary SVG output: ");
    }
    return vector::write_svgz(document, output);
  }
  return {};
}

}  // namespace

Result<void> trace_raster_to_svg(const std::string& input, const std::string& output, const std::string& format,
                                 const std::vector<std::string>& extra_args) {
  auto settings = tracing::read_trace_settings(extra_args);
  if (!settings) return settings.failure();
  auto size = raster::read_raster_size(input);
  if (!size) return fail("Could not inspect vector input " + tracing::shown(input) + ": " + size.error());
  auto working = prepare(input, *size);
  if (!working) return working.failure();
  // Outside svgz the tracer writes straight to the output, and whatever stands there after a
  // failure is not removed.
  std::string svg_path = output;
  Result<void> outcome;
  if (format == "svgz") {
    if (auto made = tracing::create_working_file("vexline-", ".svg"); made) {
      svg_path = std::move(made->path);
    } else {
      // Recorded and not returned, so that the working raster is still removed below.
      outcome = fail("Failed to create temporary SVG output: " + made.error());
    }
  }
  if (outcome) outcome = trace_prepared(input, output, format, *working, svg_path, *settings);
  // If no temporary file could be made, svg_path is still the output, which must not be deleted.
  if (format == "svgz" && svg_path != output) tracing::remove_quietly(svg_path);
  if (*working) tracing::remove_quietly(**working);
  return outcome;
}

}  // namespace mph::convert
