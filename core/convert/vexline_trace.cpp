#include "core/convert/vexline_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>
#include <numbers>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/fd.h"
#include "core/convert/raster_decoders.h"

namespace mph::convert::vexline {
namespace {

// A pixel's layer; transparent pixels are never drawn, never take a colour and never lend one.
constexpr std::int32_t kTransparent = -1;

struct Layer {
  std::array<std::uint8_t, 3> rgb{};
  bool drawn = true;
};

// Red, green and blue sums of a group of pixels, for its mean colour.
struct Tally {
  std::uint64_t count = 0;
  std::uint64_t r = 0, g = 0, b = 0;
  std::int32_t layer = 0;
  void add(const std::uint8_t* px) {
    ++count;
    r += px[0];
    g += px[1];
    b += px[2];
  }
  std::array<std::uint8_t, 3> mean() const {
    auto m = [&](std::uint64_t sum) { return static_cast<std::uint8_t>((sum + count / 2) / count); };
    return {m(r), m(g), m(b)};
  }
};

bool opaque(const std::uint8_t* px) { return px[3] >= 128; }

// Every pixel's layer index (or kTransparent), and the layers.
struct Layering {
  // Every entry is written before it is read, so the pages are not cleared first.
  std::unique_ptr<std::int32_t[]> label;
  std::vector<Layer> layers;
};

Layering binary_layers(Pixels pixels) {
  const std::size_t count = std::size_t{pixels.width} * pixels.height;
  Layering out{std::unique_ptr<std::int32_t[]>(new std::int32_t[count]),
               {Layer{{0, 0, 0}, true}, Layer{{255, 255, 255}, false}}};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* px = pixels.rgba + i * 4;
    const unsigned luma = (299U * px[0] + 587U * px[1] + 114U * px[2]) / 1000U;
    out.label[i] = !opaque(px) ? kTransparent : luma < 128 ? 0 : 1;
  }
  return out;
}

// Colours cut to the kept bits are grouped most common first: each joins the nearest earlier leader within
// the layer difference, or leads a layer of its own. A larger difference lets every colour join at least
// the leaders it joined before, so it never makes more layers on the same picture.
Layering color_layers(Pixels pixels, const TraceSettings& settings) {
  const std::size_t count = std::size_t{pixels.width} * pixels.height;
  const int shift = 8 - std::clamp(settings.color_precision, 1, 8);
  Layering out{std::unique_ptr<std::int32_t[]>(new std::int32_t[count]), {}};
  std::unordered_map<std::uint32_t, Tally> buckets;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* px = pixels.rgba + i * 4;
    if (!opaque(px)) {
      out.label[i] = kTransparent;
      continue;
    }
    const std::uint32_t key =
        (std::uint32_t{px[0]} >> shift) << 16 | (std::uint32_t{px[1]} >> shift) << 8 | (std::uint32_t{px[2]} >> shift);
    out.label[i] = static_cast<std::int32_t>(key);
    buckets[key].add(px);
  }
  std::vector<std::pair<std::uint32_t, Tally*>> order;
  order.reserve(buckets.size());
  for (auto& [key, tally] : buckets) order.emplace_back(key, &tally);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.second->count != b.second->count ? a.second->count > b.second->count : a.first < b.first;
  });

  const int difference = std::max(settings.layer_difference, 1);
  const int cell = difference + 1;
  std::unordered_map<std::uint32_t, std::vector<std::int32_t>> grid;
  auto cell_key = [](int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
  };
  std::vector<std::array<std::uint8_t, 3>> leaders;
  std::vector<Tally> sums;
  for (auto& [key, tally] : order) {
    const auto colour = tally->mean();
    const int cr = colour[0] / cell, cg = colour[1] / cell, cb = colour[2] / cell;
    std::int32_t best = -1;
    int best_distance = difference + 1;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dg = -1; dg <= 1; ++dg) {
        for (int db = -1; db <= 1; ++db) {
          if (cr + dr < 0 || cg + dg < 0 || cb + db < 0) continue;
          const auto found = grid.find(cell_key(cr + dr, cg + dg, cb + db));
          if (found == grid.end()) continue;
          for (const std::int32_t layer : found->second) {
            const auto& leader = leaders[static_cast<std::size_t>(layer)];
            const int distance = std::max(
                {std::abs(leader[0] - colour[0]), std::abs(leader[1] - colour[1]), std::abs(leader[2] - colour[2])});
            if (distance < best_distance || (distance == best_distance && layer < best)) {
              best = layer;
              best_distance = distance;
            }
          }
        }
      }
    }
    if (best < 0) {
      best = static_cast<std::int32_t>(leaders.size());
      leaders.push_back(colour);
      sums.emplace_back();
      grid[cell_key(cr, cg, cb)].push_back(best);
    }
    Tally& sum = sums[static_cast<std::size_t>(best)];
    sum.count += tally->count;
    sum.r += tally->r;
    sum.g += tally->g;
    sum.b += tally->b;
    tally->layer = best;
  }
  for (const Tally& sum : sums) out.layers.push_back(Layer{sum.mean(), true});
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t& label = out.label[i];
    if (label != kTransparent) label = buckets.find(static_cast<std::uint32_t>(label))->second.layer;
  }
  return out;
}

