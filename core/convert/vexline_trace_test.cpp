// The tracer on small rasters the tests draw: what each mode and setting does to the paths, what the
// document looks like to an XML checker and a renderer, and how close the rendering comes to the picture.
#include "core/convert/vexline_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "core/base/fd.h"
#include "core/convert/raster_decoders.h"
#include "core/convert/raster_encoders.h"
#include "tests/fakes/scoped_tmpdir.h"
#include "tests/fakes/shell_output.h"

namespace mph::convert::vexline {
namespace {

namespace fs = std::filesystem;
using testing_support::run_shell;
using testing_support::shell_quoted;

// A tightly packed RGBA picture that the tests paint on and hand to the tracer: four bytes a
// pixel, rows top to bottom. The size of `rgba` stays width × height × 4, and `at` and `pixels`
// both depend on that.
struct Canvas {
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;

  Canvas(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> fill) : width(w), height(h) {
    rgba.resize(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::copy(fill.begin(), fill.end(), rgba.begin() + i);
  }
  // Gives the first of the pixel's four bytes, writable. There is no bounds check, so the caller
  // keeps x below `width` and y below `height`. The index is computed in `size_t` so that it does
  // not wrap at 32 bits.
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return rgba.data() + (std::size_t{y} * width + x) * 4; }
  // Covers each pixel by the share of its 4 x 4 samples inside the shape, as a drawing program smooths edges.
  void paint(const std::function<bool(double, double)>& inside, std::array<std::uint8_t, 3> colour) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        int hits = 0;
        // `s % 4` picks the sample's column and `s / 4` its row, so the samples sit at 0.125,
        // 0.375, 0.625 and 0.875 of the pixel in both directions.
        for (int s = 0; s < 16; ++s) hits += inside(x + (s % 4 + 0.5) / 4, y + (s / 4 + 0.5) / 4) ? 1 : 0;
        // A pixel the shape misses keeps its old alpha, so painting on a transparent ground leaves
        // the surroundings transparent.
        if (hits == 0) continue;
        std::uint8_t* p = at(x, y);
        // A mean of old and new colour weighted by hits; the 8 is half the divisor and rounds to
        // nearest. White under black with 4 hits gives (255 × 12 + 0 + 8) / 16 = 191.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * (16 - hits) + colour[c] * hits + 8) / 16);
        // Even a partly covered pixel becomes opaque, so a smoothed edge shows in the colour and
        // not in the alpha.
        p[3] = 255;
      }
    }
  }
  // Tests just the pixel's centre, so the cleared area has a hard edge with no half-transparent
  // pixels. Colour goes to zero along with alpha.
  void clear(const std::function<bool(double, double)>& inside) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (inside(x + 0.5, y + 0.5)) std::fill_n(at(x, y), 4, 0);
      }
    }
  }
  // A view into this canvas's own buffer, valid while the canvas lives and `rgba` is not resized.
  // A temporary canvas lasts until the end of the full expression, long enough for a trace call
  // made within it.
  Pixels pixels() const { return Pixels{rgba.data(), width, height}; }
};

// The shape makers capture their numbers by value, so the returned test stays usable after the
// call. Squared distances are compared to spare a square root.
auto disc(double cx, double cy, double r) {
  return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; };
}
// Left and top edges belong to the box, right and bottom ones do not. With whole-number corners it
// therefore covers whole pixels with no smoothing: 9 to 11 is exactly columns 9 and 10.
auto box(double x0, double y0, double x1, double y1) {
  return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}
// The inner rim belongs to the ring and the outer one does not, so a disc of radius r0 at the same
// centre would meet it without gap or overlap.
auto ring(double cx, double cy, double r0, double r1) {
  return [=](double x, double y) {
    const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return d >= r0 * r0 && d < r1 * r1;
  };
}

// A flat-colour logo: a blue ring around a red disc, a green bar and a yellow triangle on white.
Canvas logo(std::uint32_t size) {
  // Shapes are laid out on a 100-unit square and scaled to `size`. At 400 the factor is 4, so the
  // ring's radii of 22 and 30 become 88 and 120 pixels.
  const double s = size / 100.0;
  Canvas c(size, size, {255, 255, 255, 255});
  c.paint(ring(35 * s, 40 * s, 22 * s, 30 * s), {20, 60, 200});
  c.paint(disc(35 * s, 40 * s, 14 * s), {220, 30, 30});
  c.paint(box(10 * s, 80 * s, 90 * s, 90 * s), {30, 160, 60});
  // The apex is at the top and the half-width grows by 0.35 for each step down, reaching 17.5
  // units at the base. The 0.35 is a slope, so it is not scaled by `s`.
  c.paint([=](double x, double y) { return y > 15 * s && y < 65 * s && std::abs(x - 78 * s) < (y - 15 * s) * 0.35; },
          {240, 200, 20});
  return c;
}

