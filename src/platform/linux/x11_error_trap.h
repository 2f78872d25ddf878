#pragma once
// Catches the X protocol errors of the requests made on one display while it lives. Xlib reports
// errors through one process-wide handler, so traps are taken one at a time under a lock, and an
// error of any other display goes on to the handler that was installed before.
#include <mutex>

typedef struct _XDisplay Display;

namespace velorin {

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  // Waits for the server's answer to every request made so far, then puts the handler back.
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

}  // namespace velorin