// ——— Regions: four-connected pixels of one layer ———

struct Region {
  std::int32_t layer = 0;
  std::uint64_t area = 0;
  std::uint32_t first = 0;  // a pixel of it, to walk it from
  bool alive = true;
};

class Regions {
 public:
  // Runs of one layer along each row join the runs they touch in the row above. Ids then go out in the
  // order of each region's first pixel, top to bottom and left to right. The ids take the labels' place:
  // once the runs are read the labels are not needed, and a picture's worth of fresh memory costs more to
  // touch than the whole labelling.
  Regions(std::uint32_t width, std::uint32_t height, std::unique_ptr<std::int32_t[]> labels)
      : width_(width), height_(height), size_(std::size_t{width} * height), id_(std::move(labels)) {
    const std::int32_t* label = id_.get();
    struct Run {
      std::uint32_t x0, x1, node;
      std::int32_t layer;
    };
    std::vector<Run> runs;
    std::vector<std::size_t> row_begin;
    std::vector<std::uint32_t> parent;
    auto root = [&](std::uint32_t n) {
      while (parent[n] != n) n = parent[n] = parent[parent[n]];
      return n;
    };
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::int32_t* row = label + std::size_t{y} * width;
      row_begin.push_back(runs.size());
      for (std::uint32_t x = 0; x < width;) {
        std::uint32_t end = x + 1;
        while (end < width && row[end] == row[x]) ++end;
        const auto node = static_cast<std::uint32_t>(parent.size());
        parent.push_back(node);
        runs.push_back({x, end, node, row[x]});
        x = end;
      }
      if (y == 0) continue;
      std::size_t above = row_begin[y - 1];
      const std::size_t above_end = row_begin[y];
      for (std::size_t r = above_end; r < runs.size(); ++r) {
        const Run& run = runs[r];
        while (above < above_end && runs[above].x1 <= run.x0) ++above;
        for (std::size_t k = above; k < above_end && runs[k].x0 < run.x1; ++k) {
          if (runs[k].layer != run.layer) continue;
          const std::uint32_t a = root(run.node), b = root(runs[k].node);
          if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
      }
    }
    row_begin.push_back(runs.size());
    std::vector<std::int32_t> region_of(parent.size(), -1);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::size_t r = row_begin[y]; r < row_begin[y + 1]; ++r) {
        const Run& run = runs[r];
        std::int32_t& region = region_of[root(run.node)];
        const std::size_t first = std::size_t{y} * width + run.x0;
        if (region < 0) {
          region = static_cast<std::int32_t>(regions_.size());
          regions_.push_back(Region{run.layer, 0, static_cast<std::uint32_t>(first), true});
        }
        regions_[static_cast<std::size_t>(region)].area += run.x1 - run.x0;
        std::fill(id_.get() + first, id_.get() + first + (run.x1 - run.x0), region);
      }
    }
  }

  // Regions of fewer than `minimum` pixels join the largest region beside them, smallest first. Transparent
  // regions stay as they are; a speck with only transparency around it is dropped into it.
  void absorb_specks(std::uint64_t minimum) {
    std::vector<std::int32_t> specks;
    for (std::size_t r = 0; r < regions_.size(); ++r) {
      if (regions_[r].area < minimum && regions_[r].layer != kTransparent)
        specks.push_back(static_cast<std::int32_t>(r));
    }
    std::stable_sort(specks.begin(), specks.end(),
                     [&](std::int32_t a, std::int32_t b) { return regions_[a].area < regions_[b].area; });
    std::vector<std::uint32_t> members;
    for (const std::int32_t speck : specks) {
      Region& region = regions_[static_cast<std::size_t>(speck)];
      if (!region.alive || region.area >= minimum) continue;
      members.clear();
      std::int32_t into = -1;
      collect(speck, members, [&](std::int32_t beside) {
        const Region& other = regions_[static_cast<std::size_t>(beside)];
        if (into < 0 || other.area > regions_[static_cast<std::size_t>(into)].area ||
            (other.area == regions_[static_cast<std::size_t>(into)].area && beside < into)) {
          into = beside;
        }
      });
      if (into < 0) continue;  // the whole picture
      for (const std::uint32_t p : members) id_[p] = into;
      regions_[static_cast<std::size_t>(into)].area += region.area;
      region.alive = false;
    }
  }

  std::int32_t at(std::uint32_t x, std::uint32_t y) const { return id_[std::size_t{y} * width_ + x]; }
  std::int32_t at_or_outside(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return -1;
    return id_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
  }
  const std::vector<Region>& all() const { return regions_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  template <class F>
  void for_neighbours(std::uint32_t p, F&& visit) const {
    const std::uint32_t x = p % width_;
    if (x > 0) visit(p - 1);
    if (x + 1 < width_) visit(p + 1);
    if (p >= width_) visit(p - width_);
    if (p + width_ < size_) visit(p + width_);
  }

  // The region's pixels into `members`, each other region touching it once or more into `beside`.
  template <class F>
  void collect(std::int32_t region, std::vector<std::uint32_t>& members, F&& beside) {
    const std::uint32_t start = regions_[static_cast<std::size_t>(region)].first;
    members.push_back(start);
    std::size_t next = 0;
    // Marking by a temporary id keeps the walk linear without a second per-pixel array.
    const std::int32_t mark = -2 - region;
    id_[start] = mark;
    while (next < members.size()) {
      const std::uint32_t p = members[next++];
      for_neighbours(p, [&](std::uint32_t q) {
        if (id_[q] == region) {
          id_[q] = mark;
          members.push_back(q);
        } else if (id_[q] != mark) {
          beside(id_[q]);
        }
      });
    }
    for (const std::uint32_t p : members) id_[p] = region;
  }

  std::uint32_t width_, height_;
  std::size_t size_;
  std::unique_ptr<std::int32_t[]> id_;
  std::vector<Region> regions_;
};

