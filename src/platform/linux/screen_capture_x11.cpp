#include "platform/linux/screen_capture_x11.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <string>

#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_include.h"
#include "platform/linux/x11_window_tree.h"
// After the Xlib headers, which XShm.h needs.
#include <X11/extensions/XShm.h>
// Xdamage.h names Xlib's `Status`, which x11_include.h removes.
#define Status int
#include <X11/extensions/Xdamage.h>
#undef Status

namespace velorin {
namespace {

// A channel's value scaled to 8 bits, from the pixel and its mask in the visual.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  unsigned long value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  const unsigned long max = (1ul << bits) - 1;
  return static_cast<uint8_t>(value * 255 / max);
}

// An image read through shared memory: a whole screen crosses without a copy through the
// socket. Nothing when the server has no shared memory for us (a remote display, a refusal).
struct ShmImage {
  XImage* image = nullptr;
  XShmSegmentInfo info{};
  Display* display = nullptr;
  ~ShmImage() {
    if (!image) return;
    XShmDetach(display, &info);
    XSync(display, False);
    XDestroyImage(image);
    shmdt(info.shmaddr);
  }
};

bool read_shared(Display* display, Rect area, ShmImage& out) {
  const int screen = DefaultScreen(display);
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                  static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                  nullptr, &out.info, static_cast<unsigned>(area.width),
                                  static_cast<unsigned>(area.height));
  if (!image) return false;
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * image->height;
  out.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (out.info.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  out.info.shmaddr = static_cast<char*>(shmat(out.info.shmid, nullptr, 0));
  if (out.info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(out.info.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return false;
  }
  image->data = out.info.shmaddr;
  out.info.readOnly = False;
  bool ok = false;
  {
    X11ErrorTrap trap(display);
    ok = XShmAttach(display, &out.info) && trap.sync() == 0;
    // Marked for removal at once, so the segment goes away with us whatever happens next.
    shmctl(out.info.shmid, IPC_RMID, nullptr);
    if (ok) {
      ok = XShmGetImage(display, DefaultRootWindow(display), image, area.x, area.y, AllPlanes) &&
           trap.sync() == 0;
      if (!ok) XShmDetach(display, &out.info);
    }
  }
  if (!ok) {
    XDestroyImage(image);
    shmdt(out.info.shmaddr);
    return false;
  }
  out.image = image;
  out.display = display;
  return true;
}

// Nothing of `window` is on the screen: it is gone or not viewable, and so is any frame around
// it (a window manager unmaps its frame only once it has seen the window go).
bool off_screen(Display* display, Window window) {
  X11ErrorTrap trap(display);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display, window, &attrs)) return true;
  if (attrs.map_state == IsViewable) return false;
  const Window top = top_level_window(display, window);
  if (top == 0 || top == window) return true;
  XWindowAttributes frame{};
  return !XGetWindowAttributes(display, top, &frame) || frame.map_state != IsViewable;
}

// Waits for an event on the connection until `end`; false when none came.
bool wait_for_event(Display* display, std::chrono::steady_clock::time_point end) {
  if (XQLength(display) > 0) return true;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  return ::poll(&fd, 1, static_cast<int>(left.count())) > 0;
}

// The most a compositor is given to draw its next frame.
constexpr auto kFrameLimit = std::chrono::milliseconds(250);
// The most a capture waits for a watched window to leave the screen.
constexpr auto kLeaveLimit = std::chrono::seconds(3);

}  // namespace

Rect clamp_to_screen(Rect area, Rect screen) {
  const int64_t left = std::max<int64_t>(area.x, screen.x);
  const int64_t top = std::max<int64_t>(area.y, screen.y);
  const int64_t right =
      std::min<int64_t>(int64_t{area.x} + area.width, int64_t{screen.x} + screen.width);
  const int64_t bottom =
      std::min<int64_t>(int64_t{area.y} + area.height, int64_t{screen.y} + screen.height);
  if (right <= left || bottom <= top)
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), 0, 0};
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
              static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

