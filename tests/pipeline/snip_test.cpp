#include "pipeline/snip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <string>

#include "base/base64.h"
#include "base/image_codec.h"
#include "support/app_fixture.h"
#include "support/base64_decode.h"
#include "support/window_spec.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// A screen whose every pixel tells where it is: red = x, green = y, blue = x + y (mod 256).
class PatternScreen final : public ScreenCapture {
 public:
  explicit PatternScreen(Rect bounds) : bounds_(bounds) {}
  Result<Image> capture(Rect area) override {
    asked.push_back(area);
    Image image{area.width, area.height, {}};
    for (int32_t y = area.y; y < area.y + area.height; ++y)
      for (int32_t x = area.x; x < area.x + area.width; ++x) {
        const auto px = pixel(x, y);
        image.rgba.append(
            {static_cast<char>(px[0]), static_cast<char>(px[1]), static_cast<char>(px[2]), '\x7f'});
      }
    return image;
  }
  Result<Rect> screen_bounds() override { return bounds_; }
  bool composited() override { return true; }
  void watch_unmap(NativeWindow) override {}
  bool wait_until_unmapped(NativeWindow window, Duration limit) override {
    waits.push_back({window, limit, asked.size()});
    return leaves;
  }
  static std::array<uint8_t, 3> pixel(int32_t x, int32_t y) {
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

TEST(Snip, HalvesUntilTheLongerSideFitsAndKeepsEverySideAPixel) {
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
    RgbImage image{std::vector<uint8_t>(static_cast<size_t>(from.width) * from.height * 3),
                   from.width, from.height};
    const RgbImage got = reduce(std::move(image));
    EXPECT_EQ(got.width, to.width) << from.width << "x" << from.height;
    EXPECT_EQ(got.height, to.height) << from.width << "x" << from.height;
    EXPECT_EQ(got.pixels.size(), static_cast<size_t>(to.width) * to.height * 3)
        << from.width << "x" << from.height;
  }
}

// Reduced twice, each 4 x 4 block of one colour becomes one pixel of it; the odd last column
// is dropped.
TEST(Snip, AReducedImageKeepsEachBlocksColourInItsPlace) {
  constexpr int32_t kWidth = 4005, kHeight = 8;
  const auto colour = [](int32_t bx, int32_t by) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(bx), static_cast<uint8_t>(bx >> 8),
                                  static_cast<uint8_t>(by * 40 + 1)};
  };
  RgbImage image{{}, kWidth, kHeight};
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const auto c = colour(x / 4, y / 4);
      image.pixels.insert(image.pixels.end(), c.begin(), c.end());
    }
  const RgbImage got = reduce(std::move(image));
  ASSERT_EQ(got.width, 1001);
  ASSERT_EQ(got.height, 2);
  for (int32_t j = 0; j < got.height; ++j)
    for (int32_t i = 0; i < got.width; ++i) {
      const uint8_t* p = got.pixels.data() + (static_cast<size_t>(j) * got.width + i) * 3;
      ASSERT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), colour(i, j)) << i << "," << j;
    }
}

TEST(Snip, AHalvingAveragesEachBlockRoundingDown) {
  // 3 x 3: the odd last column and row are dropped.
  RgbImage in{{}, 3, 3};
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
  EXPECT_EQ(thin.pixels, (std::vector<uint8_t>{2, 0, 0, 9, 9, 9}));
}

TEST(Snip, PartsOffEveryMonitorComeBackBlack) {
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
  EXPECT_EQ(screen.asked[0].width, 75);
  EXPECT_EQ(screen.asked[0].height, 30);
  for (int32_t y = 0; y < area.height; ++y) {
    for (int32_t x = 0; x < area.width; ++x) {
      const int32_t sx = area.x + x;
      const int32_t sy = area.y + y;
      const bool shown = sx >= 0 && sy < 50 && (sx < 60 || (sx < 100 && sy < 30));
      const std::array<uint8_t, 3> want =
          shown ? PatternScreen::pixel(sx, sy) : std::array<uint8_t, 3>{0, 0, 0};
      const uint8_t* p = got->pixels.data() + (static_cast<size_t>(y) * area.width + x) * 3;
      ASSERT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), want) << sx << "," << sy;
    }
  }
}