// ——— Outlines: closed walks along pixel edges, the region on the right ———

struct Point {
  double x, y;
};

struct Loop {
  std::int32_t region;
  std::vector<Point> corners;  // where the walk turns, on whole pixel corners
  std::int64_t twice_area;     // positive for a region's outer edge, negative for a hole
};

enum Side : std::uint8_t { kTop = 1, kRight = 2, kBottom = 4, kLeft = 8 };

// East, south, west, north, with y growing downwards.
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};

std::vector<Loop> outline(const Regions& regions, const std::vector<bool>& wanted) {
  const std::uint32_t width = regions.width(), height = regions.height();
  std::vector<std::uint8_t> walked(std::size_t{width} * height, 0);
  std::vector<Loop> loops;
  auto walk = [&](std::int32_t region, std::int64_t sx, std::int64_t sy, int start_direction) {
    Loop loop{region, {}, 0};
    std::int64_t x = sx, y = sy;
    int d = start_direction;
    loop.corners.push_back({static_cast<double>(x), static_cast<double>(y)});
    for (;;) {
      // The pixel on the right of the edge about to be walked, and its side.
      std::int64_t px = 0, py = 0;
      Side side = kTop;
      switch (d) {
        case 0: px = x, py = y, side = kTop; break;
        case 1: px = x - 1, py = y, side = kRight; break;
        case 2: px = x - 1, py = y - 1, side = kBottom; break;
        default: px = x, py = y - 1, side = kLeft; break;
      }
      walked[static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)] |= side;
      x += kDx[d];
      y += kDy[d];
      std::int64_t rx = 0, ry = 0, lx = 0, ly = 0;  // ahead on the right, ahead on the left
      switch (d) {
        case 0: rx = x, ry = y, lx = x, ly = y - 1; break;
        case 1: rx = x - 1, ry = y, lx = x, ly = y; break;
        case 2: rx = x - 1, ry = y - 1, lx = x - 1, ly = y; break;
        default: rx = x, ry = y - 1, lx = x - 1, ly = y - 1; break;
      }
      int turn = d;
      if (regions.at_or_outside(rx, ry) != region) {
        turn = (d + 1) % 4;
      } else if (regions.at_or_outside(lx, ly) == region) {
        turn = (d + 3) % 4;
      }
      if (x == sx && y == sy && turn == start_direction) break;
      if (turn != d) loop.corners.push_back({static_cast<double>(x), static_cast<double>(y)});
      d = turn;
    }
    const std::size_t n = loop.corners.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point& a = loop.corners[i];
      const Point& b = loop.corners[(i + 1) % n];
      loop.twice_area += static_cast<std::int64_t>(a.x * b.y - b.x * a.y);
    }
    loops.push_back(std::move(loop));
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Most pixels lie inside their region, with no edge above or below to start a walk from.
      const std::int32_t region = regions.at(x, y);
      const bool top = regions.at_or_outside(x, std::int64_t{y} - 1) != region;
      const bool bottom = regions.at_or_outside(x, std::int64_t{y} + 1) != region;
      if ((!top && !bottom) || !wanted[static_cast<std::size_t>(region)]) continue;
      if (top && !(walked[std::size_t{y} * width + x] & kTop)) walk(region, x, y, 0);
      if (bottom && !(walked[std::size_t{y} * width + x] & kBottom)) {
        walk(region, std::int64_t{x} + 1, std::int64_t{y} + 1, 2);
      }
    }
  }
  return loops;
}

