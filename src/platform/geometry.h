#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace velorin {

// Physical pixels unless a name says otherwise.
struct Point {
  double x = 0;
  double y = 0;
};
struct Position {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Position&) const = default;
};
struct Size {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};
struct Monitor {
  Rect bounds;
  Rect work_area;  // the monitor without panels and docks
  double scale = 1.0;
};

// Coordinates reach 32 bits by saturating at the ends of the range, never by wrapping: a
// window placed past the edge of the range stays at the edge. NaN gives 0, and a fraction is
// cut toward zero (round first where the nearest pixel is meant).
inline int32_t saturate_to_int32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
inline int32_t saturate_to_int32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Whether the point lies in the rectangle: its left and top edges are in, its right and bottom
// edges belong to the next rectangle, so a point on a border between two monitors is on one.
inline bool rect_contains(const Rect& r, Point p) {
  return r.x <= p.x && p.x < static_cast<double>(r.x) + r.width && r.y <= p.y &&
         p.y < static_cast<double>(r.y) + r.height;
}

// The first monitor whose rectangle holds the point (right and bottom edges excluded).
std::optional<Monitor> monitor_at(Point point, const std::vector<Monitor>& monitors);

// The overlap of two rectangles; zero width and height when they do not meet.
Rect intersect(Rect a, Rect b);

// Squared distance from a point to the nearest point of a rectangle; 0 inside it.
int64_t distance_squared(const Rect& r, int64_t x, int64_t y);

}  // namespace velorin
