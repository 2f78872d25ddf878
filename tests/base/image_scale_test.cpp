/*
 * Checks image scaling on pictures of a few pixels whose results can be worked out by hand. Images
 * are built from lists of pixels, scaled, and read back one pixel at a time against a row-by-row
 * list.
 */
#include "base/image_scale.h"

#include <gtest/gtest.h>

#include <vector>

namespace velorin {
namespace {

using Pixel = std::vector<uint8_t>;  // r, g, b, a

// Joins the pixels row by row without checking their number, so the list must hold width * height
// of them.
RgbaImage image_of(size_t width, size_t height, const std::vector<Pixel>& pixels) {
  RgbaImage image{{}, width, height};
  for (const Pixel& p : pixels) image.pixels.insert(image.pixels.end(), p.begin(), p.end());
  return image;
}

Pixel pixel_at(const RgbaImage& image, size_t x, size_t y) {
  const auto at = image.pixels.begin() + static_cast<ptrdiff_t>((y * image.width + x) * 4);
  return Pixel(at, at + 4);
}

// Two reds and two blues average to 127.5 per channel, rounded up to 128. Going from 3 to 2, the
// first new pixel covers one white and half a black: 255 * 1 / 1.5 = 170.
TEST(ScaleRgba, AveragesTheCoveredAreaWeightedByAlpha) {
  const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255}, clear_red{255, 0, 0, 0},
      white{255, 255, 255, 255}, black{0, 0, 0, 255};
  struct Case {
    const char* name;
    RgbaImage source;
    size_t width, height;
    std::vector<Pixel> expected;  // row by row
  } cases[] = {
      {"four opaque pixels to one",
       image_of(2, 2, {red, blue, red, blue}),
       1,
       1,
       {{128, 0, 128, 255}}},
      // A transparent neighbour lends no colour, only its share of the alpha.
      {"transparent beside opaque", image_of(2, 1, {clear_red, blue}), 1, 1, {{0, 0, 255, 128}}},
      {"all transparent", image_of(2, 1, {clear_red, clear_red}), 1, 1, {{0, 0, 0, 0}}},
      // 3 -> 2: each new pixel covers one and a half old ones.
      {"uneven step",
       image_of(3, 1, {white, black, black}),
       2,
       1,
       {{170, 170, 170, 255}, {0, 0, 0, 255}}},
      {"up by three", image_of(1, 1, {blue}), 3, 1, {blue, blue, blue}},
      {"rows and columns apart",
       image_of(2, 2, {white, white, black, black}),
       1,
       2,
       {white, black}},
  };
  for (const Case& c : cases) {
    auto scaled = scale_rgba(c.source, c.width, c.height);
    ASSERT_TRUE(scaled) << c.name;
    ASSERT_EQ(scaled->width, c.width) << c.name;
    ASSERT_EQ(scaled->height, c.height) << c.name;
    // Confirms the buffer matches the stated size before pixel_at reads from it unchecked.
    ASSERT_TRUE(is_well_formed(*scaled)) << c.name;
    for (size_t y = 0; y < c.height; ++y)
      for (size_t x = 0; x < c.width; ++x)
        EXPECT_EQ(pixel_at(*scaled, x, y), c.expected[y * c.width + x])
            << c.name << " at " << x << "," << y;
  }
}

// Low alpha makes this strict: weighting colour 3 by alpha 4 and rounding to a byte would give 0
// and lose the colour.
TEST(ScaleRgba, TheSameSizeKeepsEveryByte) {
  const RgbaImage image = image_of(2, 1, {{1, 2, 3, 4}, {250, 251, 252, 253}});
  EXPECT_EQ(scale_rgba(image, 2, 1), image);
}

// Covers a buffer one byte short, a zero width and a side one past the limit, each refused with an
// empty result.
TEST(ScaleRgba, RefusesABrokenImageOrSize) {
  const RgbaImage good = image_of(1, 1, {{1, 2, 3, 255}});
  RgbaImage short_buffer = good;
  short_buffer.pixels.pop_back();
  EXPECT_FALSE(scale_rgba(short_buffer, 1, 1));
  EXPECT_FALSE(scale_rgba(good, 0, 4));
  EXPECT_FALSE(scale_rgba(good, kMaxImageSide + 1, 1));
}

}  // namespace
}  // namespace velorin