// ——— Fitting ———

// The middle of every unit edge: a staircase's middles lie on the line it stands for.
std::vector<Point> edge_middles(const std::vector<Point>& corners) {
  std::vector<Point> middles;
  const std::size_t n = corners.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = corners[i];
    const Point& b = corners[(i + 1) % n];
    const double dx = b.x > a.x ? 1 : b.x < a.x ? -1 : 0;
    const double dy = b.y > a.y ? 1 : b.y < a.y ? -1 : 0;
    const auto steps = static_cast<std::int64_t>(std::abs(b.x - a.x) + std::abs(b.y - a.y));
    for (std::int64_t k = 0; k < steps; ++k) {
      middles.push_back({a.x + dx * (static_cast<double>(k) + 0.5), a.y + dy * (static_cast<double>(k) + 0.5)});
    }
  }
  return middles;
}

double distance_to_line(const Point& p, const Point& a, const Point& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  if (length == 0) return std::hypot(p.x - a.x, p.y - a.y);
  return std::abs(dx * (a.y - p.y) - dy * (a.x - p.x)) / length;
}

// Straight lines that stay within `tolerance` of every point, by splitting at the farthest point.
std::vector<Point> simplify(const std::vector<Point>& points, double tolerance) {
  const std::size_t n = points.size();
  if (n < 4) return points;
  std::size_t far = 0;
  double far_distance = -1;
  for (std::size_t i = 1; i < n; ++i) {
    const double distance = std::hypot(points[i].x - points[0].x, points[i].y - points[0].y);
    if (distance > far_distance) far = i, far_distance = distance;
  }
  std::vector<bool> keep(n, false);
  keep[0] = keep[far] = true;
  std::vector<std::pair<std::size_t, std::size_t>> spans{{0, far}, {far, n}};
  while (!spans.empty()) {
    const auto [from, to] = spans.back();
    spans.pop_back();
    if (to - from < 2) continue;
    const Point& a = points[from];
    const Point& b = points[to % n];
    std::size_t worst = from;
    double worst_distance = tolerance;
    for (std::size_t i = from + 1; i < to; ++i) {
      const double distance = distance_to_line(points[i], a, b);
      if (distance > worst_distance) worst = i, worst_distance = distance;
    }
    if (worst == from) continue;
    keep[worst] = true;
    spans.emplace_back(from, worst);
    spans.emplace_back(worst, to);
  }
  std::vector<Point> kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) kept.push_back(points[i]);
  }
  return kept;
}

