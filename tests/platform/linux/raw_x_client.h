#pragma once
// A bare X client for the desktop tests, acting on CLIPBOARD the way other programs do: asking
// the owner for a target, taking the selection and never answering, or leaving it unowned.
// Include after gtest: Xlib's macros would break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#undef Status

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velorin::testing {

// An X server started without -noreset resets itself whenever its last client leaves, and a
// connection attempted meanwhile fails. Tried again for a while, then.
inline Display* open_test_display() {
  // Without a display name there is no server to wait for (children that run without X).
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Display* d = XOpenDisplay(nullptr)) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// One connection held for the whole run, so the server never resets between two tests.
class HoldDisplayOpen : public ::testing::Environment {
 public:
  void SetUp() override { display_ = open_test_display(); }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

 private:
  Display* display_ = nullptr;
};

inline ::testing::Environment* const hold_display_open =
    ::testing::AddGlobalTestEnvironment(new HoldDisplayOpen);

class RawXClient {
 public:
  struct Answer {
    Atom type = None;
    int format = 0;
    std::string bytes;        // format 8 as is; format 32 as 32-bit items
    std::vector<Atom> atoms;  // format 32 items
  };

  RawXClient() {
    display_ = open_test_display();
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
  }
  ~RawXClient() {
    if (display_) XCloseDisplay(display_);
  }
  RawXClient(const RawXClient&) = delete;
  RawXClient& operator=(const RawXClient&) = delete;

  bool connected() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window window() const { return window_; }
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  std::string atom_name(Atom a) {
    char* name = XGetAtomName(display_, a);
    std::string s = name ? name : "";
    if (name) XFree(name);
    return s;
  }

  // Asks the owner for `target` and returns the property it wrote: for a large answer that is
  // the INCR announcement, not the data. Nothing when refused or unanswered within `limit`.
  // The request names `time`, as a paste names the time of its key.
  std::optional<Answer> convert(Atom target, std::chrono::milliseconds limit,
                                Time time = CurrentTime) {
    const Atom property = atom("RAW_CLIENT_ANSWER");
    XConvertSelection(display_, clipboard_, target, property, window_, time);
    XFlush(display_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      XEvent event;
      if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
        if (event.xselection.property == None) return {};
        return read(property);
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 10);
    }
    return {};
  }

  // Takes CLIPBOARD and then never looks at its events: an owner that does not answer.
  void own_and_ignore() {
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
  }
  void disown() {
    XSetSelectionOwner(display_, clipboard_, None, CurrentTime);
    XSync(display_, False);
  }
  Window owner() { return XGetSelectionOwner(display_, clipboard_); }

 private:
  std::optional<Answer> read(Atom property) {
    Answer answer;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property, 0, 1 << 24, True, AnyPropertyType,
                           &answer.type, &answer.format, &items, &after, &data) != Success)
      return {};
    if (answer.format == 8) {
      answer.bytes.assign(reinterpret_cast<const char*>(data), items);
    } else if (answer.format == 32) {
      for (unsigned long i = 0; i < items; ++i)
        answer.atoms.push_back(static_cast<Atom>(reinterpret_cast<const long*>(data)[i]));
    }
    if (data) XFree(data);
    return answer;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0;
};

}  // namespace velorin::testing
