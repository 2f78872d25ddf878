#pragma once
// The clock of the real program: the system's steady and wall time, sleeps that wake at once on
// a stop request, and timers on one thread of their own.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/timer_table.h"

namespace velorin {

class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  bool sleep_for(Duration d, std::stop_token stop = {}) override;
  TimerId call_after(Duration d, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  void run_timers();
  std::mutex mutex_;
  std::condition_variable changed_;
  TimerTable timers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velorin
