#include "platform/linux/x11_foreground.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/x11_client_ids.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_include.h"
#include "platform/linux/x11_window_tree.h"

namespace velorin {
namespace {

enum AtomIndex {
  kActiveWindow,
  kWmPid,
  kWindowType,
  kTypeDock,
  kTypeDesktop,
  kWmState,
  kWmStateHidden,
  kIcccmWmState,
  kTimeStamp,
  kSupportingWmCheck,
  kAtomCount
};

const char* kAtomNames[kAtomCount] = {"_NET_ACTIVE_WINDOW",          "_NET_WM_PID",
                                      "_NET_WM_WINDOW_TYPE",         "_NET_WM_WINDOW_TYPE_DOCK",
                                      "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN",        "WM_STATE",
                                      "_VELORIN_TIME_STAMP",         "_NET_SUPPORTING_WM_CHECK"};

struct Property {
  bool present = false;
  std::vector<unsigned long> values;  // format-32 items
};

// A format-32 property (Xlib hands such items over as longs); absent when the window lacks it
// or it has another format.
Property read_property(Display* display, Window window, Atom name, Atom type) {
  Property out;
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, type, &actual_type, &actual_format,
                         &count, &after, &data) != Success)
    return out;
  if (actual_type != None && actual_format == 32) {
    out.present = true;
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.values.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

// The effective user id from /proc/<pid>/status ("Uid: real effective saved fs").
std::optional<long> effective_uid(int64_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    long real = -1, effective = -1;
    if (fields >> real >> effective) return effective;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

X11Foreground::X11Foreground() = default;

X11Foreground::~X11Foreground() {
  close_watch();
  if (display_) XCloseDisplay(display_);
}

bool X11Foreground::connect() {
  if (display_) return true;
  if (tried_) return false;
  tried_ = true;
  display_ = XOpenDisplay(nullptr);
  if (!display_) return false;
  Atom atoms[kAtomCount];
  XInternAtoms(display_, const_cast<char**>(kAtomNames), kAtomCount, False, atoms);
  for (int i = 0; i < kAtomCount; ++i) atoms_[i] = atoms[i];
  have_xres_ = supports_client_ids(display_);
  return true;
}

NativeWindow X11Foreground::current() {
  std::lock_guard lock(mutex_);
  if (!connect()) return 0;
  X11ErrorTrap trap(display_);
  return current_locked(window_manager_present());
}

// EWMH: the root names a window of the window manager's, which names itself; a name left
// behind by a window manager that has gone points nowhere.
namespace {

// The window manager's own window, when one runs; 0 otherwise.
Window window_manager_window(Display* display, Atom supporting_wm_check) {
  Window root = DefaultRootWindow(display);
  Property check = read_property(display, root, supporting_wm_check, XA_WINDOW);
  if (check.values.empty() || check.values[0] == 0) return 0;
  Property self = read_property(display, check.values[0], supporting_wm_check, XA_WINDOW);
  return !self.values.empty() && self.values[0] == check.values[0] ? check.values[0] : 0;
}

}  // namespace

bool X11Foreground::window_manager_running() {
  return window_manager_window(display_, atoms_[kSupportingWmCheck]) != 0;
}

// What the watch knows, while it runs; two round trips otherwise.
bool X11Foreground::window_manager_present() {
  const int known = window_manager_.load();
  return known >= 0 ? known == 1 : window_manager_running();
}

NativeWindow X11Foreground::current_locked(bool window_manager) {
  Window root = DefaultRootWindow(display_);
  if (window_manager) {
    Property active = read_property(display_, root, atoms_[kActiveWindow], XA_WINDOW);
    return active.values.empty() ? 0 : active.values[0];
  }

  // No window manager keeps `_NET_ACTIVE_WINDOW`: the focus lies on a client window or one of
  // its children; report the top-level one.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root) return 0;
  return top_level_window(display_, focus);
}

// The process of the client that made `window`, as the server knows it from the client's local
// connection; nothing for a client on another machine or without the X-Resource extension.
std::optional<int64_t> X11Foreground::client_pid(NativeWindow window) {
  if (!have_xres_) return std::nullopt;
  return client_process(display_, window);
}

std::optional<WindowProcess> X11Foreground::process_of(NativeWindow window) {
  if (window == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!connect()) return std::nullopt;
  X11ErrorTrap trap(display_);
  // A window of a closed client has nothing to tell.
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display_, window, &attrs)) return std::nullopt;

  WindowProcess out;
  // The server's word first: `_NET_WM_PID` is written by the client itself, and a sandboxed
  // one names a process of its own pid namespace, which here is another process or none.
  if (std::optional<int64_t> pid = client_pid(window)) {
    out.pid = *pid;
  } else {
    Property pid_property = read_property(display_, window, atoms_[kWmPid], XA_CARDINAL);
    if (!pid_property.present || pid_property.values.empty()) return std::nullopt;
    out.pid = static_cast<int64_t>(pid_property.values[0] & 0xffffffffu);  // 32 bits on the wire
    // A process id only means something on the machine that named it.
    XTextProperty machine{};
    bool other_machine = false;
    if (XGetWMClientMachine(display_, window, &machine) && machine.value) {
      std::string name(reinterpret_cast<char*>(machine.value), machine.nitems);
      other_machine = name != host_name();
      XFree(machine.value);
    }
    if (other_machine) {
      out.elevated = true;
      return out;
    }
  }
  out.ours = out.pid == static_cast<int64_t>(getpid());
  // Only a process seen running as another user counts as elevated; one that cannot be found
  // here proves nothing.
  if (!out.ours) {
    std::optional<long> uid = effective_uid(out.pid);
    out.elevated = uid && *uid != static_cast<long>(geteuid());
  }
  return out;
}

std::optional<ClientProgram> X11Foreground::program_of(NativeWindow window) {
  if (!have_xres_) return std::nullopt;
  return client_program(display_, window);
}

std::optional<WindowClass> X11Foreground::window_class(NativeWindow window) {
  if (window == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!connect()) return std::nullopt;
  X11ErrorTrap trap(display_);
  XClassHint hint{};
  if (!XGetClassHint(display_, window, &hint)) return std::nullopt;
  WindowClass out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

bool X11Foreground::same_program(NativeWindow a, NativeWindow b) {
  if (a == 0 || b == 0) return false;
  std::lock_guard lock(mutex_);
  if (!connect()) return false;
  X11ErrorTrap trap(display_);
  const std::optional<ClientProgram> first = program_of(a);
  const std::optional<ClientProgram> second = program_of(b);
  return first && second && *first == *second;
}

bool X11Foreground::is_shell_window(NativeWindow window) {
  if (window == 0) return false;
  std::lock_guard lock(mutex_);
  if (!connect()) return false;
  if (window == DefaultRootWindow(display_)) return true;
  X11ErrorTrap trap(display_);
  Property types = read_property(display_, window, atoms_[kWindowType], XA_ATOM);
  for (unsigned long type : types.values)
    if (type == atoms_[kTypeDock] || type == atoms_[kTypeDesktop]) return true;
  return false;
}

bool X11Foreground::is_minimized(NativeWindow window) {
  if (window == 0) return false;
  std::lock_guard lock(mutex_);
  if (!connect()) return false;
  X11ErrorTrap trap(display_);
  Property state = read_property(display_, window, atoms_[kWmState], XA_ATOM);
  for (unsigned long s : state.values)
    if (s == atoms_[kWmStateHidden]) return true;
  Property icccm = read_property(display_, window, atoms_[kIcccmWmState], atoms_[kIcccmWmState]);
  return !icccm.values.empty() && icccm.values[0] == IconicState;
}

unsigned long X11Foreground::server_time() {
  // The server's time is read off a property change on a small window of our own; the root
  // window is never used for this.
  if (time_window_ == 0) {
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    time_window_ = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0,
                                 InputOnly, CopyFromParent, CWEventMask, &attrs);
  }
  XChangeProperty(display_, time_window_, atoms_[kTimeStamp], XA_STRING, 8, PropModeAppend, nullptr,
                  0);
  XEvent event;
  XWindowEvent(display_, time_window_, PropertyChangeMask, &event);
  return event.xproperty.time;
}

bool X11Foreground::activate(NativeWindow window) {
  if (window == 0) return false;
  std::lock_guard lock(mutex_);
  if (!connect()) return false;
  X11ErrorTrap trap(display_);
  Window root = DefaultRootWindow(display_);
  // The outcome is judged by the same look that chose the way: the watch may not have read yet
  // of a window manager that has just ended or started.
  const bool window_manager = window_manager_running();
  if (window_manager) {
    Property active = read_property(display_, root, atoms_[kActiveWindow], XA_WINDOW);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms_[kActiveWindow];
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a request on the user's behalf, like a pager's
    event.xclient.data.l[1] = static_cast<long>(server_time());
    event.xclient.data.l[2] = active.values.empty() ? 0 : static_cast<long>(active.values[0]);
    XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(display_, window);
  } else {
    // Without a window manager only a window on screen can take the focus; a withdrawn one is
    // left alone rather than mapped behind its program's back.
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display_, window, &attrs) || attrs.map_state != IsViewable)
      return false;
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  }
  trap.sync();
  return current_locked(window_manager) == window;
}