TEST(Snip, AnAreaOffTheScreenIsBlackAndAHugeOneIsRefused) {
  PatternScreen screen(Rect{0, 0, 100, 50});
  auto off = capture_area(screen, Rect{200, 0, 10, 10}, {});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->pixels, std::vector<uint8_t>(300, 0));
  EXPECT_TRUE(screen.asked.empty());

  auto huge = capture_area(screen, Rect{0, 0, 2147483647, 2147483647}, {});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "the area is larger than any screen");
}

TEST(Snip, TheImageIsAnRgbPngInStandardBase64) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(base64_encode(in), out);

  PatternScreen screen(Rect{0, 0, 4100, 60});
  const std::pair<Rect, Size> cases[] = {
      {{10, 20, 4, 4}, {4, 4}},
      {{0, 0, 4001, 10}, {2000, 5}},
  };
  for (const auto& [area, size] : cases) {
    auto text = snip_image(screen, area, {});
    ASSERT_TRUE(text) << text.error();
    const std::string png = testing::decode_base64(*text);
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(static_cast<uint8_t>(png[25]), 2) << "colour type RGB, no alpha";
    auto decoded = decode_png(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, static_cast<size_t>(size.width));
    EXPECT_EQ(decoded->height, static_cast<size_t>(size.height));
    if (size.width == area.width) {
      // Unreduced: the pixels themselves, opaque although the screen's fourth byte was not.
      for (size_t i = 0; i < 16; ++i) {
        const auto want = PatternScreen::pixel(area.x + int32_t(i % 4), area.y + int32_t(i / 4));
        const uint8_t* p = decoded->pixels.data() + i * 4;
        EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<uint8_t, 4>{want[0], want[1], want[2], 255}));
      }
    }
  }
}

TEST(Snip, AreasUnderFourPixelsASideAreRefusedUnread) {
  PatternScreen screen(Rect{0, 0, 100, 100});
  for (Rect area : {Rect{0, 0, 3, 200}, Rect{0, 0, 200, 3}, Rect{0, 0, 0, 0}}) {
    auto got = snip_image(screen, area, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "per maža sritis");
  }
  EXPECT_TRUE(screen.asked.empty());
}

