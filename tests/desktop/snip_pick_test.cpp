// Picks of a screen area on the real desktop. While the machine is busy: a snip window of its
// own covers a window of one solid colour under openbox, is hidden the way a finished pick hides
// it, and the area is read on another thread the way a pick reads it. Every pixel of every image
// is the solid colour: never the snip window, its frame or an undrawn screen. And the program's own
// snip window under openbox with xcompmgr drawing the screen: each capture starts on the frame the
// compositor drew without the snip window, not at the end of the wait for that frame.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/image_codec.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/menu_session.h"
#include "pipeline/snip.h"
#include "platform/linux/screen_capture_x11.h"
#include "platform/system_clock.h"
#include "support/base64_decode.h"
#include "support/gtk_test_support.h"
// Last: they bring Xlib's macros.
#include <gdk/gdkx.h>

#include "support/x11_fixture.h"
// After x11_fixture.h, which removes Xlib's `Status` macro that the program's headers would meet.
#include "desktop/in_process_suite.h"
#include "support/desktop/compositor.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using linux_desktop::test_support::ensure_gtk;
using linux_desktop::test_support::pump_until;

constexpr unsigned long kSolid = 0x2a7f3c;  // the window under the snip window
constexpr std::array<uint8_t, 3> kSolidRgb = {0x2a, 0x7f, 0x3c};
constexpr std::array<uint8_t, 3> kSnipRgb = {0xff, 0x00, 0xff};
constexpr Rect kSolidArea{300, 250, 400, 300};
// What the main thread still has to do after it has hidden the snip window, before it gets back to
// its loop (a page's work after the pick, say).
constexpr auto kMainThreadBusy = 400ms;

// One busy loop per processor at the lowest priority, for the test's life.
class BusyProcessors {
 public:
  BusyProcessors() {
    const long count = std::max(1l, sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        setpriority(PRIO_PROCESS, 0, 19);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcessors() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyProcessors(const BusyProcessors&) = delete;
  BusyProcessors& operator=(const BusyProcessors&) = delete;
  size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// A window of the solid colour at kSolidArea, which the server paints wherever it shows and the
// window manager is asked to keep in place; not mapped yet.
Window solid_window(testing::TestDisplay& x) {
  XSetWindowAttributes attrs{};
  attrs.background_pixel = kSolid;
  Window solid = XCreateWindow(x.get(), x.root(), kSolidArea.x, kSolidArea.y,
                               static_cast<unsigned>(kSolidArea.width),
                               static_cast<unsigned>(kSolidArea.height), 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWBackPixel, &attrs);
  testing::ask_to_stay_at(x.get(), solid, kSolidArea);
  return solid;
}

gboolean paint_snip(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, kSnipRgb[0] / 255.0, kSnipRgb[1] / 255.0, kSnipRgb[2] / 255.0);
  cairo_paint(cr);
  return TRUE;
}

// The pixels of the area that are not the solid colour.
size_t stray_pixels(const RgbaImage& image) {
  size_t stray = 0;
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (image.pixels[i] != kSolidRgb[0] || image.pixels[i + 1] != kSolidRgb[1] ||
        image.pixels[i + 2] != kSolidRgb[2])
      ++stray;
  return stray;
}

TEST(SnipPick, TheImageNeverShowsTheSnipWindowOnABusyDesktop) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  ensure_gtk();
  testing::WindowManager wm;
  ASSERT_TRUE(wm.running()) << "openbox did not start";

  // The solid window draws itself: the server paints its background wherever it shows. The
  // window manager keeps it where it asks to be.
  testing::TestDisplay x;
  Window solid = solid_window(x);
  x.map_and_wait(solid);
  // Where it ended up, inside whatever frame it was given.
  int left = 0, top = 0;
  Window child = None;
  ASSERT_TRUE(pump_until(
      [&] {
        XTranslateCoordinates(x.get(), solid, x.root(), 0, 0, &left, &top, &child);
        XWindowAttributes a{};
        return XGetWindowAttributes(x.get(), solid, &a) && a.map_state == IsViewable;
      },
      30s));
  const Rect area{left + 20, top + 20, kSolidArea.width - 40, kSolidArea.height - 40};

  GtkWidget* snip_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(snip_widget), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(snip_widget), TRUE);
  gtk_widget_set_app_paintable(snip_widget, TRUE);
  g_signal_connect(snip_widget, "draw", G_CALLBACK(paint_snip), nullptr);
  gtk_window_move(GTK_WINDOW(snip_widget), left - 100, top - 100);
  gtk_window_set_default_size(GTK_WINDOW(snip_widget), kSolidArea.width + 200,
                              kSolidArea.height + 200);
  gtk_widget_realize(snip_widget);
  const NativeWindow snip_window = GDK_WINDOW_XID(gtk_widget_get_window(snip_widget));

  X11ScreenCapture screen;
  const auto shows_picker = [&] {
    auto shot = screen.capture(Rect{area.x + area.width / 2, area.y + area.height / 2, 1, 1});
    return shot && static_cast<uint8_t>(shot->rgba[0]) == kSnipRgb[0] &&
           static_cast<uint8_t>(shot->rgba[1]) == kSnipRgb[1] &&
           static_cast<uint8_t>(shot->rgba[2]) == kSnipRgb[2];
  };

