#include "platform/linux/screen_capture_x11.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>
#include <string>

#include "base/image_codec.h"
#include "pipeline/snip.h"
#include "support/base64_decode.h"
#include "support/wait.h"
#include "support/x11_fixture.h"
// After the Xlib headers.
#include "support/desktop/compositor.h"

namespace velorin {

void PrintTo(X11ScreenCapture::LeaveEnd end, std::ostream* os) {
  using End = X11ScreenCapture::LeaveEnd;
  *os << (end == End::OnScreen     ? "OnScreen"
          : end == End::Left       ? "Left"
          : end == End::FrameDrawn ? "FrameDrawn"
                                   : "FrameLimit");
}

namespace {

using namespace std::chrono_literals;

TEST(ClampToScreen, KeepsThePartOnTheScreen) {
  const Rect screen{0, 0, 1920, 1080};
  struct Case {
    Rect area;
    Rect clamped;
  };
  const Case cases[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{1900, 1060, 50, 50}, {1900, 1060, 20, 20}},
      {{-10, -5, 30, 20}, {0, 0, 20, 15}},
      {{-100, 500, 3000, 10}, {0, 500, 1920, 10}},
      {{2000, 10, 10, 10}, {2000, 10, 0, 0}},
      {{10, 10, 0, 5}, {10, 10, 0, 0}},
      {{2147483600, 0, 2147483647, 5}, {2147483600, 0, 0, 0}},  // no overflow
  };
  for (const Case& c : cases) {
    const Rect got = clamp_to_screen(c.area, screen);
    EXPECT_EQ(got.x, c.clamped.x);
    EXPECT_EQ(got.y, c.clamped.y);
    EXPECT_EQ(got.width, c.clamped.width);
    EXPECT_EQ(got.height, c.clamped.height);
  }
}

class X11ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  X11ScreenCapture screen;
};

TEST_F(X11ScreenCaptureTest, BoundsAreTheWholeScreen) {
  auto bounds = screen.screen_bounds();
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->x, 0);
  EXPECT_EQ(bounds->y, 0);
  EXPECT_EQ(bounds->width, 1920);
  EXPECT_EQ(bounds->height, 1080);
}

TEST_F(X11ScreenCaptureTest, CapturesAWindowsColourAsRgba) {
  testing::TestDisplay x;
  // Distinct channels, so a swapped order shows.
  Window w = XCreateSimpleWindow(x.get(), x.root(), 300, 200, 60, 40, 0, 0, 0x123456);
  XSelectInput(x.get(), w, ExposureMask | StructureNotifyMask);
  x.map_and_wait(w);
  XClearWindow(x.get(), w);
  XSync(x.get(), False);

  auto image = screen.capture(Rect{310, 210, 8, 6});
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 8);
  ASSERT_EQ(image->height, 6);
  ASSERT_EQ(image->rgba.size(), 8u * 6 * 4);
  for (size_t i = 0; i < image->rgba.size(); i += 4) {
    ASSERT_EQ(static_cast<uint8_t>(image->rgba[i]), 0x12) << i;
    ASSERT_EQ(static_cast<uint8_t>(image->rgba[i + 1]), 0x34) << i;
    ASSERT_EQ(static_cast<uint8_t>(image->rgba[i + 2]), 0x56) << i;
    ASSERT_EQ(static_cast<uint8_t>(image->rgba[i + 3]), 0xff) << i;
  }

  // Rows run top to bottom: the area starts above the window, so its first row is the root's.
  auto edge = screen.capture(Rect{320, 199, 1, 2});
  ASSERT_TRUE(edge);
  EXPECT_EQ(static_cast<uint8_t>(edge->rgba[4]), 0x12);
  EXPECT_NE(edge->rgba.substr(0, 3), edge->rgba.substr(4, 3));
  XDestroyWindow(x.get(), w);
  XSync(x.get(), False);
}

TEST_F(X11ScreenCaptureTest, AreaReachingOffTheScreenIsClampedAndOneOffItFails) {
  auto clamped = screen.capture(Rect{1900, 1070, 50, 50});
  ASSERT_TRUE(clamped) << clamped.error();
  EXPECT_EQ(clamped->width, 20);
  EXPECT_EQ(clamped->height, 10);
  EXPECT_EQ(clamped->rgba.size(), 20u * 10 * 4);

  auto off = screen.capture(Rect{1920, 0, 10, 10});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "the area lies off the screen");
}