X11ScreenCapture::~X11ScreenCapture() {
  if (display_) XCloseDisplay(display_);  // the watch's damage object goes with it
}

bool X11ScreenCapture::connect() {
  if (!tried_) {
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
    use_shm_ = display_ && XShmQueryExtension(display_);
    int event_base = 0, error_base = 0;
    if (display_ && XDamageQueryExtension(display_, &event_base, &error_base))
      damage_event_ = event_base;
  }
  return display_ != nullptr;
}

Result<Rect> X11ScreenCapture::screen_bounds() {
  std::lock_guard lock(mutex_);
  if (!connect()) return fail("no X display to capture");
  const int screen = DefaultScreen(display_);
  return Rect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
}

bool X11ScreenCapture::composited() {
  std::lock_guard lock(mutex_);
  if (!connect()) return false;
  return composited_locked();
}

bool X11ScreenCapture::composited_locked() {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
  const Atom selection = XInternAtom(display_, name.c_str(), False);
  return XGetSelectionOwner(display_, selection) != None;
}

void X11ScreenCapture::watch_unmap(NativeWindow window) {
  std::lock_guard lock(mutex_);
  if (!connect()) return;
  watch_locked(static_cast<Window>(window));
}

void X11ScreenCapture::watch_locked(unsigned long window) {
  end_watch_locked();
  const Window root = DefaultRootWindow(display_);
  Watch w;
  w.window = window;
  {
    X11ErrorTrap trap(display_);
    // Selected before the first look, so that no change falls between the two.
    XSelectInput(display_, window, StructureNotifyMask);
    const Window top = top_level_window(display_, window);
    w.frame = top != 0 ? top : window;
    if (w.frame != window) XSelectInput(display_, w.frame, StructureNotifyMask);
    trap.sync();
  }
  // Already off the screen: the unmap came before the watch, and any drawing counts.
  w.unmapped = off_screen(display_, window);
  if (damage_event_ >= 0 && composited_locked()) {
    // Every drawing is reported, so a drawing for the window's own unmap inside its frame does
    // not hide the one for the frame's. The server reports the whole root at once when the
    // object is made: that report, and everything else queued so far, came before the watch.
    X11ErrorTrap trap(display_);
    w.damage = XDamageCreate(display_, root, XDamageReportRawRectangles);
    if (trap.sync() != 0) w.damage = 0;
  }
  watch_ = w;
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
  }
}

void X11ScreenCapture::end_watch_locked() {
  if (watch_.window == 0) return;
  {
    X11ErrorTrap trap(display_);
    if (watch_.damage != 0) XDamageDestroy(display_, watch_.damage);
    XSelectInput(display_, watch_.window, NoEventMask);
    if (watch_.frame != watch_.window) XSelectInput(display_, watch_.frame, NoEventMask);
  }
  watch_ = Watch{};
  // Left-over events are dropped.
  XSync(display_, True);
}

bool X11ScreenCapture::handle_events_locked() {
  bool any = false;
  while (XPending(display_) > 0) {
    any = true;
    XEvent event;
    XNextEvent(display_, &event);
    switch (event.type) {
      case UnmapNotify:
        // The window, or its frame, leaves the screen: only drawings after the last of these
        // show the screen without it. (A window is unmapped before it is destroyed or
        // reparented while on the screen; the reparent and the destroy that follow as a window
        // manager lets an unmapped window and its frame go change nothing on the screen.)
        watch_.unmapped = true;
        watch_.drawn = false;
        break;
      default:
        if (watch_.damage != 0 && event.type == damage_event_ + XDamageNotify && watch_.unmapped)
          watch_.drawn = true;
        break;
    }
  }
  return any;
}

bool X11ScreenCapture::wait_until_unmapped(NativeWindow native, Duration limit) {
  return wait_to_leave(native, limit) != LeaveEnd::OnScreen;
}

