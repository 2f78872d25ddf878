#include "platform/fake/main_loop.h"

#include <algorithm>

namespace velorin::fake {

void FakeMainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  posted_.notify_all();
}

size_t FakeMainLoop::run_pending() {
  size_t count = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return count;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++count;
  }
}

bool FakeMainLoop::pump_until(const std::function<bool()>& done,
                              std::chrono::milliseconds real_timeout) {
  // `done` may turn true on another thread without anything being posted (a call that is now
  // waiting, a thread that ended), so it is looked at again every few milliseconds as well.
  constexpr auto kRecheck = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + real_timeout;
  for (;;) {
    run_pending();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::unique_lock lock(mutex_);
    posted_.wait_until(lock, std::min(deadline, now + kRecheck), [&] { return !queue_.empty(); });
  }
}

int FakeMainLoop::run() {
  for (;;) {
    run_pending();
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [&] { return pending_quits_ > 0 || !queue_.empty(); });
    if (pending_quits_ > 0 && queue_.empty()) {
      --pending_quits_;
      return code_;
    }
  }
}

void FakeMainLoop::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    ++pending_quits_;
    code_ = code;
  }
  posted_.notify_all();
}

bool FakeMainLoop::quit_requested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

int FakeMainLoop::exit_code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

}  // namespace velorin::fake
