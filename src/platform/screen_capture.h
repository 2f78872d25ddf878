#pragma once
// Pixels of the screen.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/geometry.h"
#include "platform/windows.h"

namespace velorin {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::string rgba;  // width * height * 4 bytes, rows top to bottom
};

// How the failure of a capture that cannot be had in this session at all begins: the session keeps
// its screen from X programs and the desktop's screenshot service gave no picture of it (none
// runs, or it refused, failed or took too long). Trying again will not help; the user is told.
inline constexpr std::string_view kUnreadableScreen = "the screen cannot be read in this session";
inline bool unreadable_screen(std::string_view error) {
  return error.starts_with(kUnreadableScreen);
}

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The rectangle in physical screen pixels, clamped by the caller to the screen.
  virtual Result<Image> capture(Rect area) = 0;
  virtual Result<Rect> screen_bounds() = 0;
  // Whether a compositor draws the screen, so that a translucent window shows what lies below.
  virtual bool composited() = 0;
  // Called just before `window`, one of ours on the screen, is asked to hide: from here on the
  // screen is watched for its leaving, so nothing the server or a compositor does for the hide
  // is missed by the wait below, however late that begins. A later watch replaces it.
  virtual void watch_unmap(NativeWindow window) = 0;
  // Waits until `window`, one of ours that has been asked to hide, is off the screen: the server
  // has unmapped it (and any window manager's frame around it) and drawn what it covered again.
  // True once it is; false when `limit` passed first or the screen cannot be asked. Ends the
  // window's watch; without one it watches from its own start.
  virtual bool wait_until_unmapped(NativeWindow window, Duration limit) = 0;
};

}  // namespace velorin
