#pragma once
#include <cstdint>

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

}  // namespace velorin
