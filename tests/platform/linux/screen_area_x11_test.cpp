// A screen area taken from the real X server, through the whole road to the image a run sends:
// shared-memory read, black beyond the screen, RGB PNG, base64, and back.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "base/image_codec.h"
#include "pipeline/screen_area.h"
#include "platform/linux/screen_capture_x11.h"
#include "support/x11_fixture.h"

namespace velorin {
namespace {

// Puts a window of four known colours partly beyond the right edge of the X screen, asks for its
// area as image text, and checks every decoded pixel. GDK supplies the monitor list that
// `screen_area_image` takes, while the window is drawn through the test's own Xlib connection. The
// window must be mapped and synced before the area is read. Without a default display the monitor
// list is empty, which the test treats as a failure.
std::vector<Monitor> gdk_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g;
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    gdk_monitor_get_geometry(m, &g);
    const int s = gdk_monitor_get_scale_factor(m);
    // GDK reports geometry in logical units, so the scale turns it into device pixels: 960 x 540
    // at scale 2 becomes 1920 x 1080.
    const Rect r{g.x * s, g.y * s, g.width * s, g.height * s};
    out.push_back(Monitor{r, r, double(s)});
  }
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" yields n = 3, and dropping 2 leaves the
  // one real byte.
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

TEST(ScreenAreaX11, AWindowOfKnownColoursComesBackPixelForPixel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  const std::vector<Monitor> monitors = gdk_monitors();
  ASSERT_FALSE(monitors.empty());

  // Four quadrants of distinct channels in a 40 x 30 window whose right 10 columns hang off the
  // screen; override-redirect keeps any window manager from moving it.
  testing::TestDisplay x;
  // Starts at x = 1890, so columns 30 to 39 fall past a screen 1920 wide.
  const int left = 1920 - 30, top = 300;
  const std::array<unsigned long, 4> colours = {0x123456, 0xfe0102, 0x03fd04, 0x0506fc};
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0;
  Window w = XCreateWindow(x.get(), x.root(), left, top, 40, 30, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  for (int q = 0; q < 4; ++q) {
    // Quadrants run row by row: q = 1 sits at (20, 0), q = 2 at (0, 15).
    Window c =
        XCreateSimpleWindow(x.get(), w, (q % 2) * 20, (q / 2) * 15, 20, 15, 0, 0, colours[q]);
    XMapWindow(x.get(), c);
  }
  // Selected before mapping, since X does not deliver events that happened before they were asked
  // for.
  XSelectInput(x.get(), w, ExposureMask | StructureNotifyMask);
  x.map_and_wait(w);
  XSync(x.get(), False);

  X11ScreenCapture screen;
  auto text = screen_area_image(screen, Rect{left, top, 40, 30}, monitors);
  ASSERT_TRUE(text) << text.error();
  auto image = decode_png(unbase64(*text));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 40u);
  ASSERT_EQ(image->height, 30u);
  for (size_t y = 0; y < 30; ++y) {
    for (size_t xx = 0; xx < 40; ++xx) {
      // Inverts the quadrant layout: xx = 25, y = 20 gives 1 + 2 * 1 = 3.
      const unsigned long c = xx >= 30 ? 0 : colours[(xx / 20) + 2 * (y / 15)];
      const uint8_t* p = image->pixels.data() + (y * 40 + xx) * 4;
      const std::array<uint8_t, 4> want = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
      ASSERT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), want) << xx << "," << y;
    }
  }
  // Destroys the four child windows too.
  XDestroyWindow(x.get(), w);
  XSync(x.get(), False);
}

}  // namespace
}  // namespace velorin
