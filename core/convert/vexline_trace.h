// Morphelio's own raster-to-SVG tracer. It decodes a PNG or JPEG file, groups its pixels into colour layers,
// follows the pixel edges of each layer's regions and writes them as SVG paths. No toolkit, no outside tracer.
// Memory is linear in pixels and time near-linear; callers bound the image size.
//
// What each setting does (ranges as the converter checks them):
//   color mode        color traces every colour; binary traces the pixels darker than mid-grey, in black.
//   hierarchy         stacked: each region drawn whole, holes filled, smaller regions on top (no seams);
//                     cutout: each region drawn with its holes cut out, regions never overlap.
//   speckle filter    regions of fewer than filter × filter pixels join their largest neighbour; 0 keeps all.
//   color precision   bits kept of each colour channel before grouping; higher keeps more colours.
//   layer difference  colours within this distance (largest channel difference) share a layer; higher gives
//                     fewer layers, never more.
//   curve mode        pixel: the pixel edges as they are; polygon: straight lines within a pixel of them;
//                     spline: the polygon with its smooth vertices rounded by curves.
//   corner threshold  in spline mode a vertex turning by more than this many degrees stays a sharp corner;
//                     higher gives fewer sharp corners.
//   segment length    in spline mode a smooth vertex is rounded over up to this length on either side, and a
//                     vertex whose shorter edge is below it may be spliced away; higher gives smoother,
//                     fewer segments.
//   max iterations    in spline mode the number of splicing passes; more gives fewer segments, never more.
//   splice threshold  in spline mode a vertex turning by less than this many degrees may be spliced away;
//                     higher gives fewer segments.
//   path precision    decimal places of path coordinates, trailing zeros dropped; none writes them unrounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace mph::convert::vexline {

enum class ColorMode { Color, Binary };
enum class Hierarchy { Stacked, Cutout };
enum class CurveMode { Pixel, Polygon, Spline };

struct TraceSettings {
  ColorMode color_mode = ColorMode::Color;
  Hierarchy hierarchy = Hierarchy::Stacked;
  std::size_t filter_speckle = 4;
  std::int32_t color_precision = 6;
  std::int32_t layer_difference = 16;
  CurveMode mode = CurveMode::Spline;
  std::int32_t corner_threshold = 60;
  double length_threshold = 4.0;
  std::size_t max_iterations = 10;
  std::int32_t splice_threshold = 45;
  std::optional<std::uint32_t> path_precision = 2;
  bool operator==(const TraceSettings&) const = default;
};

// Straight-alpha RGBA pixels, rows top to bottom without padding.
struct Pixels {
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The whole document. Its root begins with "<svg " and carries width="W" height="H", the raster's size.
std::string trace_to_svg(Pixels pixels, const TraceSettings& settings);

// Decodes `input` (PNG or JPEG) and writes the document to `output`; a failure is the decoder's or the
// system's words.
Result<void> trace_file(const std::string& input, const std::string& output, const TraceSettings& settings);

}  // namespace mph::convert::vexline