TEST(Snip, APickedAreaIsReadOnlyOnceTheSnipWindowHasLeftTheScreen) {
  constexpr NativeWindow kSnipWindow = 0x4a00007;
  PatternScreen screen(Rect{0, 0, 100, 100});
  auto text = snip_image(screen, Rect{10, 10, 8, 8}, {}, kSnipWindow);
  ASSERT_TRUE(text) << text.error();
  ASSERT_EQ(screen.waits.size(), 1u);
  EXPECT_EQ(screen.waits[0].window, kSnipWindow);
  EXPECT_EQ(screen.waits[0].reads_before, 0u) << "the screen was read before the snip window left";
  EXPECT_GT(screen.waits[0].limit, Duration::zero());
  EXPECT_EQ(screen.asked.size(), 1u);

  // A snip window still on the screen at the limit would be in the picture: none is taken.
  PatternScreen stuck(Rect{0, 0, 100, 100});
  stuck.leaves = false;
  auto refused = snip_image(stuck, Rect{10, 10, 8, 8}, {}, kSnipWindow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the snip window did not leave the screen");
  EXPECT_TRUE(stuck.asked.empty());

  // Without a snip window (an area taken for another reason) nothing is waited for.
  PatternScreen plain(Rect{0, 0, 100, 100});
  ASSERT_TRUE(snip_image(plain, Rect{10, 10, 8, 8}, {}));
  EXPECT_TRUE(plain.waits.empty());
}

TEST(SnipRect, ScalesEachEdgeRoundsHalfAwayFromZeroSaturatesAndMovesByTheOrigin) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    double x, y, w, h, scale;
    Position origin;
    Rect want;
  };
  const Case cases[] = {
      {10, 20, 200, 100, 1.5, {0, 0}, {15, 30, 300, 150}},
      {10, 20, 200, 100, 1.0, {1920, -40}, {1930, -20, 200, 100}},
      // The edges at 0.5 and 3, 1.5 and 5.9.
      {0.5, 1.5, 2.5, 4.4, 1.0, {0, 0}, {1, 2, 2, 4}},
      {-0.5, -1.5, 4, 4, 1.0, {0, 0}, {-1, -2, 5, 5}},
      // Whole CSS pixels at 1.5: the edges at 301.5 and 723 (not 302 + 422), 361.5 and 601.5.
      {201, 241, 281, 160, 1.5, {0, 0}, {302, 362, 421, 240}},
      // The screen pixels 301 to 722 and 241 to 541 at 1.25, 1.5 and 2, as exact fractions.
      {240.8, 192.8, 336.8, 240, 1.25, {0, 0}, {301, 241, 421, 300}},
      {301 / 1.5, 241 / 1.5, 421 / 1.5, 300 / 1.5, 1.5, {0, 0}, {301, 241, 421, 300}},
      {150.5, 120.5, 210.5, 150, 2.0, {0, 0}, {301, 241, 421, 300}},
      {3e9, -3e9, 3e9, 4, 1.0, {0, 0}, {kMax, kMin, kMax, 4}},
      {2147483647, 0, 4, 4, 1.0, {100, 0}, {kMax, 0, 4, 4}},
      {5, 5, 6, 6, 0.5, {0, 0}, {3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    const Rect got = snip_capture_rect(c.x, c.y, c.w, c.h, c.scale, c.origin);
    EXPECT_EQ((std::array{got.x, got.y, got.width, got.height}),
              (std::array{c.want.x, c.want.y, c.want.width, c.want.height}))
        << c.x << " " << c.y << " " << c.w << " " << c.h << " x" << c.scale;
  }
}

TEST(SnipRect, TheScaleIsThePagesRatioThenTheWindowsThenOneTimesThePageZoom) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::tuple<std::optional<double>, std::optional<double>, double, double> cases[] = {
      {1.5, 2.0, 1.0, 1.5},
      {std::nullopt, 2.0, 1.0, 2.0},
      {0.0, 2.0, 1.0, 2.0},
      {-1.0, std::nullopt, 1.0, 1.0},
      {std::nullopt, std::nullopt, 1.0, 1.0},
      {kNaN, 1.25, 1.0, 1.25},
      // A font resolution of 144 or 192 dpi: the ratio stays 1 while a CSS pixel takes 1.5 or 2.
      {1.0, 1.0, 1.5, 1.5},
      {1.0, 1.0, 2.0, 2.0},
      {std::nullopt, 1.0, 1.25, 1.25},
      // Scale 2 with the font resolution halved back (GDK_DPI_SCALE=0.5 at 96 dpi).
      {2.0, 2.0, 0.5, 1.0},
      {1.0, 1.0, 0.0, 1.0},
      {1.0, 1.0, kNaN, 1.0},
  };
  for (const auto& [dpr, window, zoom, want] : cases)
    EXPECT_EQ(snip_scale(dpr, window, zoom), want)
        << dpr.value_or(-9) << " " << window.value_or(-9) << " " << zoom;
}

