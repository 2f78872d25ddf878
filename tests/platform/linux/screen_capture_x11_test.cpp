#include "platform/linux/screen_capture_x11.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "support/wait.h"
#include "support/x11_fixture.h"
// After the Xlib headers, which XRes.h needs; it names Xlib's `Status`, which they remove.
#define Status int
#include <X11/extensions/XRes.h>
#undef Status

namespace velorin {
namespace {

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

// xcompmgr started for one test and stopped with it. While held it draws nothing: the screen
// keeps the last frame it drew, whatever happens to the windows.
class Compositor {
 public:
  explicit Compositor(Display* display) {
    char arg0[] = "xcompmgr";
    char* argv[] = {arg0, nullptr};
    if (posix_spawnp(&pid_, "xcompmgr", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    running_ = pid_ != 0 &&
               testing::wait_until([&] { return XGetSelectionOwner(display, selection) != None; });
  }
  ~Compositor() {
    if (pid_ == 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  bool running() const { return running_; }

  bool hold() {
    if (kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    return waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  void release() { kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = 0;
  bool running_ = false;
};

// Damage objects the server holds for all its clients together.
int damage_objects(Display* display) {
  const Atom damage = XInternAtom(display, "DamageExt", False);
  int clients_count = 0;
  XResClient* clients = nullptr;
  if (!XResQueryClients(display, &clients_count, &clients)) return -1;
  int total = 0;
  for (int i = 0; i < clients_count; ++i) {
    int types = 0;
    XResType* counts = nullptr;
    if (!XResQueryClientResources(display, clients[i].resource_base, &types, &counts)) continue;
    for (int t = 0; t < types; ++t)
      if (counts[t].resource_type == damage) total += static_cast<int>(counts[t].count);
    XFree(counts);
  }
  XFree(clients);
  return total;
}

uint32_t colour_at(const Result<Image>& image) {
  if (!image || image->rgba.size() < 3) return 0xffffffff;
  return static_cast<uint32_t>(static_cast<uint8_t>(image->rgba[0])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(image->rgba[1])) << 8 |
         static_cast<uint8_t>(image->rgba[2]);
}

// Under a compositor the screen shows a window's unmap only once the compositor has drawn its
// next frame. The compositor is held while the window goes and let go only once the wait has
// begun watching for that frame: a wait that ends before the frame leaves a screen that still
// shows the window.
TEST_F(X11ScreenCaptureTest, UnderACompositorTheWaitEndsWithTheFrameDrawnAfterTheUnmap) {
  testing::TestDisplay x;
  Compositor compositor(x.get());
  ASSERT_TRUE(compositor.running()) << "xcompmgr did not start (Debian package xcompmgr)";

  constexpr uint32_t kBelow = 0x2a7f3c, kAbove = 0xff00ff;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = kBelow;
  Window below =
      XCreateWindow(x.get(), x.root(), 200, 200, 300, 200, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  attrs.background_pixel = kAbove;
  Window above =
      XCreateWindow(x.get(), x.root(), 150, 150, 400, 300, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  x.map_and_wait(below);
  x.map_and_wait(above);
  const Rect middle{350, 300, 1, 1};
  ASSERT_TRUE(testing::wait_until([&] { return colour_at(screen.capture(middle)) == kAbove; }))
      << "the compositor never showed the window";

  ASSERT_TRUE(compositor.hold());
  XUnmapWindow(x.get(), above);
  XSync(x.get(), False);
  const int held_damage = damage_objects(x.get());
  ASSERT_GE(held_damage, 0) << "no X-Resource extension";

  std::atomic<bool> done = false;
  bool gone = false;
  Result<Image> shot = fail("not read");
  std::thread waiter([&] {
    gone = screen.wait_until_unmapped(above, std::chrono::seconds(30));
    shot = screen.capture(middle);
    done = true;
  });
  // The wait watches the root through a damage object of its own; once it has kept it over two
  // looks, each some round trips long, it is waiting for a frame.
  int looks = 0;
  testing::wait_until([&] {
    looks = damage_objects(x.get()) > held_damage ? looks + 1 : 0;
    return done || looks == 2;
  });
  compositor.release();
  waiter.join();
  EXPECT_TRUE(gone);
  EXPECT_EQ(colour_at(shot), kBelow) << std::hex << "the screen read shows " << colour_at(shot)
                                     << ": the wait ended before the compositor's frame";
  XDestroyWindow(x.get(), above);
  XDestroyWindow(x.get(), below);
  XSync(x.get(), False);
}

}  // namespace
}  // namespace velorin
