#include "platform/linux/x11_error_trap.h"

#include <atomic>
#include <set>

#include "platform/linux/x11_include.h"

namespace velorin {
namespace {

// The handler may run on any thread that reads from a connection; what it reads is atomic or
// under g_ignored_mutex, which is never held around a call into Xlib.
std::atomic<XErrorHandler> g_next{nullptr};  // the handler that was there before this one
std::mutex g_install_mutex;

std::mutex g_trap_mutex;  // one trap at a time
// Written only under g_trap_mutex.
std::atomic<Display*> g_trapped{nullptr};
std::atomic<int> g_first_error{0};

std::mutex g_ignored_mutex;
std::set<Display*> g_ignored;

// Set while an error is handed on: a next handler that calls back into this one (it took this
// one as its own previous handler) ends there instead of going round for ever.
thread_local bool t_handing_on = false;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == g_trapped.load()) {
    int none = 0;
    g_first_error.compare_exchange_strong(none, event->error_code);
    return 0;
  }
  {
    std::lock_guard lock(g_ignored_mutex);
    if (g_ignored.count(display)) return 0;
  }
  const XErrorHandler next = g_next.load();
  if (!next || t_handing_on) return 0;
  t_handing_on = true;
  const int result = next(display, event);
  t_handing_on = false;
  return result;
}

// Makes this layer's handler the current one. Another handler found in its place is kept as the
// next in line, so the errors it was there for still reach it.
void take_handler() {
  std::lock_guard lock(g_install_mutex);
  const XErrorHandler previous = XSetErrorHandler(on_x_error);
  if (previous != on_x_error) g_next = previous;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : lock_(g_trap_mutex), display_(display) {
  take_handler();
  // Errors of requests made before the trap belong to whoever made them.
  XSync(display_, False);
  g_first_error = 0;
  g_trapped = display_;
}

X11ErrorTrap::~X11ErrorTrap() {
  XSync(display_, False);
  g_trapped = nullptr;
}

int X11ErrorTrap::sync() {
  XSync(display_, False);
  return g_first_error.load();
}

void X11ErrorTrap::clear() {
  g_first_error = 0;
}

void ignore_x_errors_of(Display* display) {
  take_handler();
  std::lock_guard lock(g_ignored_mutex);
  g_ignored.insert(display);
}

void forget_x_errors_of(Display* display) {
  std::lock_guard lock(g_ignored_mutex);
  g_ignored.erase(display);
}

}  // namespace velorin
