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
  const TimerId id = next_id_++;
  timers_.emplace(now() + d, std::make_pair(id, std::move(fn)));
  changed_.notify_all();
  return id;
}

void SystemClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return;
    }
  }
}

void SystemClock::run_timers() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto due = timers_.begin();
    if (due->first > now()) {
      // A copy: the wait reads its time again on waking, when a cancel may have erased the
      // timer it was waiting for.
      const SteadyTime when = due->first;
      changed_.wait_until(lock, when);
      continue;
    }
    std::function<void()> fn = std::move(due->second.second);
    timers_.erase(due);
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace velorin