  BusyProcessors busy;
  ASSERT_GT(busy.count(), 0u);
  SystemClock clock;
  constexpr int kPicks = 6;
  for (int pick = 0; pick < kPicks; ++pick) {
    SCOPED_TRACE("pick " + std::to_string(pick + 1));
    gtk_widget_show(snip_widget);
    ASSERT_TRUE(pump_until(shows_picker, 30s))
        << "the snip_widget never showed over the window at " << area.x << "," << area.y;

    // As a finished pick: watched, hidden on the main thread, read on a thread of its own
    // after the pause a pick keeps.
    screen.watch_unmap(snip_window);
    gtk_widget_hide(snip_widget);
    std::atomic<bool> done = false;
    Result<std::string> image = fail("not read");
    std::thread reader([&] {
      clock.sleep_for(150ms);
      image = snip_image(screen, area, {}, snip_window);
      done = true;
    });
    const auto busy_until = std::chrono::steady_clock::now() + kMainThreadBusy;
    while (std::chrono::steady_clock::now() < busy_until) {
    }
    const bool read = pump_until([&] { return done.load(); }, 30s);
    reader.join();
    ASSERT_TRUE(read);
    ASSERT_TRUE(image) << image.error();
    auto decoded = decode_png(testing::decode_base64(*image));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, static_cast<size_t>(area.width));
    ASSERT_EQ(decoded->height, static_cast<size_t>(area.height));
    EXPECT_EQ(stray_pixels(*decoded), 0u) << "the image shows something other than the window";
  }
  gtk_widget_destroy(snip_widget);
  XDestroyWindow(x.get(), solid);
  XSync(x.get(), False);
}

const char* leave_end_text(X11ScreenCapture::LeaveEnd end) {
  using End = X11ScreenCapture::LeaveEnd;
  return end == End::OnScreen     ? "with the snip window still on the screen"
         : end == End::Left       ? "off the screen, which no compositor drew"
         : end == End::FrameDrawn ? "on the compositor's frame"
                                  : "at the limit of the wait for the compositor's frame";
}

// The program's snip window under openbox, with xcompmgr running as a desktop runs it. The window
// manager lets the snip window go after it has left the screen (a reparent and a destroy of its
// frame, after the compositor drew the screen without it): the capture does not wait for a
// frame that the compositor has already drawn.
class SnipUnderACompositor : public e2e::InProcessTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    ASSERT_TRUE(compositor_.running()) << "xcompmgr did not start (Debian package xcompmgr)";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    start_program({.config = loopback_config(),
                   .settings = onboarded_settings(),
                   .api_key = "AIza-compositor-key"});
  }

  e2e::WindowManagerForTest wm_;
  testing::Compositor compositor_;
};

TEST_F(SnipUnderACompositor, EveryPickIsReadOnTheFrameDrawnWithoutTheSnipWindow) {
  auto* screen = dynamic_cast<X11ScreenCapture*>(&app_->platform().screen);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(screen->composited());

  // A window of one colour under the snip window, drawn by the server, where the window manager
  // puts it. Without a frame and never given the focus: a window that took the focus when the
  // snip window went would be drawn again in its focused frame, a drawing that any wait would take
  // for the compositor's.
  testing::TestDisplay x;
  Window solid = solid_window(x);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(x.get(), solid, &hints);
  // _MOTIF_WM_HINTS: decorations given, none.
  const long motif[5] = {2, 0, 0, 0, 0};
  const Atom motif_hints = x.atom("_MOTIF_WM_HINTS");
  XChangeProperty(x.get(), solid, motif_hints, motif_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  x.map_and_wait(solid);
  int left = 0, top = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        Window child = None;
        XTranslateCoordinates(x.get(), solid, x.root(), 0, 0, &left, &top, &child);
        XWindowAttributes a{};
        return XGetWindowAttributes(x.get(), solid, &a) && a.map_state == IsViewable;
      },
      30s));
  const Rect drag{left + 20, top + 20, kSolidArea.width - 40, kSolidArea.height - 40};

  constexpr int kPicks = 6;
  for (int pick = 0; pick < kPicks; ++pick) {
    SCOPED_TRACE("pick " + std::to_string(pick + 1));
    std::optional<std::string> image;
    ASSERT_NO_FATAL_FAILURE(snip_by_hand(drag, image));

    const X11ScreenCapture::LeaveEnd end = screen->last_leave();
    EXPECT_EQ(end, X11ScreenCapture::LeaveEnd::FrameDrawn)
        << "the capture began " << leave_end_text(end);
    auto decoded = decode_png(testing::decode_base64(*image));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, static_cast<size_t>(drag.width));
    ASSERT_EQ(decoded->height, static_cast<size_t>(drag.height));
    EXPECT_EQ(stray_pixels(*decoded), 0u) << "the image shows something other than the window";
  }
  XDestroyWindow(x.get(), solid);
  XSync(x.get(), False);
}

}  // namespace
}  // namespace velorin