// Black strokes on white: circles, a thick diagonal and a cross.
Canvas drawing(std::uint32_t size) {
  const double s = size / 100.0;
  Canvas c(size, size, {255, 255, 255, 255});
  c.paint(ring(30 * s, 30 * s, 15 * s, 19 * s), {0, 0, 0});
  c.paint(ring(70 * s, 65 * s, 8 * s, 13 * s), {0, 0, 0});
  // Dividing |x - y| by the root of 2 gives the distance from the line x = y, so the stroke is 5
  // units thick measured across it.
  c.paint([=](double x, double y) { return std::abs((x - y) / std::sqrt(2.0)) < 2.5 * s && x > 20 * s && x < 90 * s; },
          {0, 0, 0});
  c.paint(box(60 * s, 10 * s, 64 * s, 40 * s), {0, 0, 0});
  c.paint(box(47 * s, 23 * s, 77 * s, 27 * s), {0, 0, 0});
  return c;
}

// A photograph's kind of content: smooth colour gradients and a soft blob.
Canvas photo(std::uint32_t size) {
  Canvas c(size, size, {0, 0, 0, 255});
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const double u = double(x) / size, v = double(y) / size;
      // Peaks at 1 at 60% across and 40% down, and falls off smoothly with squared distance.
      const double blob = std::exp(-((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)) * 12);
      std::uint8_t* p = c.at(x, y);
      // The terms are balanced so that the casts never overflow a byte: red stays within 40 to
      // 220, green within 60 to 220 and blue within 50 to 200.
      p[0] = static_cast<std::uint8_t>(40 + 180 * u * (1 - blob) + 200 * blob * 0.9);
      p[1] = static_cast<std::uint8_t>(60 + 120 * v + 40 * blob);
      p[2] = static_cast<std::uint8_t>(200 - 150 * u * v);
    }
  }
  return c;
}

