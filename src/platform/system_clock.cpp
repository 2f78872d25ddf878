#include "platform/system_clock.h"

namespace velorin {

SystemClock::SystemClock() : thread_([this] { run_timers(); }) {}

SystemClock::~SystemClock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool SystemClock::sleep_for(Duration d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any woken;
  std::unique_lock lock(m);
  const auto deadline = std::chrono::steady_clock::now() + d;
  // Nothing notifies `woken`: only the deadline or the stop request ends the wait.
  woken.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

TimerId SystemClock::call_after(Duration d, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  const TimerId id = timers_.add(now() + d, std::move(fn));
  changed_.notify_all();
  return id;
}

void SystemClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.cancel(id);
}

void SystemClock::run_timers() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const std::optional<SteadyTime> due = timers_.next_due();
    if (!due) {
      changed_.wait(lock);
      continue;
    }
    if (*due > now()) {
      // The table is read again on waking: a cancel may have erased the timer waited for.
      changed_.wait_until(lock, *due);
      continue;
    }
    std::function<void()> fn = timers_.take_next();
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace velorin
