/*
 * Tests the path from a rectangle on the screen to a Base64 PNG: the size arithmetic, a single
 * halving, the read clipped to the screen and its monitors, and the whole chain including the wait
 * for a picker window. The capture tests run on a fake screen that computes a pixel from its root
 * coordinates, so a shifted read shows up as wrong colours. The fake also logs its reads and
 * waits, which lets a test prove that the screen was left unread or that a wait came before the
 * read.
 */
#include "pipeline/screen_area.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/image_codec.h"

namespace velorin {
namespace {

// A screen whose every pixel tells where it is: red = x, green = y, blue = x + y (mod 256).
class PatternScreen final : public ScreenCapture {
 public:
  explicit PatternScreen(Rect bounds) : bounds_(bounds) {}
  // Does not clip to bounds_: an area reaching outside still gets pattern pixels instead of an
  // error. Tests that care about clipping therefore look at `asked` or at the resulting pixels.
  Result<Image> capture(Rect area) override {
    asked.push_back(area);
    Image image{area.width, area.height, {}};
    for (int32_t y = area.y; y < area.y + area.height; ++y)
      for (int32_t x = area.x; x < area.x + area.width; ++x) {
        const auto px = pixel(x, y);
        // The fourth byte is deliberately neither 0 nor 255, so a copy that carried it into the
        // result could not pass for opaque.
        image.rgba.append(
            {static_cast<char>(px[0]), static_cast<char>(px[1]), static_cast<char>(px[2]), '\x7f'});
      }
    return image;
  }
  Result<Rect> screen_bounds() override { return bounds_; }
  bool composited() override { return true; }
  bool wait_until_unmapped(NativeWindow window, Duration limit) override {
    waits.push_back({window, limit, asked.size()});
    return leaves;
  }
  static std::array<uint8_t, 3> pixel(int32_t x, int32_t y) {
    // The casts keep the low eight bits, so the pattern repeats every 256 pixels along either
    // axis; a shift of exactly 256 would go unnoticed.
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y)};
  }
  std::vector<Rect> asked;
  struct Wait {
    NativeWindow window;
    Duration limit;
    size_t reads_before;  // screen reads made before the wait
  };
  std::vector<Wait> waits;
  bool leaves = true;  // whether a waited-for window leaves the screen

 private:
  Rect bounds_;
};

Monitor monitor(Rect r) {
  return Monitor{r, r, 1.0};
}

TEST(ScreenArea, HalvesUntilTheLongerSideFitsAndKeepsEverySideAPixel) {
  // A longer side of exactly 2000 is left alone, and each halving rounds down: 4002 x 10 goes to
  // 2001 x 5, still too long, then to 1000 x 2. A side that has come down to 1 stays there: 16004
  // x 4 passes 8002 x 2 and 4001 x 1 and ends at 2000 x 1.
  const std::pair<Size, Size> cases[] = {
      {{4, 4}, {4, 4}},
      {{2000, 2000}, {2000, 2000}},
      {{2001, 10}, {1000, 5}},
      {{4000, 2500}, {2000, 1250}},
      {{4001, 10}, {2000, 5}},
      {{4002, 10}, {1000, 2}},
      {{8003, 4}, {2000, 1}},
      {{8001, 4001}, {2000, 1000}},
      {{10, 4001}, {5, 2000}},
      // Thin and wide: the height would reach zero on the way.
      {{16004, 4}, {2000, 1}},
      {{16384, 4}, {1024, 1}},
  };
  for (const auto& [from, to] : cases) {
    const Size got = reduced_size(from);
    EXPECT_EQ(got.width, to.width) << from.width << "x" << from.height;
    EXPECT_EQ(got.height, to.height) << from.width << "x" << from.height;
  }
}

TEST(ScreenArea, AHalvingAveragesEachBlockRoundingDown) {
  // 3 x 3: the odd last column and row are dropped.
  RgbImage in{{}, 3, 3};
  // The kept block is 10, 11, 13, 15; the 200s would lift the average if the odd row or column
  // leaked in. Green holds 255 - v, summing to 971, and 242.75 must become 242, which tells
  // rounding down from rounding to nearest.
  const uint8_t values[9] = {10, 11, 200, 13, 15, 200, 200, 200, 200};
  for (uint8_t v : values) in.pixels.insert(in.pixels.end(), {v, uint8_t(255 - v), 0});
  RgbImage out = halve(in);
  ASSERT_EQ(out.width, 1);
  ASSERT_EQ(out.height, 1);
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{12, 242, 0}));  // 49/4, 971/4

  // One row: it stands in for the missing second row.
  RgbImage row{{1, 0, 0, 4, 0, 0, 9, 9, 9, 9, 9, 9}, 4, 1};
  RgbImage thin = halve(row);
  ASSERT_EQ(thin.width, 2);
  ASSERT_EQ(thin.height, 1);
  // With the row counted twice, the first red value is (1 + 4 + 1 + 4) / 4 = 2.5, rounded down to
  // 2. Dividing a single row's sum by four would give 1.
  EXPECT_EQ(thin.pixels, (std::vector<uint8_t>{2, 0, 0, 9, 9, 9}));
}

