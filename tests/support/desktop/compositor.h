#pragma once
// xcompmgr started for a test or a benchmark and stopped (by its process id) with it.
//
// It grabs the server while it starts, after it has taken _NET_WM_CM_S<screen>: a round trip
// meanwhile waits for the grab, and a caller that stopped it then would wait for good. It counts
// as running once it owns the selection and has then drawn a probe window of this connection's
// making, which it does only after the grab. Every wait here is bounded: on a server that stays
// grabbed running() stays false instead of hanging.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/wait.h"

#include "platform/linux/x11_include.h"
// After the Xlib headers, which Xdamage.h needs; it names Xlib's `Status`, which they remove.
#define Status int
#include <X11/extensions/Xdamage.h>
#undef Status

extern char** environ;

namespace velorin::testing {

class Compositor {
 public:
  Compositor() : display_(XOpenDisplay(nullptr)) {
    using namespace std::chrono_literals;
    if (!display_) return;
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(display_, &damage_event, &damage_error)) return;
    const Window root = DefaultRootWindow(display_);
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    const Atom selection = XInternAtom(display_, name.c_str(), False);
    const Damage damage = XDamageCreate(display_, root, XDamageReportRawRectangles);
    XSync(display_, False);
    drain();

    // The compositor of an earlier test is gone only once the server has seen its connection
    // close: till then its selection would pass for this one's, which gives up seeing it.
    const auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
    while (XGetSelectionOwner(display_, selection) != None) {
      if (std::chrono::steady_clock::now() >= give_up) return;
      wait_for_event(std::chrono::steady_clock::now() + 10ms);
      drain();
    }

    char arg0[] = "xcompmgr";
    char* argv[] = {arg0, nullptr};
    if (posix_spawnp(&pid_, "xcompmgr", nullptr, nullptr, argv, environ) != 0) {
      pid_ = 0;
      return;
    }
    // The owner is asked between bounded waits: a grab under way only delays the answer.
    while (XGetSelectionOwner(display_, selection) == None) {
      if (!wait_for_event(std::min(give_up, std::chrono::steady_clock::now() + 10ms)) &&
          std::chrono::steady_clock::now() >= give_up)
        return;
      drain();
    }
    drain();
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0x102030;
    const Window probe = XCreateWindow(display_, root, 0, 0, 2, 2, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapWindow(display_, probe);
    XFlush(display_);
    bool drawn = false;
    while (!drawn && wait_for_event(give_up)) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == damage_event + XDamageNotify) drawn = true;
      }
    }
    XDamageDestroy(display_, damage);
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    running_ = drawn;
  }
  ~Compositor() {
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  bool running() const { return running_; }

 private:
  void drain() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }
  bool wait_for_event(std::chrono::steady_clock::time_point end) {
    if (XQLength(display_) > 0) return true;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(left.count())) > 0 && XPending(display_) > 0;
  }

  Display* display_;
  pid_t pid_ = 0;
  bool running_ = false;
};

}  // namespace velorin::testing
