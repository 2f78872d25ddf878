#include "platform/linux/x11_error_trap.h"

#include <atomic>

#include "platform/linux/x11_include.h"

namespace velorin {
namespace {

std::mutex g_trap_mutex;
// Written only under g_trap_mutex; read by the handler, which may run on another thread for
// another display.
std::atomic<Display*> g_display{nullptr};
std::atomic<XErrorHandler> g_previous{nullptr};
std::atomic<int> g_first_error{0};

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == g_display.load()) {
    int none = 0;
    g_first_error.compare_exchange_strong(none, event->error_code);
    return 0;
  }
  XErrorHandler previous = g_previous.load();
  return previous ? previous(display, event) : 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : lock_(g_trap_mutex), display_(display) {
  // Errors of requests made before the trap belong to whoever made them.
  XSync(display_, False);
  g_first_error = 0;
  g_display = display_;
  g_previous = XSetErrorHandler(trap_handler);
}

X11ErrorTrap::~X11ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(g_previous.load());
  g_display = nullptr;
  g_previous = nullptr;
}

int X11ErrorTrap::sync() {
  XSync(display_, False);
  return g_first_error.load();
}

void X11ErrorTrap::clear() {
  g_first_error = 0;
}

}  // namespace velorin
