/*
 * Times how quickly a window's program answers, by sending it pings from a separate thread and
 * noting when each answer returns. start opens the connection and launches run, which then does
 * both the sending and the reading on it until the destructor wakes it through the event file. The
 * list of pings is shared under the mutex: run appends and stamps entries, round_trips reads them
 * from the caller's thread.
 */
#include "wm_ping.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Xlib's macro of that name would hide the result type.
#undef Status

namespace velorin::bench {
namespace {

// Carried in each ping's timestamp field beside its number, so that the window manager's own
// pings and their answers are told apart.
constexpr long kMark = 0x5a000000;
// Splits the field: ping 3 goes out as 0x5a000003, the mask leaves 0x5a000000 to compare with
// kMark, and its complement leaves 3.
constexpr long kMarkMask = 0x7f000000;

}  // namespace

Result<std::unique_ptr<PingSeries>> PingSeries::start(unsigned long window,
                                                      std::chrono::milliseconds every) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("the X display could not be opened");
  // The answers go to the root window, for the window manager.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  // The server must have the selection before the first ping goes out, or an early answer would be
  // missed.
  XSync(display, False);
  std::unique_ptr<PingSeries> series(new PingSeries);
  series->display_ = display;
  series->stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (series->stop_fd_ < 0) return fail("no event file to stop the pings");
  series->thread_ = std::thread([s = series.get(), window, every] { s->run(window, every); });
  return series;
}

PingSeries::~PingSeries() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    // The thread must have ended before the event file and the display it uses are closed.
    thread_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void PingSeries::run(unsigned long window, std::chrono::milliseconds every) {
  auto* display = static_cast<Display*>(display_);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  Instant next = std::chrono::steady_clock::now();
  for (;;) {
    const Instant now = std::chrono::steady_clock::now();
    if (now >= next) {
      long number = 0;
      {
        std::lock_guard lock(mutex_);
        number = static_cast<long>(pings_.size());
        pings_.push_back(Ping{now, std::nullopt});
      }
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = kMark | number;
      event.xclient.data.l[2] = static_cast<long>(window);
      XSendEvent(display, window, False, NoEventMask, &event);
      XFlush(display);
      next += every;
      // Overdue pings are dropped, not sent in a burst: 100 ms late at a 20 ms pace, the next is
      // due at 120, not at 20.
      if (next < now) next = now + every;  // this thread itself was held up
    }
    // Emptied before polling, since events Xlib has already read into its own queue no longer make
    // the socket readable.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != ping ||
          (event.xclient.data.l[1] & kMarkMask) != kMark)
        continue;
      const auto number = static_cast<size_t>(event.xclient.data.l[1] & ~kMarkMask);
      const Instant at = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex_);
      if (number < pings_.size() && !pings_[number].answered) pings_[number].answered = at;
    }
    // Cut to whole milliseconds, hence the one added below: 19.6 ms left becomes 19, then a wait
    // of 20, so poll does not wake too early.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        next - std::chrono::steady_clock::now());
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(std::max<int64_t>(0, wait.count() + 1)));
    if (fds[1].revents & POLLIN) return;
  }
}

std::vector<double> PingSeries::round_trips(Instant from, Instant to,
                                            std::chrono::milliseconds limit) {
  // Recounted from scratch on each pass, as answers may have come in meanwhile. No ping in the
  // range gives an empty list at once.
  for (;;) {
    std::vector<double> trips;
    bool waiting = false;
    const Instant now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      for (const Ping& p : pings_) {
        if (p.sent < from || p.sent > to) continue;
        Instant end = p.answered.value_or(now);
        if (!p.answered && now - p.sent < limit) waiting = true;
        if (!p.answered && now - p.sent >= limit) end = p.sent + limit;
        trips.push_back(std::chrono::duration<double, std::milli>(end - p.sent).count());
      }
    }
    if (!waiting) return trips;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velorin::bench
