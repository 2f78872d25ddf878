#pragma once
// The screen of a Wayland session. Its X programs run on XWayland, whose root window holds none of
// the screen's pixels (every one reads black), so an area is cut from a picture of the whole
// screen that the desktop hands over through its screenshot portal
// (org.freedesktop.portal.Screenshot on the session bus), taken without asking the user. The
// screen's size in X pixels, compositing and the snip window's leaving stay the X server's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "base/image_codec.h"
#include "platform/screen_capture.h"

namespace velorin {

// A Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE says so) whose X display, the one GTK
// opened, is its XWayland server. Main thread, once GTK is up.
bool xwayland_session();

struct PortalOptions {
  // The bus the portal is asked on; empty: the session bus.
  std::string bus_address;
  // For the whole exchange, from the call to the picture's file read. Longer than the 25 s that
  // xdg-desktop-portal gives its own question whether the program may take screenshots (GNOME
  // asks at the first one), so that a user who answers it in that time gets the picture.
  Duration limit = std::chrono::seconds(30);
};

// A picture of the whole screen, as the portal wrote it (PNG bytes), or why there is none. The
// handle path its answer comes on is made from the connection's name and `token`, and watched
// before the call. The file stays: it is the portal's, in a place of its choosing.
Result<std::string> portal_screenshot(const PortalOptions& options, const std::string& token);

// `area` (X pixels, on a screen of `screen` X pixels) of a picture of that whole screen. A
// picture with more pixels than the X screen (a desktop scale of 2 over an XWayland that counts
// logical pixels) gives each X pixel the mean of the picture's pixels under it.
Result<Image> cut_area(const RgbaImage& picture, Rect screen, Rect area);

class PortalScreenCapture final : public ScreenCapture {
 public:
  // `x11` answers everything but the pixels.
  explicit PortalScreenCapture(ScreenCapture& x11, PortalOptions options = {})
      : x11_(x11), options_(std::move(options)) {}

  // The area clamped to the screen, cut from the portal's picture; every failure is one of
  // unreadable_screen's.
  Result<Image> capture(Rect area) override;
  Result<Rect> screen_bounds() override { return x11_.screen_bounds(); }
  bool composited() override { return x11_.composited(); }
  void watch_unmap(NativeWindow window) override { x11_.watch_unmap(window); }
  bool wait_until_unmapped(NativeWindow window, Duration limit) override {
    return x11_.wait_until_unmapped(window, limit);
  }

 private:
  ScreenCapture& x11_;
  PortalOptions options_;
  std::atomic<uint64_t> requests_{0};
};

}  // namespace velorin