// How far the outline turns at `at`, in degrees: 0 straight on, 180 straight back.
double turn_degrees(const Point& before, const Point& at, const Point& after) {
  const double ax = at.x - before.x, ay = at.y - before.y;
  const double bx = after.x - at.x, by = after.y - at.y;
  const double angle = std::atan2(ax * by - ay * bx, ax * bx + ay * by);
  return std::abs(angle) * 180.0 / std::numbers::pi;
}

struct Vertex {
  Point p;
  bool corner;
};

std::vector<Vertex> splice(std::vector<Vertex> vertices, const TraceSettings& settings) {
  // Splicing never moves the outline more than a pixel from where the polygon had it.
  constexpr double kDrift = 1.0;
  for (std::size_t pass = 0; pass < settings.max_iterations && vertices.size() > 3; ++pass) {
    const std::size_t n = vertices.size();
    std::vector<bool> gone(n, false);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (vertices[i].corner || gone[(i + n - 1) % n]) continue;
      if (n - std::count(gone.begin(), gone.end(), true) <= 3) break;
      const Point& before = vertices[(i + n - 1) % n].p;
      const Point& at = vertices[i].p;
      const Point& after = vertices[(i + 1) % n].p;
      const double shorter =
          std::min(std::hypot(at.x - before.x, at.y - before.y), std::hypot(after.x - at.x, after.y - at.y));
      if (shorter < settings.length_threshold && turn_degrees(before, at, after) < settings.splice_threshold &&
          distance_to_line(at, before, after) <= kDrift) {
        gone[i] = true;
        any = true;
        ++i;  // its neighbour keeps its place this pass
      }
    }
    if (!any) break;
    std::vector<Vertex> kept;
    for (std::size_t i = 0; i < n; ++i) {
      if (!gone[i]) kept.push_back(vertices[i]);
    }
    vertices = std::move(kept);
  }
  return vertices;
}

// ——— Writing ———

class PathWriter {
 public:
  PathWriter(std::string& out, std::optional<std::uint32_t> precision) : out_(out), precision_(precision) {}

  void number(double value) {
    char buffer[64];
    std::to_chars_result done{};
    if (precision_) {
      done =
          std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, static_cast<int>(*precision_));
    } else {
      done = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    std::string_view text(buffer, static_cast<std::size_t>(done.ptr - buffer));
    if (precision_ && text.find('.') != std::string_view::npos) {
      while (text.back() == '0') text.remove_suffix(1);
      if (text.back() == '.') text.remove_suffix(1);
    }
    if (text == "-0") text = "0";
    out_.append(text);
  }

