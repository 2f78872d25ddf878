#pragma once
// The benchmark's own connection to the X server: keys pressed through XTest, map events of a
// window read as they come, and the window manager the activation of a window needs.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"

typedef struct _XDisplay Display;

namespace velorin::bench {

using Instant = std::chrono::steady_clock::time_point;

// One thread at a time.
class XSession {
 public:
  static Result<std::unique_ptr<XSession>> open();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool window_manager_running();
  // The windows the window manager has mapped (its _NET_CLIENT_LIST) that name `pid` as their
  // process.
  std::vector<unsigned long> shown_windows_of(pid_t pid);
  // Presses Ctrl, Shift and the key of `keysym`, and lets them go again, in one burst: the way a
  // hotkey is typed. The time is taken just before the burst goes to the server.
  Result<Instant> press_ctrl_shift(unsigned long keysym);
  // The same for any modifiers, pressed in order and let go in reverse.
  Result<Instant> press_chord(const std::vector<unsigned long>& modifiers, unsigned long keysym);
  // Map and unmap events of `window` reach this connection from now on.
  void watch(unsigned long window);
  // Drops the events read so far.
  void drain();
  // The time this connection read a MapNotify of `window`, waiting up to `limit`.
  std::optional<Instant> wait_mapped(unsigned long window, std::chrono::milliseconds limit);

 private:
  explicit XSession(Display* display) : display_(display) {}
  Display* display_;
};

// openbox, started when no window manager runs; stopped (by its process id) when this goes.
class WindowManager {
 public:
  // Null when a window manager already runs.
  static Result<std::unique_ptr<WindowManager>> ensure(XSession& x);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  explicit WindowManager(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace velorin::bench
