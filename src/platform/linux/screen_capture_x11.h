#pragma once
// Pixels of the X screen, read from the root window on a connection of our own, so that any
// thread may ask; through shared memory (XShm) where the server offers it.
#include <mutex>

#include "platform/screen_capture.h"

typedef struct _XDisplay Display;

namespace velorin {

// The part of `area` that lies on a screen of `screen`'s size; empty (zero width or height) when
// none does.
Rect clamp_to_screen(Rect area, Rect screen);

class X11ScreenCapture final : public ScreenCapture {
 public:
  X11ScreenCapture() = default;
  ~X11ScreenCapture() override;
  X11ScreenCapture(const X11ScreenCapture&) = delete;
  X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

  // The area is clamped to the screen first (off the screen the server has no pixels to give);
  // the image has the clamped size, alpha 255 throughout.
  Result<Image> capture(Rect area) override;
  Result<Rect> screen_bounds() override;
  // A compositing manager owns the selection _NET_WM_CM_S<screen>.
  bool composited() override;
  // On this connection: StructureNotify on the window and SubstructureNotify on the root tell of
  // its unmap and of its frame's; then a round trip and, under a compositor, the first frame it
  // draws after the unmap (X Damage on the root).
  bool wait_until_unmapped(NativeWindow window, Duration limit) override;

 private:
  bool connect();
  bool composited_locked();
  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
  // Shared memory until it fails once; then the plain request.
  bool use_shm_ = false;
};

}  // namespace velorin