  void command(char letter, std::initializer_list<Point> points) {
    out_.push_back(letter);
    bool first = true;
    for (const Point& p : points) {
      if (!first) out_.push_back(' ');
      first = false;
      number(p.x);
      out_.push_back(' ');
      number(p.y);
    }
  }

  void close() { out_.push_back('Z'); }

 private:
  std::string& out_;
  std::optional<std::uint32_t> precision_;
};

void write_loop(PathWriter& path, const Loop& loop, const TraceSettings& settings) {
  if (settings.mode == CurveMode::Pixel) {
    path.command('M', {loop.corners[0]});
    for (std::size_t i = 1; i < loop.corners.size(); ++i) path.command('L', {loop.corners[i]});
    path.close();
    return;
  }
  constexpr double kTolerance = 0.75;
  const std::vector<Point> polygon = simplify(edge_middles(loop.corners), kTolerance);
  if (settings.mode == CurveMode::Polygon || polygon.size() < 3) {
    path.command('M', {polygon[0]});
    for (std::size_t i = 1; i < polygon.size(); ++i) path.command('L', {polygon[i]});
    path.close();
    return;
  }
  std::vector<Vertex> vertices;
  const std::size_t count = polygon.size();
  for (std::size_t i = 0; i < count; ++i) {
    const double turn = turn_degrees(polygon[(i + count - 1) % count], polygon[i], polygon[(i + 1) % count]);
    vertices.push_back({polygon[i], turn > settings.corner_threshold});
  }
  vertices = splice(std::move(vertices), settings);
  const std::size_t n = vertices.size();
  // A smooth vertex is rounded over at most the segment length on either side, never past the middle of
  // an edge: the parabola from a point before it to a point after it, with the vertex as its control point,
  // written in its cubic form. Long edges stay straight between the roundings.
  const double reach = settings.length_threshold;
  auto toward = [](const Point& from, const Point& to, double distance) {
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    if (length == 0) return from;
    return Point{from.x + (to.x - from.x) * distance / length, from.y + (to.y - from.y) * distance / length};
  };
  auto rounding = [&](std::size_t i) {
    const Point& before = vertices[(i + n - 1) % n].p;
    const Point& at = vertices[i].p;
    const Point& after = vertices[(i + 1) % n].p;
    const double t = std::min(
        {reach, std::hypot(at.x - before.x, at.y - before.y) / 2, std::hypot(after.x - at.x, after.y - at.y) / 2});
    return std::pair<Point, Point>{toward(at, before, t), toward(at, after, t)};
  };
  const Point start = vertices[0].corner ? vertices[0].p : rounding(0).first;
  path.command('M', {start});
  for (std::size_t i = 0; i < n; ++i) {
    const Point& v = vertices[i].p;
    if (vertices[i].corner) {
      if (i > 0) path.command('L', {v});
      continue;
    }
    const auto [from, to] = rounding(i);
    if (i > 0) path.command('L', {from});
    const Point c1{from.x + (v.x - from.x) * 2 / 3, from.y + (v.y - from.y) * 2 / 3};
    const Point c2{to.x + (v.x - to.x) * 2 / 3, to.y + (v.y - to.y) * 2 / 3};
    path.command('C', {c1, c2, to});
  }
  path.close();
}

std::string hex(const std::array<std::uint8_t, 3>& rgb) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "#";
  for (const std::uint8_t c : rgb) {
    text.push_back(kDigits[c >> 4]);
    text.push_back(kDigits[c & 15]);
  }
  return text;
}

}  // namespace