TEST(ScreenArea, PartsOffEveryMonitorComeBackBlack) {
  // Two monitors of different heights on a 100 x 50 root: below the second one the root
  // has pixels no monitor shows.
  PatternScreen screen(Rect{0, 0, 100, 50});
  const std::vector<Monitor> monitors = {monitor({0, 0, 60, 50}), monitor({60, 0, 40, 30})};
  const Rect area{-5, 20, 80, 40};
  auto got = capture_area(screen, area, monitors);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->width, 80);
  ASSERT_EQ(got->height, 40);
  ASSERT_EQ(screen.asked.size(), 1u);
  EXPECT_EQ(screen.asked[0].x, 0);
  // The area spans x from -5 to 75 and y from 20 to 60. Cut to the root it is 75 wide and 30 high,
  // while the result keeps the full 80 x 40.
  EXPECT_EQ(screen.asked[0].width, 75);
  EXPECT_EQ(screen.asked[0].height, 30);
  for (int32_t y = 0; y < area.height; ++y) {
    for (int32_t x = 0; x < area.width; ++x) {
      const int32_t sx = area.x + x;
      const int32_t sy = area.y + y;
      // The point 60,30 lies inside the root and inside the rectangle read, yet on neither
      // monitor, so it must be blackened after the read. No lower bound on sy is needed because
      // the area starts at y = 20.
      const bool shown = sx >= 0 && sy < 50 && (sx < 60 || (sx < 100 && sy < 30));
      const std::array<uint8_t, 3> want =
          shown ? PatternScreen::pixel(sx, sy) : std::array<uint8_t, 3>{0, 0, 0};
      const uint8_t* p = got->pixels.data() + (static_cast<size_t>(y) * area.width + x) * 3;
      ASSERT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), want) << sx << "," << sy;
    }
  }
}

TEST(ScreenArea, AnAreaOffTheScreenIsBlackAndAHugeOneIsRefused) {
  PatternScreen screen(Rect{0, 0, 100, 50});
  auto off = capture_area(screen, Rect{200, 0, 10, 10}, {});
  ASSERT_TRUE(off);
  // 10 x 10 pixels of three bytes each.
  EXPECT_EQ(off->pixels, std::vector<uint8_t>(300, 0));
  EXPECT_TRUE(screen.asked.empty());

  auto huge = capture_area(screen, Rect{0, 0, 2147483647, 2147483647}, {});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "the area is larger than any screen");
}

std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so its result is a multiple of three.
  // "Zg==" yields 3, and taking off 2 leaves the single byte "f".
  out.resize(static_cast<size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

TEST(ScreenArea, TheImageIsAnRgbPngInStandardBase64) {
  // Covers no padding, one sign and two. The bytes ff fe produce slashes, which the URL-safe
  // alphabet would write as underscores.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(base64_encode(in), out);

  PatternScreen screen(Rect{0, 0, 4100, 60});
  const std::pair<Rect, Size> cases[] = {
      {{10, 20, 4, 4}, {4, 4}},
      {{0, 0, 4001, 10}, {2000, 5}},
  };
  for (const auto& [area, size] : cases) {
    auto text = screen_area_image(screen, area, {});
    ASSERT_TRUE(text) << text.error();
    const std::string png = base64_decode(*text);
    ASSERT_GT(png.size(), 26u);
    // In a PNG the signature takes 8 bytes, the header chunk's length and type 8, width and height
    // 8 and the bit depth 1, which puts the colour type at offset 25.
    EXPECT_EQ(static_cast<uint8_t>(png[25]), 2) << "colour type RGB, no alpha";
    auto decoded = decode_png(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, static_cast<size_t>(size.width));
    EXPECT_EQ(decoded->height, static_cast<size_t>(size.height));
    if (size.width == area.width) {
      // Unreduced: the pixels themselves, opaque although the screen's fourth byte was not.
      for (size_t i = 0; i < 16; ++i) {
        const auto want = PatternScreen::pixel(area.x + int32_t(i % 4), area.y + int32_t(i / 4));
        // The decoder hands back four bytes a pixel although the file stores three, hence the step
        // of 4.
        const uint8_t* p = decoded->pixels.data() + i * 4;
        EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<uint8_t, 4>{want[0], want[1], want[2], 255}));
      }
    }
  }
}

TEST(ScreenArea, AreasUnderFourPixelsASideAreRefusedUnread) {
  PatternScreen screen(Rect{0, 0, 100, 100});
  // Either side alone is enough for a refusal, however long the other one is. Four is the smallest
  // side accepted, as the 4 x 4 case of the PNG test shows.
  for (Rect area : {Rect{0, 0, 3, 200}, Rect{0, 0, 200, 3}, Rect{0, 0, 0, 0}}) {
    auto got = screen_area_image(screen, area, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "per maža sritis");
  }
  EXPECT_TRUE(screen.asked.empty());
}

TEST(ScreenArea, APickedAreaIsReadOnlyOnceThePickerHasLeftTheScreen) {
  constexpr NativeWindow kPicker = 0x4a00007;
  PatternScreen screen(Rect{0, 0, 100, 100});
  auto text = screen_area_image(screen, Rect{10, 10, 8, 8}, {}, kPicker);
  ASSERT_TRUE(text) << text.error();
  ASSERT_EQ(screen.waits.size(), 1u);
  EXPECT_EQ(screen.waits[0].window, kPicker);
  EXPECT_EQ(screen.waits[0].reads_before, 0u) << "the screen was read before the picker left";
  // The wait has to be given some time; with a zero limit a window still closing would count as
  // stuck.
  EXPECT_GT(screen.waits[0].limit, Duration::zero());
  EXPECT_EQ(screen.asked.size(), 1u);

  // A picker still on the screen at the limit would be in the picture: none is taken.
  PatternScreen stuck(Rect{0, 0, 100, 100});
  stuck.leaves = false;
  auto refused = screen_area_image(stuck, Rect{10, 10, 8, 8}, {}, kPicker);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the picker did not leave the screen");
  EXPECT_TRUE(stuck.asked.empty());

  // Without a picker (an area taken for another reason) nothing is waited for.
  PatternScreen plain(Rect{0, 0, 100, 100});
  ASSERT_TRUE(screen_area_image(plain, Rect{10, 10, 8, 8}, {}));
  EXPECT_TRUE(plain.waits.empty());
}

}  // namespace
}  // namespace velorin