// Returns the path data of the document in drawing order, one string for each `d` attribute.
std::vector<std::string> paths_of(const std::string& svg) {
  std::vector<std::string> out;
  // The leading space keeps attributes whose names merely end in d, such as `id`, from matching.
  // The backslash before the last quote stops the raw string from ending early; the regex reads it
  // as a plain quote.
  static const std::regex d(R"( d="([^"]*)\")");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), d); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Collects the coordinates as text, not as values, so that tests can count decimals and spot a
// minus sign on zero.
std::vector<std::string> numbers_of(const std::string& svg) {
  std::vector<std::string> out;
  // The match runs on through digits, dots, exponents and signs, so it needs a space, comma or
  // command letter between numbers: "3-4" would come out as one.
  static const std::regex number(R"(-?[0-9][0-9.e+-]*)");
  for (const auto& d : paths_of(svg)) {
    for (auto it = std::sregex_iterator(d.begin(), d.end(), number); it != std::sregex_iterator(); ++it) {
      out.push_back(it->str());
    }
  }
  return out;
}

// Counts matches that do not overlap, since the search resumes after the end of the last one.
// `what` must not be empty, or the search would never advance.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Counts the letters in the path data as a measure of how many segments were written. Moves and
// closes count too, so the figure suits comparing two traces more than counting edges.
std::size_t commands(const std::string& svg) {
  std::size_t n = 0;
  for (const auto& d : paths_of(svg)) n += static_cast<std::size_t>(std::count_if(d.begin(), d.end(), ::isalpha));
  return n;
}

// Distinct fill colours, so paths sharing a colour count once. It matches six lower-case hex
// digits; a colour written another way would go unseen.
std::set<std::string> fills(const std::string& svg) {
  std::set<std::string> out;
  static const std::regex fill(R"(fill="(#[0-9a-f]{6})\")");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), fill); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

// Gives each test its own directory. Within a test, files are told apart by the `name` passed in,
// so two renders must not share one.
class Rendered : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_.base() / name; }

  void save_png(const Canvas& canvas, const fs::path& path) {
    // A failed ASSERT here returns from this helper alone; the calling test carries on and fails
    // later, where it uses the file.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(raster::write_png(fd.get(), {canvas.rgba.data(), canvas.width, canvas.height}).ok());
  }

  // The document checked by xmllint and drawn by rsvg-convert at its own size.
  raster::Image render(const std::string& svg, const std::string& name) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // xmllint opens the file.
    std::ofstream(at(name + ".svg"), std::ios::binary | std::ios::trunc) << svg;
    const auto [lint, lint_ok] = run_shell("xmllint --noout " + shell_quoted(at(name + ".svg")) + " 2>&1");
    EXPECT_TRUE(lint_ok) << lint;
    const auto [out, drawn] = run_shell("rsvg-convert -o " + shell_quoted(at(name + ".png")) + " " +
                                        shell_quoted(at(name + ".svg")) + " 2>&1");
    EXPECT_TRUE(drawn) << out;
    auto image = raster::decode_raster(at(name + ".png"), std::uint64_t{1} << 30);
    EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error());
    // Failures here are non-fatal because the function returns a value. The caller gets a default
    // image instead, so it must check the size before reading pixels.
    return image.ok() ? std::move(*image) : raster::Image{};
  }

  // ImageMagick's normalised root-mean-square difference, both laid on white.
  double rmse(const Canvas& source, const std::string& svg, const std::string& name) {
    save_png(source, at(name + "-source.png"));
    render(svg, name);
    // The metric is printed on the error stream, hence the redirection. `ok` is not checked
    // because compare also exits non-zero when the pictures merely differ.
    const auto [out, ok] =
        run_shell("compare -metric RMSE -background white -alpha remove " + shell_quoted(at(name + "-source.png")) +
                  " " + shell_quoted(at(name + ".png")) + " null: 2>&1");
    // The output has the form "1234.5 (0.0188)", and the normalised figure is the one in brackets.
    // `stod` stops at the closing bracket. With no bracket the result is 1.0, the largest
    // difference.
    const auto open = out.find('(');
    EXPECT_NE(open, std::string::npos) << out;
    return open == std::string::npos ? 1.0 : std::stod(out.substr(open + 1));
  }

  testing::ScopedTmpdir dir_{"mph-vexline"};
};

// Default settings with `change` applied on top, so a test names just the fields it cares about.
// An empty function leaves the defaults as they are.
TraceSettings settings(const std::function<void(TraceSettings&)>& change = {}) {
  TraceSettings s;
  if (change) change(s);
  return s;
}