// The snip window on the fake platform: the three pop-ups made as start-up makes them, and a window
// of another program in front.
class SnipWindow : public ::testing::Test {
 public:
  static constexpr NativeWindow kSource = 0x5150;
  SnipWindow() {
    f.register_state();
    for (const std::string label : {"result", "menu", "snip"}) {
      WindowSpec spec = testing::page_window_spec(label);
      spec.changes_clear_parts = label == "snip";
      EXPECT_TRUE(f.fake.windows.create(spec)) << label;
      f.fake.foreground.set_process(*f.fake.windows.native_handle(label), {1, false, true});
    }
    f.fake.foreground.set_process(kSource, {77, false, false});
  }
  AppState& state() { return f.app->state(); }
  // True once every thread the program spawned has ended, the main loop pumped meanwhile.
  bool threads_ended() {
    auto joined = std::async(std::launch::async, [&] { f.app->wait_for_spawned_threads(); });
    return f.fake.main_loop.pump_until(
        [&] { return joined.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }
  // The screen's calls and the snip window's hide, in the order of the log.
  std::vector<std::string> leaving_order() const {
    std::vector<std::string> order;
    for (const std::string& line : f.fake.log.lines())
      if (line.starts_with("screen.") || line == "windows.hide snip") order.push_back(line);
    return order;
  }
  testing::AppFixture f;
};

TEST_F(SnipWindow, TheSnipCoversTheMonitorUnderThePointer) {
  f.fake.desktop.set_monitors(std::vector<Monitor>{Monitor{{0, 0, 1920, 1080}, {}, 1.0},
                                                   Monitor{{1920, 0, 2560, 1440}, {}, 2.0}});
  f.fake.foreground.set_current(kSource);
  ASSERT_TRUE(f.fake.windows.show("menu"));
  f.fake.desktop.set_pointer(Point{2000, 700});
  begin_snip(*f.app);
  auto snip = *f.fake.windows.window("snip");
  EXPECT_EQ(snip.position.x, 1920);
  EXPECT_EQ(snip.position.y, 0);
  EXPECT_EQ(snip.width, 1280);  // logical: 2560 physical at scale 2
  EXPECT_EQ(snip.height, 720);
  EXPECT_TRUE(snip.visible);
  EXPECT_TRUE(snip.on_top);
  EXPECT_TRUE(snip.focused);
  EXPECT_FALSE(f.fake.windows.window("menu")->visible);
  EXPECT_EQ(state().target_window.load(), kSource);
  ASSERT_EQ(f.fake.pages.events_of("snip").size(), 1u);
  EXPECT_EQ(f.fake.pages.events_of("snip")[0].first, "snip:start");
  EXPECT_TRUE(f.fake.pages.events_of("snip")[0].second.is_null());

  // Off every monitor: nothing is shown, but the menu is hidden and the warm-up went out.
  ASSERT_TRUE(f.fake.windows.hide("snip"));
  ASSERT_TRUE(f.fake.windows.show("menu"));
  f.fake.clock.advance(30s);
  const size_t warmups = f.executor.pending();
  f.fake.desktop.set_pointer(Point{4480, 10});
  begin_snip(*f.app);
  EXPECT_FALSE(f.fake.windows.window("snip")->visible);
  EXPECT_FALSE(f.fake.windows.window("menu")->visible);
  EXPECT_EQ(f.fake.pages.events_of("snip").size(), 1u);
  EXPECT_EQ(f.executor.pending(), warmups + 1);
}

TEST_F(SnipWindow, WithoutACompositorTheSnipWindowGetsAFrozenCopyOfItsMonitor) {
  f.fake.desktop.set_monitors(std::vector<Monitor>{Monitor{{0, 0, 64, 48}, {}, 1.0}});
  f.fake.desktop.set_pointer(Point{5, 5});
  for (bool composited : {true, false}) {
    SCOPED_TRACE(composited);
    f.fake.screen.set_composited(composited);
    const size_t before = f.fake.pages.events_of("snip").size();
    begin_snip(*f.app);
    auto events = f.fake.pages.events_of("snip");
    events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(before));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].first, "snip:start");
    if (composited) {
      EXPECT_EQ(events.size(), 1u);
      continue;
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].first, "snip:backdrop");
    const std::string image = events[1].second.get<std::string>();
    EXPECT_TRUE(image.starts_with("data:image/jpeg;base64,/9j/")) << image.substr(0, 40);
    // The monitor's own rectangle, read before the snip window was shown.
    EXPECT_EQ(f.fake.screen.captures().back().width, 64);
    EXPECT_EQ(f.fake.screen.captures().back().height, 48);
  }
}

// Under a compositor whose views are drawn by an engine that lays each frame over the last one,
// a see-through snip window would darken at every frame: it shows the frozen copy instead.
TEST_F(SnipWindow, WhereItsPageCannotBeDrawnSeeThroughTheSnipWindowGetsTheFrozenCopy) {
  f.fake.desktop.set_monitors(std::vector<Monitor>{Monitor{{0, 0, 64, 48}, {}, 1.0}});
  f.fake.desktop.set_pointer(Point{5, 5});
  f.fake.screen.set_composited(true);
  f.fake.windows.set_frames_laid_over(true);
  EXPECT_FALSE(f.fake.windows.see_through("snip"));
  EXPECT_TRUE(f.fake.windows.see_through("result")) << "only the snip page changes its clear parts";
  begin_snip(*f.app);
  const auto events = f.fake.pages.events_of("snip");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "snip:start");
  EXPECT_EQ(events[1].first, "snip:backdrop");
  ASSERT_FALSE(f.fake.screen.captures().empty());
  EXPECT_EQ(f.fake.screen.captures().back().width, 64);
}