bool X11Foreground::give_focus(NativeWindow native) {
  if (native == 0) return false;
  std::lock_guard lock(mutex_);
  if (!connect()) return false;
  X11ErrorTrap trap(display_);
  const Window window = static_cast<Window>(native);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display_, window, &attrs) || attrs.map_state != IsViewable)
    return false;
  bool input = true;
  if (XWMHints* hints = XGetWMHints(display_, window)) {
    if (hints->flags & InputHint) input = hints->input != False;
    XFree(hints);
  }
  bool takes_focus = false;
  const Atom take_focus = XInternAtom(display_, "WM_TAKE_FOCUS", False);
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(display_, window, &protocols, &count)) {
    takes_focus = std::find(protocols, protocols + count, take_focus) != protocols + count;
    XFree(protocols);
  }
  const unsigned long time = server_time();
  if (input) {
    XSetInputFocus(display_, window, RevertToParent, time);
  } else if (takes_focus) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(take_focus);
    event.xclient.data.l[1] = static_cast<long>(time);
    XSendEvent(display_, window, False, NoEventMask, &event);
  } else {
    return false;
  }
  return trap.sync() == 0;
}

// --- watching for changes ---

bool X11Foreground::open_watch() {
  if (watch_) return true;
  if (watch_tried_) return false;
  watch_tried_ = true;
  {
    std::lock_guard lock(mutex_);
    if (!connect()) return false;  // the atoms are interned there, once
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  watch_ = XOpenDisplay(nullptr);
  if (!watch_) {
    close(wake_fd_);
    wake_fd_ = -1;
    return false;
  }
  // Selected before the first look, so that no change falls between the two.
  XSelectInput(watch_, DefaultRootWindow(watch_), PropertyChangeMask);
  refresh_window_manager();
  return true;
}

void X11Foreground::close_watch() {
  window_manager_.store(-1);
  if (watch_) XCloseDisplay(watch_);
  watch_ = nullptr;
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
}

// Looks for the window manager again and, when one runs, watches its window: a window manager
// that is killed leaves its properties on the root behind, but its window goes.
void X11Foreground::refresh_window_manager() {
  X11ErrorTrap trap(watch_);
  const Window check = window_manager_window(watch_, atoms_[kSupportingWmCheck]);
  if (check != 0 && check != check_window_) XSelectInput(watch_, check, StructureNotifyMask);
  trap.sync();
  check_window_ = check;
  window_manager_.store(check != 0 ? 1 : 0);
}

// The events read so far; true when one of them may have changed the window in front.
bool X11Foreground::read_watch_events() {
  bool changed = false;
  while (XPending(watch_) > 0) {
    XEvent event;
    XNextEvent(watch_, &event);
    if (event.type == PropertyNotify) {
      if (event.xproperty.atom == atoms_[kActiveWindow]) {
        changed = true;
      } else if (event.xproperty.atom == atoms_[kSupportingWmCheck]) {
        refresh_window_manager();
        changed = true;
      }
    } else if (event.type == DestroyNotify && event.xdestroywindow.window == check_window_) {
      refresh_window_manager();
      changed = true;
    }
  }
  return changed;
}

bool X11Foreground::wait_for_change(Clock& clock, Duration poll, std::stop_token stop) {
  if (!watch_) {
    if (!open_watch()) return clock.sleep_for(poll, stop);
    // A change before the watch began is not told of: look again now.
    return !stop.stop_requested();
  }
  if (window_manager_.load() < 0) refresh_window_manager();
  std::stop_callback wake(stop, [fd = wake_fd_] {
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  });
  const auto deadline = std::chrono::steady_clock::now() + poll;
  for (;;) {
    if (stop.stop_requested()) break;
    if (read_watch_events()) return true;
    int timeout_ms = -1;  // a window manager tells of every change
    if (window_manager_.load() == 0) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= Duration::zero()) return true;
      timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd fds[2] = {{ConnectionNumber(watch_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      // The server went away: what is left is the plain poll.
      close_watch();
      return clock.sleep_for(poll, stop);
    }
  }
  // What the watch knew goes stale once nobody reads its events.
  window_manager_.store(-1);
  return false;
}

}  // namespace velorin
