/*
 * Checks the number and rectangle helpers at their limits. saturate_to_int32, for doubles and for
 * 64-bit integers, must clamp where a plain cast would overflow, and rect_contains must work out
 * edges that do not fit in 32 bits.
 */
#include "platform/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velorin {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(Geometry, DoublesSaturateAtTheEndsOfTheRangeAndCutFractionsTowardZero) {
  struct Case {
    double value;
    int32_t expected;
  };
  // A double holds each 32-bit integer exactly, so 2147483646.0 must come back unclamped as kMax -
  // 1, while 2147483647.5 stops at kMax. Infinities go to the end of their sign, and NaN, which
  // has no nearest end, gives 0.
  const Case cases[] = {
      {0.0, 0},
      {41.9, 41},
      {-41.9, -41},
      {2147483646.0, kMax - 1},
      {2147483647.0, kMax},
      {2147483647.5, kMax},
      {1e12, kMax},
      {-2147483648.0, kMin},
      {-2147483648.5, kMin},
      {-1e12, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(saturate_to_int32(c.value), c.expected) << "value " << c.value;
}

TEST(Geometry, WideIntegersSaturateAtTheEndsOfTheRange) {
  struct Case {
    int64_t value;
    int32_t expected;
  };
  // The braces widen kMax and kMin before the arithmetic; adding 1 to a plain int32_t kMax would
  // overflow in the test itself.
  const Case cases[] = {
      {0, 0},
      {-5, -5},
      {int64_t{kMax}, kMax},
      {int64_t{kMax} + 1, kMax},
      {int64_t{kMax} + kMax, kMax},
      {int64_t{kMin}, kMin},
      {int64_t{kMin} - 1, kMin},
      {std::numeric_limits<int64_t>::max(), kMax},
      {std::numeric_limits<int64_t>::min(), kMin},
  };
  for (const Case& c : cases)
    EXPECT_EQ(saturate_to_int32(c.value), c.expected) << "value " << c.value;
}

TEST(Geometry, ARectangleHoldsItsLeftAndTopEdgesButNotItsRightAndBottom) {
  const Rect r{-100, 50, 200, 100};  // x from -100 to 100, y from 50 to 150
  struct Case {
    Point p;
    bool inside;
  };
  // Half-open edges give a point on a shared border to just one of two adjoining rectangles. A NaN
  // coordinate is inside nothing.
  const Case cases[] = {
      {{0, 100}, true},       {{-100, 50}, true},  // top-left corner
      {{99.5, 149.5}, true},                       // just inside the far corner
      {{100, 100}, false},                         // right edge: the next rectangle's
      {{0, 150}, false},                           // bottom edge
      {{-100.5, 100}, false}, {{0, 49.9}, false}, {{std::nan(""), 100}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(rect_contains(r, c.p), c.inside) << c.p.x << "," << c.p.y;

  // Edges reaching past 32 bits are computed without wrapping.
  const Rect far{kMax - 10, kMin, 100, 100};
  // The right edge lies at kMax - 10 + 100 = kMax + 90, so kMax + 50 is inside and kMax + 90 falls
  // on the excluded edge.
  EXPECT_TRUE(rect_contains(far, Point{double(kMax) + 50, double(kMin) + 1}));
  EXPECT_FALSE(rect_contains(far, Point{double(kMax) + 90, double(kMin) + 1}));
  EXPECT_FALSE(rect_contains(Rect{0, 0, 0, 10}, Point{0, 5}));  // an empty rectangle holds nothing
}

}  // namespace
}  // namespace velorin