TEST_F(Rendered, EveryModeDrawsThePictureItTraced) {
  // A blue ring around a red disc on white, so holes and their contents meet.
  Canvas c(48, 40, {255, 255, 255, 255});
  c.paint(ring(24, 20, 10, 17), {0, 0, 200});
  c.paint(disc(24, 20, 6), {200, 0, 0});
  struct Case {
    ColorMode colour;
    Hierarchy hierarchy;
    CurveMode curve;
  };
  // Two colour modes, two hierarchies and three curve modes give 12 combinations.
  std::vector<Case> cases;
  for (auto colour : {ColorMode::Color, ColorMode::Binary}) {
    for (auto hierarchy : {Hierarchy::Stacked, Hierarchy::Cutout}) {
      for (auto curve : {CurveMode::Pixel, CurveMode::Polygon, CurveMode::Spline})
        cases.push_back({colour, hierarchy, curve});
    }
  }
  for (const auto& k : cases) {
    const std::string name =
        "mode-" + std::to_string(int(k.colour)) + std::to_string(int(k.hierarchy)) + std::to_string(int(k.curve));
    SCOPED_TRACE(name);
    const std::string svg = trace_to_svg(
        c.pixels(), settings([&](auto& s) { s.color_mode = k.colour, s.hierarchy = k.hierarchy, s.mode = k.curve; }));
    // Fatal on purpose: `substr` in the next check throws if the tag was not found.
    ASSERT_NE(svg.find("<svg "), std::string::npos);
    EXPECT_NE(svg.substr(svg.find("<svg ")).find(R"(width="48" height="40")"), std::string::npos);
    const raster::Image drawn = render(svg, name);
    ASSERT_EQ(drawn.width, 48u);
    ASSERT_EQ(drawn.height, 40u);
    // The row length of 48 is fixed here, which the size assertions just above make valid.
    auto pixel = [&](int x, int y) {
      const std::uint8_t* p = drawn.rgba.data() + (std::size_t(y) * 48 + x) * 4;
      return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const bool binary = k.colour == ColorMode::Binary;
    // The disc's middle, the ring, and the white corner (left undrawn in black and white).
    const auto middle = pixel(24, 20), band = pixel(24, 6), corner = pixel(2, 2);
    if (binary) {
      EXPECT_EQ(middle, (std::array<int, 4>{0, 0, 0, 255}));
      EXPECT_EQ(band, (std::array<int, 4>{0, 0, 0, 255}));
      EXPECT_EQ(corner[3], 0);
    } else {
      EXPECT_EQ(middle, (std::array<int, 4>{200, 0, 0, 255}));
      EXPECT_EQ(band, (std::array<int, 4>{0, 0, 200, 255}));
      EXPECT_EQ(corner, (std::array<int, 4>{255, 255, 255, 255}));
    }
    // Stacked regions are drawn whole; cut-out ones carry their holes as further subpaths.
    const auto ds = paths_of(svg);
    std::size_t most_subpaths = 0;
    for (const auto& d : ds) most_subpaths = std::max(most_subpaths, count_of(d, "M"));
    // Black and white is left out because it paints no white: even when stacked, the gap between
    // ring and disc has to be a real hole in the path.
    if (k.hierarchy == Hierarchy::Stacked && !binary) {
      EXPECT_EQ(most_subpaths, 1u);
    } else {
      EXPECT_GE(most_subpaths, 2u);
    }
    const std::string all = [&] {
      std::string joined;
      for (const auto& d : ds) joined += d;
      return joined;
    }();
    EXPECT_EQ(all.find('C') != std::string::npos, k.curve == CurveMode::Spline);
    // Pixel edges lie on whole coordinates and trailing zeros are dropped, so no decimal point may
    // appear even at the default two places.
    if (k.curve == CurveMode::Pixel) {
      for (const auto& n : numbers_of(svg)) EXPECT_EQ(n.find('.'), std::string::npos) << n;
    }
  }
}

// Stacking is the hard case here. Once the red square's hole is filled nothing painted on top can
// make it see-through again, so the window has to stay open in the path.
TEST_F(Rendered, TransparentPixelsAreNeverDrawn) {
  // A red square with a see-through window holding a green dot, on a see-through ground.
  Canvas c(40, 40, {0, 0, 0, 0});
  c.paint(box(4, 4, 36, 36), {220, 0, 0});
  c.clear(box(12, 12, 28, 28));
  c.paint(box(17, 17, 23, 23), {0, 200, 0});
  for (auto hierarchy : {Hierarchy::Stacked, Hierarchy::Cutout}) {
    for (auto colour : {ColorMode::Color, ColorMode::Binary}) {
      const std::string name = "clear-" + std::to_string(int(hierarchy)) + std::to_string(int(colour));
      SCOPED_TRACE(name);
      const raster::Image drawn = render(
          trace_to_svg(c.pixels(), settings([&](auto& s) { s.hierarchy = hierarchy, s.color_mode = colour; })), name);
      // Stops before the loop indexes into an image that failed to render or has another size.
      ASSERT_EQ(drawn.rgba.size(), c.rgba.size());
      for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
          // A pixel away from every edge: fully transparent in the source is fully transparent drawn.
          bool near_edge = false;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              // At x = 0 the sum wraps as unsigned and turns back into -1 as an int, which the
              // clamp brings to 0. Border pixels are thus compared with themselves.
              const int nx = std::clamp<int>(x + dx, 0, 39), ny = std::clamp<int>(y + dy, 0, 39);
              near_edge = near_edge || c.at(nx, ny)[3] != c.at(x, y)[3];
            }
          }
          // Edge pixels are skipped since smoothing may tint them. In the window, (12, 12) touches
          // the opaque (11, 11) and is skipped, while (13, 13) is checked.
          if (!near_edge && c.at(x, y)[3] == 0) {
            EXPECT_EQ(drawn.rgba[(std::size_t{y} * 40 + x) * 4 + 3], 0) << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(VexlineTrace, RootPrecisionSpecksAndSizes) {
  Canvas c(30, 24, {255, 255, 255, 255});
  c.paint(disc(15, 12, 8), {10, 10, 120});
  const std::string svg = trace_to_svg(c.pixels(), settings());
  // Searching from position 1 passes over a tag at the very start, such as an XML declaration, so
  // the root has to be the second tag.
  EXPECT_TRUE(svg.substr(svg.find('<', 1)).starts_with("<svg "));
  EXPECT_NE(svg.find(R"(<svg width="30" height="24")"), std::string::npos);

  struct Places {
    std::optional<std::uint32_t> precision;
    std::size_t most_decimals;  // every number has at most this many
    bool some_longer_than_two;
  };
  // Without a precision the 99 is in effect no limit; what counts there is that some number has
  // more than two decimals, which shows that nothing was rounded.
  for (const Places& p : {Places{0, 0, false}, Places{2, 2, false}, Places{std::nullopt, 99, true}}) {
    SCOPED_TRACE(p.precision ? std::to_string(*p.precision) : "none");
    const auto numbers =
        numbers_of(trace_to_svg(c.pixels(), settings([&](auto& s) { s.path_precision = p.precision; })));
    // Without this, an empty list would pass the checks in the loop unnoticed.
    ASSERT_FALSE(numbers.empty());
    bool longer = false;
    for (const auto& n : numbers) {
      const auto dot = n.find('.');
      // For "12.25" the dot is at 2 and the length is 5, so 5 - 2 - 1 = 2 decimals.
      const std::size_t decimals = dot == std::string::npos ? 0 : n.size() - dot - 1;
      EXPECT_LE(decimals, p.most_decimals) << n;
      longer = longer || decimals > 2;
      // A small negative coordinate that rounds to zero must lose its sign.
      EXPECT_NE(n, "-0");
    }
    EXPECT_EQ(longer, p.some_longer_than_two);
  }

  // A 2 x 2 dot survives no speckle filter and goes under one of 8.
  Canvas dot(20, 20, {255, 255, 255, 255});
  dot.paint(box(9, 9, 11, 11), {0, 0, 0});
  for (auto colour : {ColorMode::Color, ColorMode::Binary}) {
    const auto kept =
        trace_to_svg(dot.pixels(), settings([&](auto& s) { s.filter_speckle = 0, s.color_mode = colour; }));
    // The dot has 4 pixels, far below the 8 × 8 = 64 a region needs to survive, so it takes its
    // neighbour's colour.
    const auto dropped =
        trace_to_svg(dot.pixels(), settings([&](auto& s) { s.filter_speckle = 8, s.color_mode = colour; }));
    EXPECT_TRUE(fills(kept).contains("#000000"));
    EXPECT_FALSE(fills(dropped).contains("#000000"));
  }

  // One colour is one path; a single pixel traces too.
  EXPECT_EQ(paths_of(trace_to_svg(Canvas(16, 9, {5, 6, 7, 255}).pixels(), settings())).size(), 1u);
  const std::string one = trace_to_svg(Canvas(1, 1, {9, 200, 9, 255}).pixels(), settings());
  EXPECT_NE(one.find(R"(width="1" height="1")"), std::string::npos);
  EXPECT_EQ(paths_of(one).size(), 1u);
  // 9 is 09 and 200 is c8 in hex. Cutting 9 to its top 6 bits would give 8, so the match shows
  // that the fill keeps the pixel's own colour and not a shortened one.
  EXPECT_TRUE(fills(one).contains("#09c809"));
}

TEST(VexlineTrace, SettingsMoveTheOutputTheirWay) {
  const Canvas picture = [] {
    Canvas c = logo(120);
    const Canvas soft = photo(120);
    // The lower band a gradient, so colour settings have something to group.
    for (std::uint32_t y = 95; y < 120; ++y) {
      for (std::uint32_t x = 0; x < 120; ++x) std::copy_n(soft.rgba.data() + (y * 120 + x) * 4, 4, c.at(x, y));
    }
    return c;
  }();
  auto layers = [&](const TraceSettings& s) { return fills(trace_to_svg(picture.pixels(), s)).size(); };
  auto curves = [&](const TraceSettings& s) { return count_of(trace_to_svg(picture.pixels(), s), "C"); };
  auto segments = [&](const TraceSettings& s) { return commands(trace_to_svg(picture.pixels(), s)); };
  // Each case changes one setting and leaves the rest at their defaults, so a difference in the
  // figure comes from that setting.
  struct Case {
    const char* what;
    std::function<void(TraceSettings&, bool)> set;  // low when false, high when true
    std::function<std::size_t(const TraceSettings&)> measure;
    bool grows;  // whether the high setting gives the larger figure
  };
  const Case cases[] = {
      {"colour precision keeps more colours", [](auto& s, bool high) { s.color_precision = high ? 8 : 2; }, layers,
       true},
      {"layer difference flattens", [](auto& s, bool high) { s.layer_difference = high ? 96 : 4; }, layers, false},
      {"corner threshold rounds corners", [](auto& s, bool high) { s.corner_threshold = high ? 150 : 10; }, curves,
       true},
      {"segment length lengthens segments", [](auto& s, bool high) { s.length_threshold = high ? 10 : 3.5; }, segments,
       false},
      {"iterations splice more", [](auto& s, bool high) { s.max_iterations = high ? 20 : 1; }, segments, false},
      {"splice threshold splices more", [](auto& s, bool high) { s.splice_threshold = high ? 120 : 5; }, segments,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceSettings low, high;
    c.set(low, false);
    c.set(high, true);
    const std::size_t at_low = c.measure(low), at_high = c.measure(high);
    // Both comparisons are strict, so a setting that had no effect would fail as well as one
    // working backwards.
    if (c.grows) {
      EXPECT_LT(at_low, at_high);
    } else {
      EXPECT_GT(at_low, at_high);
    }
  }
  // Along the whole range, a larger layer difference never gives more layers.
  std::size_t before = SIZE_MAX;
  for (int difference : {1, 2, 4, 8, 16, 24, 32, 48, 64, 96, 128, 192, 255}) {
    // The speckle filter is off so that merging small regions cannot change the number of colours
    // on its own.
    const std::size_t now = layers(settings([&](auto& s) { s.layer_difference = difference, s.filter_speckle = 0; }));
    EXPECT_LE(now, before) << difference;
    before = now;
  }
  // The same picture always gives the same bytes.
  EXPECT_EQ(trace_to_svg(picture.pixels(), settings()), trace_to_svg(picture.pixels(), settings()));
}

TEST_F(Rendered, FidelityOfTheRenderedTrace) {
  auto preset_of = [](ColorMode mode, std::int32_t precision, std::int32_t corner, std::size_t speckle) {
    return settings([=](auto& s) {
      s.color_mode = mode, s.color_precision = precision, s.corner_threshold = corner, s.filter_speckle = speckle;
    });
  };
  const TraceSettings logo_preset = preset_of(ColorMode::Color, 8, 75, 8);
  TraceSettings logo_polygon = logo_preset;
  logo_polygon.mode = CurveMode::Polygon;
  const TraceSettings bw_preset = preset_of(ColorMode::Binary, 6, 60, 4);
  // No vertex can turn by more than 180 degrees, so with this corner threshold the photo keeps no
  // sharp corners.
  TraceSettings photo_preset = preset_of(ColorMode::Color, 8, 180, 10);
  photo_preset.layer_difference = 48;
  struct Case {
    const char* name;
    Canvas picture;
    TraceSettings with;
    // The highest allowed RMSE on a scale from 0 to 1, so 0.04 is 4% of the full channel range.
    double most;  // 1 where the figure is only reported
  };
  const Case cases[] = {
      {"logo", logo(400), logo_preset, 0.04},
      {"logo-polygon", logo(400), logo_polygon, 0.04},
      {"drawing-bw", drawing(400), bw_preset, 0.05},
      {"photo", photo(400), photo_preset, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save_png(c.picture, at(std::string(c.name) + "-in.png"));
    // Goes through files to cover decoding and writing as well as tracing. A failure here ends the
    // test, so the remaining pictures are not tried.
    ASSERT_TRUE(trace_file(at(std::string(c.name) + "-in.png"), at(std::string(c.name) + "-file.svg"), c.with).ok());
    std::ifstream in(at(std::string(c.name) + "-file.svg"));
    // The extra brackets around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Writes its own source, SVG and PNG under the bare case name, which the "-in" and "-file"
    // names above do not collide with.
    const double figure = rmse(c.picture, svg, c.name);
    RecordProperty(std::string("rmse_") + c.name, std::to_string(figure));
    std::printf("%s: RMSE %.4f\n", c.name, figure);
    EXPECT_LE(figure, c.most);
  }
}

}  // namespace
}  // namespace mph::convert::vexline
