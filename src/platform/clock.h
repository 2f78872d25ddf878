#pragma once
// Time as a dependency: every wait of the program goes through this port, so tests run on
// virtual time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace velorin {

using Duration = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using TimerId = uint64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Sleeps for `d`, waking early when `stop` is requested. Returns false when it was stopped.
  virtual bool sleep_for(Duration d, std::stop_token stop = {}) = 0;
  // Calls `fn` once after `d`, on a thread of the clock's choosing. A cancelled timer never
  // fires; cancelling a timer that already fired does nothing.
  virtual TimerId call_after(Duration d, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;
};

}  // namespace velorin
