#pragma once
// The session's idle time from the X screen-saver extension, on a connection of our own so that
// any thread may ask; the double-click interval from the toolkit's settings.
#include <mutex>

#include "platform/idle.h"
#include "platform/main_loop.h"

typedef struct _XDisplay Display;

namespace velorin {

class X11Idle final : public IdleTime {
 public:
  explicit X11Idle(MainLoop& loop) : loop_(loop) {}
  ~X11Idle() override;
  X11Idle(const X11Idle&) = delete;
  X11Idle& operator=(const X11Idle&) = delete;

  // Nothing when there is no X display or the server lacks the extension.
  std::optional<std::chrono::milliseconds> idle_for() override;
  // GTK's "gtk-double-click-time", read on the main thread (400 ms when GTK is not set up).
  std::chrono::milliseconds double_click_time() override;

 private:
  MainLoop& loop_;
  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
  bool extension_ = false;
};

}  // namespace velorin
