/*
 * Drives an X session from outside the programs in it: it fakes keys and pointer moves, and notes
 * when windows are mapped and drawn. The waiting methods share one loop, in which pump reads
 * events, handle files them as mappings or frames, and the waiter looks through what was filed.
 * Events are read only while one of these methods runs, so a window has to be given to watch or
 * watch_frames before the action that is to be timed. Server times are turned into the steady
 * clock's with an offset that watch_frames measures. A window manager is started when none is
 * running, and stopped again by its owner's destructor.
 */
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// Xlib's macro of that name would hide the result type.
#undef Status

extern char** environ;

namespace velorin::bench {

using namespace std::chrono_literals;

Result<std::unique_ptr<XSession>> XSession::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("the X display could not be opened");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Checked once here, because the key presses and drags below all go through XTest.
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return fail("the X server has no XTest extension");
  }
  return std::unique_ptr<XSession>(new XSession(display));
}

XSession::~XSession() {
  XCloseDisplay(display_);
}

bool XSession::window_manager_running() {
  const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A missing property is no error: the call succeeds with type None and no items, which is why
  // type and count are checked too.
  const int status = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &after, &data);
  const bool found = status == Success && type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

namespace {

// A property of 32-bit items (X returns them as longs).
std::vector<unsigned long> long_property(Display* display, Window window, const char* name,
                                         Atom type) {
  // Reads at most 4096 items. A property that is missing, or of another type or format, gives an
  // empty list.
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type,
                         &actual, &format, &count, &after, &data) == Success &&
      actual == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

// Goes by the client list that the window manager keeps on the root window, so without a window
// manager the result is empty, and windows it does not manage are left out.
std::vector<unsigned long> XSession::shown_windows_of(pid_t pid) {
  std::vector<unsigned long> shown;
  const auto clients =
      long_property(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW);
  for (unsigned long window : clients) {
    const auto owner = long_property(display_, window, "_NET_WM_PID", XA_CARDINAL);
    // A window that does not state its process is skipped, as it cannot be matched.
    if (owner.size() != 1 || owner[0] != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state != IsUnmapped)
      shown.push_back(window);
  }
  return shown;
}

Result<Instant> XSession::press_ctrl_shift(unsigned long keysym) {
  const KeyCode ctrl = XKeysymToKeycode(display_, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  const KeyCode key = XKeysymToKeycode(display_, keysym);
  // Checked before the first press, so that a failure leaves no modifier held down.
  if (ctrl == 0 || shift == 0 || key == 0) return fail("the keyboard map lacks a key it needs");
  XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(display_, shift, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, False, CurrentTime);
  XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
  // Taken once the events are queued and before the flush, so the way to the server counts as part
  // of the latency.
  const Instant pressed = std::chrono::steady_clock::now();
  XFlush(display_);
  return pressed;
}

// Presses the modifiers in the order given, then the key, and releases in reverse: Ctrl, Alt and
// space down, then space, Alt and Ctrl up.
Result<Instant> XSession::press_chord(const std::vector<unsigned long>& modifiers,
                                      unsigned long keysym) {
  std::vector<KeyCode> codes;
  for (unsigned long m : modifiers) codes.push_back(XKeysymToKeycode(display_, m));
  codes.push_back(XKeysymToKeycode(display_, keysym));
  for (KeyCode c : codes)
    if (c == 0) return fail("the keyboard map lacks a key it needs");
  for (KeyCode c : codes) XTestFakeKeyEvent(display_, c, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it)
    XTestFakeKeyEvent(display_, *it, False, CurrentTime);
  const Instant pressed = std::chrono::steady_clock::now();
  XFlush(display_);
  return pressed;
}

Instant XSession::drag(int x0, int y0, int x1, int y1) {
  using namespace std::chrono_literals;
  // Screen -1 means the screen the pointer is on; the coordinates are those of its root window.
  XTestFakeMotionEvent(display_, -1, x0, y0, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  // Waits until the server has handled the press, so that the pause below starts from there.
  XSync(display_, False);
  // The page sees the press before the pointer moves on, as it would under a hand.
  std::this_thread::sleep_for(20ms);
  // A stop halfway, so that the page gets a move between the two ends: from x 100 to 300 it is at
  // 200.
  XTestFakeMotionEvent(display_, -1, (x0 + x1) / 2, (y0 + y1) / 2, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(20ms);
  XTestFakeMotionEvent(display_, -1, x1, y1, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(20ms);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  const Instant released = std::chrono::steady_clock::now();
  XFlush(display_);
  return released;
}

void XSession::watch(unsigned long window) {
  XSelectInput(display_, window, StructureNotifyMask);
  // Makes sure the selection is in force before the caller does anything that maps the window.
  XSync(display_, False);
}

// Carries an event to handle under a struct name, which can be declared ahead without Xlib's
// headers.
struct XEventBox {
  XEvent event;
};

// Forgets what happened so far, so that a mapping from an earlier step does not end the next
// wait_mapped.
void XSession::drain() {
  XSync(display_, False);
  XEvent event;
  while (XPending(display_) > 0) XNextEvent(display_, &event);
  // A discarded event may have been a damage report, and no further one comes until the damaged
  // region is emptied.
  if (damage_) XDamageSubtract(display_, damage_, None, None);
  maps_.clear();
}

// Reads what has come; false once the deadline has passed.
bool XSession::pump(const Instant& deadline) {
  // Events already here are handled before the deadline is looked at, so they still count when it
  // has just passed.
  bool any = false;
  while (XPending(display_) > 0) {
    XEventBox box;
    XNextEvent(display_, &box.event);
    handle(box);
    any = true;
  }
  if (any) return true;
  // Rounded up, so that the last 0.4 ms become a wait of 1 ms and not an early end.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd fd{ConnectionNumber(display_), POLLIN, 0};
  poll(&fd, 1, static_cast<int>(left.count()));
  // Also returned when the poll ran out; the caller looks once more, and the next call finds the
  // deadline passed.
  return true;
}

void XSession::handle(const XEventBox& box) {
  const XEvent& event = box.event;
  if (event.type == MapNotify) {
    maps_.emplace_back(event.xmap.window, std::chrono::steady_clock::now());
  } else if (damage_event_ >= 0 && event.type == damage_event_ + XDamageNotify) {
    const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
    // Reports still queued for an earlier window's damage object are ignored.
    if (damage.damage != damage_) return;
    // Coalesced with whatever else is queued: one frame per report.
    XDamageSubtract(display_, damage_, None, None);
    // When the server saw the drawing, not when this connection got round to reading it.
    const auto now = std::chrono::steady_clock::now();
    // With an offset of 3800.5 ms, a server time of 1250 becomes 5050.5 on the steady clock.
    const auto at = Instant(
        std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double, std::milli>(
            static_cast<double>(damage.timestamp) + server_offset_ms_)));
    // The wall clock now, less the age of the drawing: a report read 4 ms late is set back by 4
    // ms.
    const auto wall = std::chrono::system_clock::now() -
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(now - at);
    // Without pixel reading a frame has only its times; its colour and hash fields say nothing
    // about the drawing.
    if (!read_pixels_) {
      frames_.push_back(Frame{at, wall});
      return;
    }
    if (auto frame = read_frame()) {
      // Replaces the time of reading with that of the drawing. The pixels remain those found at
      // the reading.
      frame->at = at;
      frame->wall = wall;
      frames_.push_back(*frame);
    }
  }
}

std::optional<Instant> XSession::wait_mapped(unsigned long window,
                                             std::chrono::milliseconds limit) {
  const Instant deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const auto& [mapped, at] : maps_)
      if (mapped == window) {
        maps_.clear();
        return at;
      }
    if (!pump(deadline)) return std::nullopt;
  }
}

Status<> XSession::watch_frames(unsigned long window) {
  int error_base = 0;
  if (!XDamageQueryExtension(display_, &damage_event_, &error_base))
    return fail("the X server has no Damage extension");
  if (damage_) XDamageDestroy(display_, damage_);
  // Reports only when the region goes from empty to damaged, so handle has to empty it after each
  // report to get the next.
  damage_ = XDamageCreate(display_, window, XDamageReportNonEmpty);
  framed_window_ = window;
  // The server's clock against ours: a property change on a window of our own comes back with
  // the server's time; the round trip's middle is taken as that moment.
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window probe = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0,
                                     InputOnly, CopyFromParent, CWEventMask, &attributes);
  const Atom stamp = XInternAtom(display_, "_VELORIN_BENCH_TIME", False);
  const auto asked = std::chrono::steady_clock::now();
  // Writing no data still counts as a change and brings the event.
  XChangeProperty(display_, probe, stamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent event;
  // Takes only the probe's event; others, such as first damage reports, stay queued for pump.
  XWindowEvent(display_, probe, PropertyChangeMask, &event);
  const auto answered = std::chrono::steady_clock::now();
  // Asked at 1000.0 and answered at 1000.4 gives 1000.2; with a server time of 500 the offset is
  // 500.2.
  const double middle_ms =
      std::chrono::duration<double, std::milli>((asked + (answered - asked) / 2).time_since_epoch())
          .count();
  server_offset_ms_ = middle_ms - static_cast<double>(event.xproperty.time);
  XDestroyWindow(display_, probe);
  XSync(display_, False);
  // Drops the frames filed for an earlier window, not the new window's reports, which are still in
  // the queue.
  frames_.clear();
  return ok();
}

void XSession::clear_frames() {
  // What the server reported before now is read first, so that none of it counts later.
  XSync(display_, False);
  // Handled rather than thrown away as in drain, so that the damage is emptied and mappings are
  // kept.
  while (XPending(display_) > 0) {
    XEventBox box;
    XNextEvent(display_, &box.event);
    handle(box);
  }
  frames_.clear();
}

std::optional<Frame> XSession::wait_frame(const std::function<bool(const Frame&)>& wanted,
                                          std::chrono::milliseconds limit) {
  const Instant deadline = std::chrono::steady_clock::now() + limit;
  // Each frame is tested once per call, starting with those filed before it; call clear_frames
  // first if they must not count.
  size_t looked = 0;
  for (;;) {
    for (; looked < frames_.size(); ++looked)
      if (wanted(frames_[looked])) return frames_[looked];
    if (!pump(deadline)) return std::nullopt;
  }
}

std::optional<Frame> XSession::read_frame() {
  Frame frame;
  frame.at = std::chrono::steady_clock::now();
  frame.wall = std::chrono::system_clock::now();
  XWindowAttributes attributes;
  // An unmapped window has no pixels to read (and asking would be an X error).
  if (!framed_window_ || !XGetWindowAttributes(display_, framed_window_, &attributes) ||
      attributes.map_state != IsViewable)
    return std::nullopt;
  XImage* image = XGetImage(display_, framed_window_, 0, 0, attributes.width, attributes.height,
                            AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the pixels
  const unsigned long first = XGetPixel(image, 0, 0);
  frame.uniform = true;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      // Only the low 24 bits are compared, so a difference in the top byte is not taken for
      // another colour.
      const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
      if (pixel != (first & 0xffffff)) frame.uniform = false;
      // Each pixel goes in as one unit, so the value differs from a byte-by-byte FNV-1a; it serves
      // to compare frames with each other.
      hash = (hash ^ pixel) * 1099511628211ull;
    }
  XDestroyImage(image);
  frame.hash = hash;
  return frame;
}

Result<std::unique_ptr<WindowManager>> WindowManager::ensure(XSession& x) {
  // Null means a window manager was already there, and the caller has none to stop.
  if (x.window_manager_running()) return std::unique_ptr<WindowManager>();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "openbox";
  char option[] = "--sm-disable";
  char* argv[] = {program, option, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail("openbox could not be started (is it installed?)");
  // Owned from here on, so giving up after the wait below also ends the process.
  auto manager = std::unique_ptr<WindowManager>(new WindowManager(pid));
  // 200 tries of 25 ms make the 5 s.
  for (int i = 0; i < 200; ++i) {
    if (x.window_manager_running()) return manager;
    std::this_thread::sleep_for(25ms);
  }
  return fail("openbox did not take over the screen within 5 s");
}

WindowManager::~WindowManager() {
  kill(pid_, SIGTERM);
  // Collects the ended process so that it does not stay behind as a zombie; blocks until it has
  // exited.
  waitpid(pid_, nullptr, 0);
}

}  // namespace velorin::bench
