// Raster images (PNG, JPEG, WebP) traced into SVG or SVGZ: the vector converter's other direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/convert/raster_decoders.h"
#include "core/convert/vexline_trace.h"

namespace mph::convert {

// `format` is "svg" or "svgz", already lower case; `extra_args` are the tracer's options as the page gave them.
Result<void> trace_raster_to_svg(const std::string& input, const std::string& output, const std::string& format,
                                 const std::vector<std::string>& extra_args);

namespace tracing {

// Inputs larger than this on either side are traced from a copy scaled down to fit it.
inline constexpr std::uint32_t kMaxTraceSide = 1600;
// Larger inputs are refused from their header, before their pixels are decoded.
inline constexpr std::uint64_t kMaxInputPixels = 100'000'000;

using Args = std::vector<std::string>;

// An option's value as "-key value", "--key value", "key=value" or "-key=value"; the earliest argument that
// names any of the keys wins, and a key as the last argument has no value.
std::optional<std::string> vector_arg_value(const Args& args, std::initializer_list<std::string_view> keys);

// Each reads one option: absent, its value, or the sentence that refuses it.
Result<std::optional<std::size_t>> parse_usize_vector_arg(const Args& args, std::string_view key,
                                                          std::string_view label, std::size_t min, std::size_t max);
Result<std::optional<std::int32_t>> parse_i32_vector_arg(const Args& args, std::initializer_list<std::string_view> keys,
                                                         std::string_view label, std::int32_t min, std::int32_t max);
// The segment length.
Result<std::optional<double>> parse_f64_vector_arg(const Args& args);
// The path precision: absent, or a number of places or none (unlimited).
Result<std::optional<std::optional<std::uint32_t>>> parse_u32_vector_arg(const Args& args);

// Every setting, checked in a fixed order; the first bad one is the answer.
Result<vexline::TraceSettings> read_trace_settings(const Args& args);

// Gives an SVG traced at `working` size the size of the input again, through a viewBox.
Result<void> restore_vector_viewport(const std::string& svg_path, raster::Size input, raster::Size working);

// The largest size within `limit` on both sides with the same shape; a size within it is kept.
raster::Size bounded_size(raster::Size size, std::uint32_t limit = kMaxTraceSide);

// Resampled with a triangle filter in whole-number arithmetic, so every machine gives the same pixels.
raster::Image resample(const raster::Image& image, raster::Size to);

}  // namespace tracing
}  // namespace mph::convert
