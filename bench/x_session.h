#pragma once
// The benchmark's own connection to the X server: keys pressed through XTest, map events of a
// window read as they come, and the window manager the activation of a window needs.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"

typedef struct _XDisplay Display;

namespace velorin::bench {

struct XEventBox;

using Instant = std::chrono::steady_clock::time_point;

// What a window showed when the X server reported it drawn (X Damage), read at once.
struct Frame {
  Instant at;                                  // when this connection read the report
  std::chrono::system_clock::time_point wall;  // the same moment on the wall clock
  uint64_t hash = 0;                           // of the window's pixels
  bool uniform = false;                        // every pixel the same colour: nothing drawn
};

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
  // Drags with the left button from (x0, y0) to (x1, y1), through the middle, the way a hand
  // does; the time is taken just before the release goes to the server.
  Instant drag(int x0, int y0, int x1, int y1);
  // Map and unmap events of `window` reach this connection from now on.
  void watch(unsigned long window);
  // Drops the events read so far.
  void drain();
  // The time this connection read a MapNotify of `window`, waiting up to `limit`.
  std::optional<Instant> wait_mapped(unsigned long window, std::chrono::milliseconds limit);

  // Every drawing of `window` is recorded as a Frame from now on (one window at a time).
  Status<> watch_frames(unsigned long window);
  // Forgets the frames recorded so far, and those the server reported before now.
  void clear_frames();
  // The first frame recorded since the last clear_frames() for which `wanted` holds, waiting up
  // to `limit` for it.
  std::optional<Frame> wait_frame(const std::function<bool(const Frame&)>& wanted,
                                  std::chrono::milliseconds limit);
  // Whether each frame's pixels are read (on by default); without, a frame is only its time, and
  // reading them does not hold up the next report.
  void read_pixels(bool on) { read_pixels_ = on; }
  // Reads what the window shows now, as a frame.
  std::optional<Frame> read_frame();

 private:
  explicit XSession(Display* display) : display_(display) {}
  void handle(const XEventBox& event);
  bool pump(const Instant& deadline);
  Display* display_;
  int damage_event_ = -1;
  unsigned long damage_ = 0;
  unsigned long framed_window_ = 0;
  bool read_pixels_ = true;
  // Steady-clock milliseconds minus the server's timestamp, measured at watch_frames().
  double server_offset_ms_ = 0;
  std::vector<Frame> frames_;
  std::vector<std::pair<unsigned long, Instant>> maps_;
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