std::string trace_to_svg(Pixels pixels, const TraceSettings& settings) {
  const bool binary = settings.color_mode == ColorMode::Binary;
  Layering layering = binary ? binary_layers(pixels) : color_layers(pixels, settings);
  Regions regions(pixels.width, pixels.height, std::move(layering.label));
  const std::uint64_t speck = std::uint64_t{settings.filter_speckle} * settings.filter_speckle;
  if (speck > 0) regions.absorb_specks(speck);

  const auto& all = regions.all();
  auto drawn = [&](const Region& region) {
    return region.alive && region.layer != kTransparent &&
           layering.layers[static_cast<std::size_t>(region.layer)].drawn;
  };
  // Stacked regions are drawn whole, so what lies in their holes must be on top or cut away: transparency
  // inside them is cut away by clipping everything to the picture less its transparent regions.
  const bool stacked = !binary && settings.hierarchy == Hierarchy::Stacked;
  bool any_transparent = false;
  std::vector<bool> wanted(all.size(), false);
  for (std::size_t r = 0; r < all.size(); ++r) {
    const bool transparent = all[r].alive && all[r].layer == kTransparent;
    any_transparent = any_transparent || transparent;
    wanted[r] = drawn(all[r]) || (stacked && transparent);
  }
  std::vector<Loop> loops = outline(regions, wanted);

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg width=\"" + std::to_string(pixels.width) +
                    "\" height=\"" + std::to_string(pixels.height) +
                    "\" xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">\n";
  PathWriter path(svg, settings.path_precision);
  const bool clip = stacked && any_transparent;
  if (clip) {
    svg += "<defs><clipPath id=\"opaque\"><path clip-rule=\"evenodd\" d=\"";
    path.command('M', {
                          {0, 0},
                      });
    path.command('L', {{static_cast<double>(pixels.width), 0}});
    path.command('L', {{static_cast<double>(pixels.width), static_cast<double>(pixels.height)}});
    path.command('L', {{0, static_cast<double>(pixels.height)}});
    path.close();
    for (const Loop& loop : loops) {
      if (all[static_cast<std::size_t>(loop.region)].layer == kTransparent) write_loop(path, loop, settings);
    }
    svg += "\"/></clipPath></defs>\n<g clip-path=\"url(#opaque)\">\n";
  }
  if (stacked) {
    // Outer edges only, the largest enclosed area first: whatever sits in a hole encloses less.
    std::vector<const Loop*> outer;
    for (const Loop& loop : loops) {
      if (loop.twice_area > 0 && drawn(all[static_cast<std::size_t>(loop.region)])) outer.push_back(&loop);
    }
    std::stable_sort(outer.begin(), outer.end(),
                     [](const Loop* a, const Loop* b) { return a->twice_area > b->twice_area; });
    for (const Loop* loop : outer) {
      const auto& layer = layering.layers[static_cast<std::size_t>(all[static_cast<std::size_t>(loop->region)].layer)];
      svg += "<path fill=\"" + hex(layer.rgb) + "\" d=\"";
      write_loop(path, *loop, settings);
      svg += "\"/>\n";
    }
  } else {
    // One path a layer, holes cut out by the even-odd rule, layers in the order they were found.
    std::vector<std::vector<const Loop*>> by_layer(layering.layers.size());
    for (const Loop& loop : loops) {
      const Region& region = all[static_cast<std::size_t>(loop.region)];
      if (drawn(region)) by_layer[static_cast<std::size_t>(region.layer)].push_back(&loop);
    }
    for (std::size_t layer = 0; layer < by_layer.size(); ++layer) {
      if (by_layer[layer].empty()) continue;
      svg += "<path fill=\"" + hex(layering.layers[layer].rgb) + "\" fill-rule=\"evenodd\" d=\"";
      for (const Loop* loop : by_layer[layer]) write_loop(path, *loop, settings);
      svg += "\"/>\n";
    }
  }
  if (clip) svg += "</g>\n";
  svg += "</svg>\n";
  return svg;
}

Result<void> trace_file(const std::string& input, const std::string& output, const TraceSettings& settings) {
  auto image = raster::decode_raster(input, std::uint64_t{1} << 40);
  if (!image) return image.failure();
  const std::string svg = trace_to_svg(Pixels{image->rgba.data(), image->width, image->height}, settings);
  if (const int code = write_whole_file(output, svg); code != 0) return os_failure(code);
  return {};
}

}  // namespace mph::convert::vexline