// At a font resolution of 144 dpi the page's 266.67 x 200 CSS pixels are the 400 x 300 screen
// pixels the user dragged over; its ratio still says 1.
TEST_F(SnipWindow, APickIsCapturedInScreenPixelsThroughThePagesZoom) {
  ASSERT_TRUE(f.fake.windows.set_outer_position("snip", Position{1000, 20}));
  ASSERT_TRUE(f.fake.windows.show("snip"));
  f.fake.windows.set_page_zoom(1.5);
  finish_snip(*f.app, WindowId::Snip,
              PickedArea{.x = 100, .y = 50, .width = 800.0 / 3, .height = 200, .dpr = 1.0});
  EXPECT_FALSE(f.fake.windows.window("snip")->visible);
  ASSERT_TRUE(f.fake.main_loop.pump_until([&] { return !f.fake.screen.captures().empty(); },
                                          std::chrono::seconds(30)));
  const Rect got = f.fake.screen.captures().back();
  EXPECT_EQ((std::array{got.x, got.y, got.width, got.height}),
            (std::array{1000 + 150, 20 + 75, 400, 300}));
  f.app->wait_for_spawned_threads();
}

// At a font resolution of 120, 144 or 192 dpi the page's pointer positions are cut to whole CSS
// pixels (1.25, 1.5 or 2 screen pixels each), as WebKit gives them, while their screen positions
// are the screen's own pixels: the capture is exactly the screen pixels under the drag, wherever
// its corners fall. At a desktop scale of 2 the screen positions are whole logical pixels too, and
// the pointer's own positions end the area.
TEST_F(SnipWindow, APickOffTheZoomsGridIsCapturedAsTheScreenPixelsDraggedOver) {
  struct Case {
    double zoom;
    Position origin;  // the snip window's
    std::array<double, 4> css;
    double dpr;
    std::array<double, 4> screen;
    Rect want;
    // The drag as the pointer's own events gave it.
    std::optional<PointerDrag> drag = std::nullopt;
  };
  // A drag from (301,241) to (722,541) as a page at scale 2 has it.
  const std::array<double, 4> cut{150, 120, 211, 150};
  const Case cases[] = {
      // From (301,241) to (722,541).
      {1.25, {0, 0}, {240, 192, 337, 240}, 1.0, {301, 241, 421, 300}, {301, 241, 421, 300}},
      {1.5, {0, 0}, {200, 160, 281, 200}, 1.0, {301, 241, 421, 300}, {301, 241, 421, 300}},
      {2.0, {0, 0}, {150, 120, 211, 150}, 1.0, {301, 241, 421, 300}, {301, 241, 421, 300}},
      // From (1200,400) to (1600,700).
      {1.5, {0, 0}, {800, 266, 266, 200}, 1.0, {1200, 400, 400, 300}, {1200, 400, 400, 300}},
      // The snip window over a monitor that starts at 640: the screen positions count from the
      // screen's corner, not the window's.
      {1.5, {640, 0}, {200, 160, 281, 200}, 1.0, {941, 241, 421, 300}, {941, 241, 421, 300}},
      // Scale 2: the screen positions are logical pixels, two physical ones each.
      {1.0, {0, 0}, {150, 120, 210, 150}, 2.0, {150, 120, 210, 150}, {300, 240, 420, 300}},
      // Scale 2 and a drag from (301,241) to (722,541): the page has its halves cut off, the
      // pointer's events have them, from either corner.
      {1.0, {0, 0}, cut, 2.0, cut, {301, 241, 421, 300}, PointerDrag{{301, 241}, {722, 541}}},
      {1.0, {0, 0}, cut, 2.0, cut, {301, 241, 421, 300}, PointerDrag{{722.5, 541.5}, {301, 241}}},
      // A drag elsewhere is not the one the page reports.
      {1.0, {0, 0}, cut, 2.0, cut, {300, 240, 422, 300}, PointerDrag{{10, 10}, {500, 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zoom) + " at " + std::to_string(c.want.x) + "," +
                 std::to_string(c.want.y));
    ASSERT_TRUE(f.fake.windows.set_outer_position("snip", c.origin));
    ASSERT_TRUE(f.fake.windows.show("snip"));
    f.fake.windows.set_page_zoom(c.zoom);
    f.fake.windows.set_last_drag("snip", c.drag);
    const size_t before = f.fake.screen.captures().size();
    finish_snip(*f.app, WindowId::Snip,
                PickedArea{.x = c.css[0],
                           .y = c.css[1],
                           .width = c.css[2],
                           .height = c.css[3],
                           .dpr = c.dpr,
                           .screen_x = c.screen[0],
                           .screen_y = c.screen[1],
                           .screen_width = c.screen[2],
                           .screen_height = c.screen[3]});
    ASSERT_TRUE(f.fake.main_loop.pump_until(
        [&] { return f.fake.screen.captures().size() > before; }, std::chrono::seconds(30)));
    f.app->wait_for_spawned_threads();
    const Rect got = f.fake.screen.captures().back();
    EXPECT_EQ((std::array{got.x, got.y, got.width, got.height}),
              (std::array{c.want.x, c.want.y, c.want.width, c.want.height}));
  }
}

// A start of the snip window runs on a thread of its own, and without a compositor it first copies
// the monitor, which takes a while. A cancel or another start meanwhile leaves it nothing to do.
TEST_F(SnipWindow, AStartOvertakenByACancelOrAnotherStartShowsNothing) {
  f.fake.desktop.set_monitors(std::vector<Monitor>{Monitor{{0, 0, 64, 48}, {}, 1.0}});
  f.fake.desktop.set_pointer(Point{5, 5});
  f.fake.screen.set_composited(false);
  const auto starts = [&] {
    const auto events = f.fake.pages.events_of("snip");
    return std::count_if(events.begin(), events.end(),
                         [](const auto& e) { return e.first == "snip:start"; });
  };

  // The snip window on the screen; its hotkey again, and Escape while that start copies the
  // monitor.
  begin_snip(*f.app);
  ASSERT_TRUE(f.fake.windows.window("snip")->visible);
  f.fake.screen.hold_captures();
  begin_snip_off_the_loop(*f.app);
  ASSERT_TRUE(f.fake.main_loop.pump_until([&] { return f.fake.screen.held_captures() == 1; }));
  finish_snip(*f.app, WindowId::Snip, PickedArea{});
  ASSERT_FALSE(f.fake.windows.window("snip")->visible);
  f.fake.screen.release_captures();
  ASSERT_TRUE(threads_ended());
  EXPECT_FALSE(f.fake.windows.window("snip")->visible) << "the cancelled snip window came back";
  EXPECT_EQ(starts(), 1);

  // Two quick presses: the later one shows the snip window, which is told once to start afresh.
  f.fake.screen.hold_captures();
  begin_snip_off_the_loop(*f.app);
  begin_snip_off_the_loop(*f.app);
  ASSERT_TRUE(f.fake.main_loop.pump_until([&] { return f.fake.screen.held_captures() == 2; }));
  f.fake.screen.release_captures();
  ASSERT_TRUE(threads_ended());
  EXPECT_TRUE(f.fake.windows.window("snip")->visible);
  EXPECT_EQ(starts(), 2);
}

// A compositor may draw the screen without the snip window as soon as it is hidden: its leaving is
// watched from before the hide, and the capture's wait is for that same window.
TEST_F(SnipWindow, APickWatchesTheSnipWindowLeaveFromBeforeItIsHidden) {
  f.fake.desktop.set_monitors(std::vector<Monitor>{Monitor{{0, 0, 640, 480}, {}, 1.0}});
  f.fake.desktop.set_pointer(Point{5, 5});
  begin_snip(*f.app);
  const std::string snip_window = std::to_string(*f.fake.windows.native_handle("snip"));
  f.fake.log.clear();
  finish_snip(*f.app, WindowId::Snip,
              PickedArea{.x = 10, .y = 10, .width = 100, .height = 50, .dpr = 1.0});
  ASSERT_TRUE(threads_ended());
  EXPECT_EQ(leaving_order(),
            (std::vector<std::string>{"screen.watch_unmap " + snip_window, "windows.hide snip",
                                      "screen.wait_until_unmapped " + snip_window}));
  ASSERT_EQ(f.fake.screen.captures().size(), 1u);
  EXPECT_EQ(f.fake.screen.captures()[0].width, 100);
}

// The window the snip started from gets the focus back, where it stands, as the snip window goes
// after a pick or a cancel; the cancelled snip window's leaving is watched as a pick's is.
TEST_F(SnipWindow, APickAndACancelGiveTheFocusBackToTheWindowTheSnipStartedFrom) {
  f.fake.desktop.set_monitors(std::vector<Monitor>{Monitor{{0, 0, 640, 480}, {}, 1.0}});
  f.fake.desktop.set_pointer(Point{5, 5});
  f.fake.foreground.set_current(kSource);
  begin_snip(*f.app);
  finish_snip(*f.app, WindowId::Snip,
              PickedArea{.x = 10, .y = 10, .width = 100, .height = 50, .dpr = 1.0});
  EXPECT_FALSE(f.fake.windows.window("snip")->visible);
  EXPECT_EQ(f.fake.foreground.focus_given(), std::vector<NativeWindow>{kSource});
  ASSERT_TRUE(threads_ended());

  begin_snip(*f.app);
  const std::string snip_window = std::to_string(*f.fake.windows.native_handle("snip"));
  f.fake.log.clear();
  finish_snip(*f.app, WindowId::Snip, PickedArea{});
  EXPECT_FALSE(f.fake.windows.window("snip")->visible);
  EXPECT_EQ(f.fake.foreground.focus_given(), (std::vector<NativeWindow>{kSource, kSource}));
  ASSERT_TRUE(threads_ended());
  EXPECT_EQ(leaving_order(),
            (std::vector<std::string>{"screen.watch_unmap " + snip_window, "windows.hide snip",
                                      "screen.wait_until_unmapped " + snip_window}));
  EXPECT_EQ(f.fake.screen.captures().size(), 1u) << "a cancel reads nothing";
}

TEST_F(SnipWindow, ACaptureTooSmallTouchesNothing) {
  state().menu_session.lock()->pending_image = "older";
  state().menu_session.lock()->captured_text = "kept";
  ::testing::internal::CaptureStderr();
  capture_snip(*f.app, Rect{0, 0, 3, 200});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "snip failed: per maža sritis\n");
  const MenuSession kept = state().menu_session.copy();
  EXPECT_EQ(kept.pending_image, "older");
  EXPECT_EQ(kept.captured_text, "kept");
  EXPECT_FALSE(kept.image_pending);
  f.fake.main_loop.run_pending();
  EXPECT_TRUE(f.fake.pages.events_of("menu").empty());
}

