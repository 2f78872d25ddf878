#pragma once
// The timers of a clock, by due time: what the real clock and the virtual one both keep. Not
// locked: each clock holds it under its own mutex.
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/clock.h"

namespace velorin {

class TimerTable {
 public:
  TimerId add(SteadyTime due, std::function<void()> fn) {
    const TimerId id = next_id_++;
    timers_.emplace(due, std::make_pair(id, std::move(fn)));
    return id;
  }

  void cancel(TimerId id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.first == id) {
        timers_.erase(it);
        return;
      }
    }
  }

  // The earliest due time (none: no timer).
  std::optional<SteadyTime> next_due() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
  }

  // Takes the earliest timer out, to be called: the first of those that fall due together.
  std::function<void()> take_next() {
    auto due = timers_.begin();
    std::function<void()> fn = std::move(due->second.second);
    timers_.erase(due);
    return fn;
  }

 private:
  std::multimap<SteadyTime, std::pair<TimerId, std::function<void()>>> timers_;
  TimerId next_id_ = 1;
};

}  // namespace velorin