X11ScreenCapture::LeaveEnd X11ScreenCapture::wait_to_leave(NativeWindow native, Duration limit) {
  std::lock_guard lock(mutex_);
  if (!connect()) return LeaveEnd::OnScreen;
  const Window window = static_cast<Window>(native);
  // Its leaving was already seen, by a capture that came first.
  if (watch_.window != window && window == last_watched_ && last_leave_ != LeaveEnd::OnScreen)
    return last_leave_;
  return wait_to_leave_locked(window, limit);
}

X11ScreenCapture::LeaveEnd X11ScreenCapture::wait_to_leave_locked(unsigned long window,
                                                                  Duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  if (watch_.window != window) watch_locked(window);
  std::optional<std::chrono::steady_clock::time_point> frame_end;
  LeaveEnd how = LeaveEnd::OnScreen;
  for (;;) {
    // A look, then a round trip: every event up to the look is in the queue when it is read.
    const bool gone = off_screen(display_, window);
    XSync(display_, False);
    const bool changed = handle_events_locked();
    if (gone) {
      // After the unmap the server has drawn the windows below (their backgrounds, and what it
      // keeps of them); a compositor draws the screen itself, so it is right once the
      // compositor has drawn it after the last unmap.
      if (watch_.damage == 0) {
        how = LeaveEnd::Left;
        break;
      }
      if (watch_.drawn) {
        how = LeaveEnd::FrameDrawn;
        break;
      }
      if (!frame_end) frame_end = std::min(end, std::chrono::steady_clock::now() + kFrameLimit);
    }
    const auto until = frame_end ? *frame_end : end;
    // What came in after the look is looked at again before any wait: its event is read now.
    if (changed && std::chrono::steady_clock::now() < until) continue;
    if (!wait_for_event(display_, until)) {
      if (frame_end) how = LeaveEnd::FrameLimit;
      break;
    }
  }
  end_watch_locked();
  last_watched_ = window;
  last_leave_ = how;
  return how;
}

X11ScreenCapture::LeaveEnd X11ScreenCapture::last_leave() {
  std::lock_guard lock(mutex_);
  return last_leave_;
}

Result<Image> X11ScreenCapture::capture(Rect area) {
  std::lock_guard lock(mutex_);
  if (!connect()) return fail("no X display to capture");
  if (watch_.window != 0) (void)wait_to_leave_locked(watch_.window, kLeaveLimit);
  const int screen = DefaultScreen(display_);
  const Rect clamped = clamp_to_screen(
      area, Rect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)});
  if (clamped.width == 0 || clamped.height == 0) return fail("the area lies off the screen");

  ShmImage shared;
  if (use_shm_ && !read_shared(display_, clamped, shared)) use_shm_ = false;
  XImage* image = shared.image;
  if (!image) {
    X11ErrorTrap trap(display_);
    image = XGetImage(display_, DefaultRootWindow(display_), clamped.x, clamped.y,
                      static_cast<unsigned>(clamped.width), static_cast<unsigned>(clamped.height),
                      AllPlanes, ZPixmap);
    trap.sync();
  }
  if (!image) return fail("the screen could not be read");

  Image out;
  out.width = clamped.width;
  out.height = clamped.height;
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  auto* dst = reinterpret_cast<uint8_t*>(out.rgba.data());
  const bool common = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff;
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(image->data) +
                      static_cast<size_t>(y) * image->bytes_per_line;
    for (int x = 0; x < out.width; ++x, dst += 4) {
      if (common) {
        // Bytes blue, green, red, unused.
        dst[0] = row[x * 4 + 2];
        dst[1] = row[x * 4 + 1];
        dst[2] = row[x * 4];
      } else {
        const unsigned long pixel = XGetPixel(image, x, y);
        dst[0] = channel(pixel, image->red_mask);
        dst[1] = channel(pixel, image->green_mask);
        dst[2] = channel(pixel, image->blue_mask);
      }
      dst[3] = 255;
    }
  }
  if (!shared.image) XDestroyImage(image);
  return out;
}

}  // namespace velorin