// A screen that cannot be read in this session (a Wayland desktop without a screenshot portal)
// is told in the result window; a capture that merely failed only goes to standard error. No menu
// is offered either time.
TEST_F(SnipWindow, AScreenThatCannotBeReadInThisSessionIsToldAndNothingIsOffered) {
  const struct {
    std::string why;
    bool told;
  } cases[] = {
      {"screen capture failed", false},
      {std::string(kUnreadableScreen) + ": no portal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    f.fake.screen.fail(true, c.why);
    ::testing::internal::CaptureStderr();
    capture_snip(*f.app, Rect{0, 0, 100, 50});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "snip failed: " + c.why + "\n");
    f.fake.main_loop.run_pending();
    EXPECT_TRUE(f.fake.pages.events_of("menu").empty());
    EXPECT_FALSE(state().menu_session.copy().image_pending);
    const auto events = f.fake.pages.events_of("result");
    const auto error = std::find_if(events.begin(), events.end(),
                                    [](const auto& e) { return e.first == "run:error"; });
    ASSERT_EQ(error != events.end(), c.told);
    if (!c.told) continue;
    EXPECT_EQ(error->second["title"], kUnreadableScreenTitle);
    EXPECT_EQ(error->second["message"], kUnreadableScreenMessage);
    EXPECT_TRUE(f.fake.windows.window("result")->visible);
  }
}

}  // namespace
}  // namespace velorin