// A window inside a frame of its own, as a window manager keeps one: the frame, not the window,
// is what leaves the screen last.
TEST_F(X11ScreenCaptureTest, AWindowIsGoneOnlyOnceItAndItsFrameAreUnmapped) {
  testing::TestDisplay x;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x404040;
  Window frame =
      XCreateWindow(x.get(), x.root(), 100, 100, 200, 150, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  Window window = XCreateSimpleWindow(x.get(), frame, 0, 0, 200, 150, 0, 0, 0xff00ff);
  XMapWindow(x.get(), window);
  x.map_and_wait(frame);
  XSync(x.get(), False);

  // Still on the screen: the wait runs out.
  EXPECT_FALSE(screen.wait_until_unmapped(window, std::chrono::milliseconds(200)));
  // The window is unmapped, but the frame still shows where it was.
  XUnmapWindow(x.get(), window);
  XSync(x.get(), False);
  EXPECT_FALSE(screen.wait_until_unmapped(window, std::chrono::milliseconds(200)));

  // The frame goes while the wait runs: the wait ends then.
  auto waiting = std::async(std::launch::async, [&] {
    return screen.wait_until_unmapped(window, std::chrono::seconds(30));
  });
  XUnmapWindow(x.get(), frame);
  XSync(x.get(), False);
  EXPECT_TRUE(waiting.get());

  // A window unmapped in a frame that is itself unmapped, and one that is gone, are off it.
  EXPECT_TRUE(screen.wait_until_unmapped(window, std::chrono::milliseconds(0)));
  XDestroyWindow(x.get(), frame);
  XSync(x.get(), False);
  EXPECT_TRUE(screen.wait_until_unmapped(window, std::chrono::milliseconds(0)));
  // The capture's connection still works afterwards.
  EXPECT_TRUE(screen.capture(Rect{0, 0, 4, 4}));
}

uint32_t colour_at(const Result<Image>& image) {
  if (!image || image->rgba.size() < 3) return 0xffffffff;
  return static_cast<uint32_t>(static_cast<uint8_t>(image->rgba[0])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(image->rgba[1])) << 8 |
         static_cast<uint8_t>(image->rgba[2]);
}

// A window over another under a running compositor, each of one colour.
class UnderACompositor : public X11ScreenCaptureTest {
 protected:
  static constexpr uint32_t kBelow = 0x2a7f3c, kAbove = 0xff00ff;
  static constexpr Rect kMiddle{350, 300, 1, 1};

  void SetUp() override {
    X11ScreenCaptureTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(compositor.running()) << "xcompmgr did not start (Debian package xcompmgr)";
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = kBelow;
    below = XCreateWindow(x.get(), x.root(), 200, 200, 300, 200, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    attrs.background_pixel = kAbove;
    above = XCreateWindow(x.get(), x.root(), 150, 150, 400, 300, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    x.map_and_wait(below);
    x.map_and_wait(above);
    ASSERT_TRUE(shows(kAbove)) << "the compositor never showed the window";
  }
  void TearDown() override {
    if (above) XDestroyWindow(x.get(), above);
    if (below) XDestroyWindow(x.get(), below);
    XSync(x.get(), False);
  }
  // Until the screen shows the colour; what it showed last otherwise.
  ::testing::AssertionResult shows(uint32_t colour) {
    uint32_t seen = 0;
    if (testing::wait_until([&] { return (seen = colour_at(screen.capture(kMiddle))) == colour; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "the screen shows " << seen;
  }

  testing::TestDisplay x;
  testing::Compositor compositor;
  Window below = 0, above = 0;
};

// The compositor draws the screen without the window within milliseconds of the unmap, long
// before a pick's capture begins its wait: watched from before the unmap, that frame ends it.
TEST_F(UnderACompositor, TheWaitEndsWithTheFrameDrawnAfterTheUnmap) {
  screen.watch_unmap(above);
  XUnmapWindow(x.get(), above);
  XSync(x.get(), False);
  ASSERT_TRUE(shows(kBelow)) << "the compositor never drew the screen without the window";
  EXPECT_EQ(screen.wait_to_leave(above, std::chrono::seconds(30)),
            X11ScreenCapture::LeaveEnd::FrameDrawn);
  EXPECT_EQ(colour_at(screen.capture(kMiddle)), kBelow);
}

// A window in a frame leaves as a window manager lets it go: the window is unmapped, then its
// frame, the compositor draws the screen without them, and only then is the window reparented
// to the root and the frame destroyed. Those last two change nothing on the screen, and no
// drawing follows them: the frame drawn before them ends the wait.
TEST_F(UnderACompositor, AReparentAndADestroyAfterTheUnmapsDoNotStartTheWaitAgain) {
  XSetWindowAttributes attrs{};
  attrs.background_pixel = kAbove;
  const Window window = XCreateWindow(x.get(), above, 0, 0, 400, 300, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWBackPixel, &attrs);
  x.map_and_wait(window);
  ASSERT_TRUE(shows(kAbove));

  screen.watch_unmap(window);
  XUnmapWindow(x.get(), window);
  XUnmapWindow(x.get(), above);
  XSync(x.get(), False);
  ASSERT_TRUE(shows(kBelow)) << "the compositor never drew the screen without the window";
  XReparentWindow(x.get(), window, x.root(), 150, 150);
  XDestroyWindow(x.get(), above);
  above = 0;
  XSync(x.get(), False);
  EXPECT_EQ(screen.wait_to_leave(window, std::chrono::seconds(30)),
            X11ScreenCapture::LeaveEnd::FrameDrawn);
  EXPECT_EQ(screen.last_leave(), X11ScreenCapture::LeaveEnd::FrameDrawn);
  EXPECT_EQ(colour_at(screen.capture(kMiddle)), kBelow);
  XDestroyWindow(x.get(), window);
  XSync(x.get(), False);
}

// ---- the screen area a run sends ---------------------------------------------------------------
// Taken from the real X server, through the whole road to the image a run sends: shared-memory
// read, black beyond the screen, RGB PNG, base64, and back.
std::vector<Monitor> gdk_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g;
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    gdk_monitor_get_geometry(m, &g);
    const int s = gdk_monitor_get_scale_factor(m);
    const Rect r{g.x * s, g.y * s, g.width * s, g.height * s};
    out.push_back(Monitor{r, r, double(s)});
  }
  return out;
}

TEST(SnipImageX11, AWindowOfKnownColoursComesBackPixelForPixel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  const std::vector<Monitor> monitors = gdk_monitors();
  ASSERT_FALSE(monitors.empty());

  // Four quadrants of distinct channels in a 40 x 30 window whose right 10 columns hang off the
  // screen; override-redirect keeps any window manager from moving it.
  testing::TestDisplay x;
  const int left = 1920 - 30, top = 300;
  const std::array<unsigned long, 4> colours = {0x123456, 0xfe0102, 0x03fd04, 0x0506fc};
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0;
  Window w = XCreateWindow(x.get(), x.root(), left, top, 40, 30, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  for (int q = 0; q < 4; ++q) {
    Window c =
        XCreateSimpleWindow(x.get(), w, (q % 2) * 20, (q / 2) * 15, 20, 15, 0, 0, colours[q]);
    XMapWindow(x.get(), c);
  }
  XSelectInput(x.get(), w, ExposureMask | StructureNotifyMask);
  x.map_and_wait(w);
  XSync(x.get(), False);

  X11ScreenCapture screen;
  auto text = snip_image(screen, Rect{left, top, 40, 30}, monitors);
  ASSERT_TRUE(text) << text.error();
  auto image = decode_png(testing::decode_base64(*text));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 40u);
  ASSERT_EQ(image->height, 30u);
  for (size_t y = 0; y < 30; ++y) {
    for (size_t xx = 0; xx < 40; ++xx) {
      const unsigned long c = xx >= 30 ? 0 : colours[(xx / 20) + 2 * (y / 15)];
      const uint8_t* p = image->pixels.data() + (y * 40 + xx) * 4;
      const std::array<uint8_t, 4> want = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
      ASSERT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), want) << xx << "," << y;
    }
  }
  XDestroyWindow(x.get(), w);
  XSync(x.get(), False);
}

}  // namespace
}  // namespace velorin
