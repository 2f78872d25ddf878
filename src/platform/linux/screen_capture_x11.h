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
  // the image has the clamped size, alpha 255 throughout. A window whose leaving is watched and
  // not yet waited for leaves the screen first (within kLeaveLimit), so that no image shows a
  // window of ours that was just hidden.
  Result<Image> capture(Rect area) override;
  Result<Rect> screen_bounds() override;
  // A compositing manager owns the selection _NET_WM_CM_S<screen>.
  bool composited() override;
  // On this connection: StructureNotify on the window and on its frame tells of their unmaps;
  // under a compositor, a damage object on the root reports every drawing of the screen, in
  // the same order. What was drawn before the watch began is dropped.
  void watch_unmap(NativeWindow window) override;
  bool wait_until_unmapped(NativeWindow window, Duration limit) override;

  // How a wait for a window to leave the screen ended.
  enum class LeaveEnd {
    OnScreen,    // the limit passed first, or the screen could not be asked
    Left,        // off the screen, which no compositor draws
    FrameDrawn,  // off the screen, and the compositor drew the screen after the last unmap
    FrameLimit,  // off the screen, but no drawing of the compositor came within its limit
  };
  // wait_until_unmapped, telling how it ended. A window whose last watch ended with it off the
  // screen (a capture waited for it first), and that no watch has followed, ends as that did.
  LeaveEnd wait_to_leave(NativeWindow window, Duration limit);
  // How the last of those waits ended (OnScreen before the first): for a look from outside,
  // whether a pick's capture began on the compositor's frame or at its limit.
  LeaveEnd last_leave();

 private:
  struct Watch {
    unsigned long window = 0;
    unsigned long frame = 0;   // the window manager's frame, or the window itself
    unsigned long damage = 0;  // none without a compositor
    bool unmapped = false;     // off the screen at the start, or an unmap of either came since
    bool drawn = false;        // the compositor drew after the last of them
  };
  bool connect();
  bool composited_locked();
  void watch_locked(unsigned long window);
  void end_watch_locked();
  LeaveEnd wait_to_leave_locked(unsigned long window, Duration limit);
  bool handle_events_locked();  // true when there was any event
  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
  // Shared memory until it fails once; then the plain request.
  bool use_shm_ = false;
  int damage_event_ = -1;           // the first event of X Damage; -1 without it
  Watch watch_;                     // window 0: none
  unsigned long last_watched_ = 0;  // the window of the last watch that ended
  LeaveEnd last_leave_ = LeaveEnd::OnScreen;
};

}  // namespace velorin
