/*
 * Runs sleeps and timers on a time that moves only when the clock is told to or, in auto-advance
 * mode, when something sleeps. Both ways end in advance_to(), which steps from one due timer to
 * the next. One mutex guards the times and timers, and one condition variable serves both the
 * sleepers and the test waiting for them.
 */
#include "platform/fake/clock.h"

namespace velorin::fake {

using namespace std::chrono_literals;

FakeClock::FakeClock(Mode mode)
    : mode_(mode),
      start_(SteadyTime{} + 1000h),
      now_(start_),
      // 2026-03-10 09:00:00 UTC
      wall_(WallTime{} + std::chrono::seconds(1773133200)) {}

SteadyTime FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

WallTime FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Duration FakeClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return now_ - start_;
}

std::vector<Duration> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

bool FakeClock::sleep_for(Duration d, std::stop_token stop) {
  SteadyTime deadline;
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
    deadline = now_ + d;
  }
  // A sleep that starts already stopped is listed in sleeps() but moves no time.
  if (stop.stop_requested()) return false;
  if (mode_ == Mode::AutoAdvance) {
    advance_to(deadline);
    // A timer fired on the way may have requested the stop; the time has then still moved the full
    // length.
    return !stop.stop_requested();
  }
  std::unique_lock lock(mutex_);
  ++sleepers_;
  // Wakes wait_for_sleepers(), which waits on the same condition variable.
  changed_.notify_all();
  // Returns the predicate's value, so a stop that comes once the deadline is reached still counts
  // as a full sleep.
  const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
  --sleepers_;
  return reached;
}

bool FakeClock::wait_for_sleepers(size_t n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return sleepers_ >= n; });
}

TimerId FakeClock::call_after(Duration d, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  return timers_.add(now_ + d, std::move(fn));
}

void FakeClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.cancel(id);
}

void FakeClock::advance(Duration d) {
  SteadyTime target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + d;
  }
  advance_to(target);
}

// Timers due exactly at the target still fire. The table is asked anew each round, so timers added
// by a callback count too: advancing 10 s with a timer at 3 s that adds one 4 s later fires at 3 s
// and 7 s, then stops at 10 s.
void FakeClock::advance_to(SteadyTime target) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      const std::optional<SteadyTime> due = timers_.next_due();
      if (!due || *due > target) {
        if (target > now_) {
          wall_ += std::chrono::duration_cast<WallTime::duration>(target - now_);
          now_ = target;
        }
        changed_.notify_all();
        return;
      }
      if (*due > now_) {
        wall_ += std::chrono::duration_cast<WallTime::duration>(*due - now_);
        now_ = *due;
      }
      fn = timers_.take_next();
      changed_.notify_all();
    }
    // Called without the lock, so the callback can read the clock or add and cancel timers without
    // deadlock.
    fn();
  }
}

}  // namespace velorin::fake
