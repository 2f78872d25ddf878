/*
 * Finds the monitor under a point, the overlap of two rectangles and a point's distance to one;
 * integer edges are summed in 64 bits, so a rectangle near the 32-bit limit does not wrap.
 */
#include "platform/geometry.h"

namespace velorin {

std::optional<Monitor> monitor_at(Point point, const std::vector<Monitor>& monitors) {
  for (const Monitor& m : monitors)
    if (rect_contains(m.bounds, point)) return m;
  return std::nullopt;
}

Rect intersect(Rect a, Rect b) {
  const int64_t left = std::max<int64_t>(a.x, b.x);
  const int64_t top = std::max<int64_t>(a.y, b.y);
  const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  // Rectangles that only touch do not meet: x 0 with width 10 beside x 10 gives left 10 and right
  // 10.
  if (right <= left || bottom <= top)
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), 0, 0};
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
              static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

int64_t distance_squared(const Rect& r, int64_t x, int64_t y) {
  // The right edge itself counts as distance 0, though rect_contains excludes it.
  const int64_t dx = std::max<int64_t>({r.x - x, 0, x - (int64_t{r.x} + r.width)});
  const int64_t dy = std::max<int64_t>({r.y - y, 0, y - (int64_t{r.y} + r.height)});
  return dx * dx + dy * dy;
}

}  // namespace velorin
