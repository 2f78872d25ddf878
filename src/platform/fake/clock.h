#pragma once
// Virtual time. In the default auto-advancing mode a sleep moves time forward by its own length
// at once, firing the timers that fall due, so single-threaded code runs through any wait in
// microseconds. In manual mode sleeps block until the test calls advance().
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/timer_table.h"

namespace velorin::fake {

class FakeClock final : public Clock {
 public:
  enum class Mode { AutoAdvance, Manual };
  explicit FakeClock(Mode mode = Mode::AutoAdvance);

  SteadyTime now() const override;
  WallTime wall_now() const override;
  bool sleep_for(Duration d, std::stop_token stop = {}) override;
  TimerId call_after(Duration d, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Moves time forward, firing due timers in order of their due time, on this thread.
  void advance(Duration d);
  // Time passed since the clock was made.
  Duration elapsed() const;
  // Every sleep requested so far, in order.
  std::vector<Duration> sleeps() const;
  // Manual mode: blocks (in real time, up to 60 s) until `n` threads are asleep on this clock.
  bool wait_for_sleepers(size_t n);

 private:
  void advance_to(SteadyTime target);
  Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  SteadyTime start_;
  SteadyTime now_;
  WallTime wall_;
  std::vector<Duration> sleeps_;
  size_t sleepers_ = 0;
  TimerTable timers_;
};

}  // namespace velorin::fake
