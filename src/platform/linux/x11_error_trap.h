#pragma once
// The one owner of Xlib's process-wide error handler. Xlib reports every protocol error of every
// connection through a single handler, so this layer sets it here and nowhere else: it catches
// the errors of a trapped display, drops those of displays whose errors are expected, and hands
// every other display's errors to the handler that was installed before. Whoever opens first,
// a trap or a connection that ignores its errors, the handler is the same; one set by someone
// else meanwhile (a test, a library) is taken as the next in line when this layer needs its own
// handler again.
#include <mutex>

typedef struct _XDisplay Display;

namespace velorin {

// Catches the X protocol errors of the requests made on one display while it lives. Traps are
// taken one at a time, under a lock.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  // Waits for the server's answer to every request made so far, then stops catching.
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for the server's answer to every request made so far; returns the code of the first
  // error since the trap began (or since the last clear), 0 when there was none.
  int sync();
  void clear();

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_;
};

// Drops every X error of `display` until forget_x_errors_of: for a connection whose failed
// requests are expected and harmless (a requestor window destroyed in the middle of a
// transfer). A display being trapped still has its errors caught by the trap.
void ignore_x_errors_of(Display* display);
void forget_x_errors_of(Display* display);

}  // namespace velorin
